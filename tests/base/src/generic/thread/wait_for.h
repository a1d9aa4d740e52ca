#pragma once
// Waits for a condition with a deadline; tests never sleep to let a thread run.
#include <cstdint>
#include <functional>

#include "platform/timing.h"

// How long a test waits for what must happen: enough for a loaded 2-core machine under the
// sanitizers. A wait whose condition holds ends at once, so only a failing test waits it out.
constexpr uint32_t kTestPatienceMs = 60000;

inline bool WaitFor(const std::function<bool()>& condition, uint32_t milliseconds = kTestPatienceMs)
{
    const uint64_t end = platform::GetTickCount64() + milliseconds;
    while (!condition()) {
        if (platform::GetTickCount64() > end)
            return false;
        platform::Sleep(1);
    }
    return true;
}
