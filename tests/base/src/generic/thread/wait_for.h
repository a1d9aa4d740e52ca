#pragma once
// Waits for a condition with a deadline; tests never sleep to let a thread run.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "platform/timing.h"

// How long a test waits for what must happen: enough for a loaded 2-core machine under the
// sanitizers. A wait whose condition holds ends at once, so only a failing test waits it out.
constexpr uint32_t kTestPatienceMs = 60000;

// The pause between two checks: 1 ms at first, then a twentieth of the time waited so far, up
// to 5 ms. A condition that holds late is seen at most 5% later, and a long wait does not run
// its condition (often a query, a log file read or a round trip to a peer) a thousand times a
// second.
inline uint32_t WaitForPauseMs(uint64_t waitedMs)
{
    return static_cast<uint32_t>(std::clamp<uint64_t>(waitedMs / 20, 1, 5));
}

inline bool WaitFor(const std::function<bool()>& condition, uint32_t milliseconds = kTestPatienceMs)
{
    const uint64_t start = platform::GetTickCount64();
    const uint64_t end = start + milliseconds;
    while (!condition()) {
        const uint64_t now = platform::GetTickCount64();
        if (now > end)
            return false;
        platform::Sleep(WaitForPauseMs(now - start));
    }
    return true;
}
