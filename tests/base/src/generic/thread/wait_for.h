#pragma once
// Waits for a condition with a deadline; tests never sleep to let a thread run.
#include <cstdint>
#include <functional>

#include "platform/timing.h"

inline bool WaitFor(const std::function<bool()>& condition, uint32_t milliseconds = 5000)
{
    const uint64_t end = platform::GetTickCount64() + milliseconds;
    while (!condition()) {
        if (platform::GetTickCount64() > end)
            return false;
        platform::Sleep(1);
    }
    return true;
}
