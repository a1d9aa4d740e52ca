// Log lines that outside clients repeat: once per burst, with the count of the events.
#include <gtest/gtest.h>

#include "generic/log/burst_count.h"
#include "platform/time_scale.h"

namespace {

constexpr uint64_t kBurstQuiet = TBurstCount::QuietMs;

class BurstCountTest : public testing::Test {
protected:
    void SetUp() override { platform::SetTimeScale(1); }
};

TEST_F(BurstCountTest, AFloodIsOneLinePerQuietTimeWithTheCountOfWhatItStandsFor)
{
    TBurstCount burst;
    EXPECT_EQ(burst.Line("create", 1000), "create");
    for (uint64_t event = 1; event <= 99; ++event)
        EXPECT_FALSE(burst.Line("create", 1000 + event * 600)) << event;
    // The 99 events since the first line and this one.
    EXPECT_EQ(burst.Line("create", 1000 + kBurstQuiet), "create (100 times since the last such line)");
    EXPECT_FALSE(burst.Line("create", 1001 + kBurstQuiet));
}

TEST_F(BurstCountTest, TheNextBurstsFirstLineCountsTheEventsLeftUntold)
{
    TBurstCount burst;
    EXPECT_TRUE(burst.Line("x", 0));
    EXPECT_FALSE(burst.Line("x", 5));
    EXPECT_FALSE(burst.Line("x", 6));
    EXPECT_EQ(burst.Line("x", 6 + kBurstQuiet), "x (3 times since the last such line)");
    // Quiet again: a single event is told as it is.
    EXPECT_EQ(burst.Line("x", 7 + 3 * kBurstQuiet), "x");
}

TEST_F(BurstCountTest, TheQuietTimeFollowsTheTimeScale)
{
    platform::SetTimeScale(0.01);
    TBurstCount burst;
    EXPECT_TRUE(burst.Line("x", 0));
    EXPECT_EQ(burst.Line("x", kBurstQuiet / 100), "x");
    platform::SetTimeScale(1);
}

} // namespace
