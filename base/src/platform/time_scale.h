#pragma once
// One scale factor for every time limit the server waits on (watchdogs, retries,
// idle time-outs, back-offs), so tests of threads and of the whole program run
// quickly. The built program reads it from the environment variable GWY_TIME_SCALE
// (for example 0.01); unset or invalid means 1.
#include <cstdint>

namespace platform {

double TimeScale();
// Test hook: replaces the factor for the rest of the process (0 or less restores 1).
void SetTimeScale(double factor);

// A duration in milliseconds with the factor applied, at least 1 ms for a non-zero
// duration; INFINITE and 0 pass unchanged.
uint32_t ScaledMs(uint32_t milliseconds);

} // namespace platform
