/*
 * Applies the time scale to watchdog limits with a floor: at factor 0.01, 60000 ms becomes 5000
 * and 3000 stays 3000.
 */
#include "platform/watchdog_limit.h"

#include <algorithm>

#include "platform/time_scale.h"

namespace platform {

uint32_t ScaledWatchdogMs(uint32_t milliseconds)
{
    return std::max(ScaledMs(milliseconds), std::min(milliseconds, kWatchdogFloorMs));
}

} // namespace platform
