#pragma once
// Sleep and millisecond tick counts.
#include <cstdint>

namespace platform {

constexpr uint32_t INFINITE = 0xFFFFFFFF;

void Sleep(uint32_t milliseconds);
// Milliseconds since an arbitrary point (monotonic clock); wraps after 49.7 days.
uint32_t GetTickCount();
uint64_t GetTickCount64();

} // namespace platform
