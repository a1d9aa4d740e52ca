#pragma once
// The limits of watchdogs, which end the process, under the time scale: a shortened time
// must not make a watchdog end a healthy process that a loaded machine slows.
#include <cstdint>

namespace platform {

// Shortened watchdog limits stay at least this long.
constexpr uint32_t kWatchdogFloorMs = 5000;

// A watchdog's limit with the time scale applied, never below kWatchdogFloorMs nor above the
// limit itself; at factor 1 it is the limit.
uint32_t ScaledWatchdogMs(uint32_t milliseconds);

} // namespace platform
