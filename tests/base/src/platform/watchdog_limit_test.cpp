#include "platform/watchdog_limit.h"

#include <gtest/gtest.h>

#include "platform/time_scale.h"
#include "platform/timing.h"

namespace {

struct WatchdogScaleRestorer {
    ~WatchdogScaleRestorer() { platform::SetTimeScale(1.0); }
};

// A watchdog's limit follows the factor only down to the floor, and the floor never makes it
// longer than the unscaled limit.
TEST(WatchdogLimitTest, ShortenedLimitsStayAboveTheFloor)
{
    WatchdogScaleRestorer restore;
    const struct {
        double factor;
        uint32_t limit;
        uint32_t expected;
    } cases[] = {
        {1, 75000, 75000},
        {1, 60000, 60000},
        {0.01, 75000, platform::kWatchdogFloorMs},
        {0.01, 60000, platform::kWatchdogFloorMs},
        {0.5, 75000, 37500},
        {0.01, 4000, 4000},
        {2, 60000, 120000},
        {0.01, platform::INFINITE, platform::INFINITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << " x " << c.limit);
        platform::SetTimeScale(c.factor);
        EXPECT_EQ(platform::ScaledWatchdogMs(c.limit), c.expected);
    }
}

} // namespace
