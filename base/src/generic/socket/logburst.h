#pragma once
// TLogBurst: events logged once per burst. An event within the quiet time (scaled) of the
// last one belongs to the same burst. Safe to use from any thread.
#include <cstdint>
#include <mutex>

class TLogBurst {
public:
    // A refusal this long after the last one starts a new burst.
    static constexpr uint32_t QuietMs = 60000;

    // True for the first event of a burst.
    bool Starts(uint64_t now);

private:
    std::mutex Lock;
    bool Active = false;
    uint64_t Last = 0;
};
