/*
 * Every event moves Last, even within a burst, so steady events keep one burst going.
 */
#include "generic/socket/logburst.h"

#include "platform/time_scale.h"

bool TLogBurst::Starts(uint64_t now)
{
    std::lock_guard<std::mutex> lock(Lock);
    const bool sameBurst = Active && now - Last < platform::ScaledMs(QuietMs);
    Active = true;
    Last = now;
    return !sameBurst;
}
