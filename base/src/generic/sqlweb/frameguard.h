#pragma once
// The headers by which an answer forbids other sites to show it inside a frame of theirs.

namespace frame_guard {

struct THeader {
    const char* Name;
    const char* Value;
};

inline constexpr THeader Headers[] = {
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
};

} // namespace frame_guard
