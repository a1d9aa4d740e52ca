/*
 * Checks the process-wide scale behind ScaledMs: durations shrink with the factor, a non-zero wait
 * stays at least 1, 0 and INFINITE pass unchanged, a negative factor falls back to 1, and a huge
 * factor stops just short of INFINITE.
 */
#include "platform/time_scale.h"

#include <gtest/gtest.h>

#include "platform/timing.h"

namespace {

// Resets the shared scale on scope exit, even after a failed ASSERT, so later tests run unscaled.
struct ScaleRestorer {
    ~ScaleRestorer() { platform::SetTimeScale(1.0); }
};

TEST(TimeScaleTest, ScalesDurationsAndKeepsSpecialValues) {
    ScaleRestorer restore;
    platform::SetTimeScale(0.01);
    EXPECT_EQ(platform::ScaledMs(30000), 300u);
    // 10 × 0.01 = 0.1 ms would round to 0.
    EXPECT_EQ(platform::ScaledMs(10), 1u) << "a non-zero wait never becomes zero";
    EXPECT_EQ(platform::ScaledMs(0), 0u);
    EXPECT_EQ(platform::ScaledMs(platform::INFINITE), platform::INFINITE);
    platform::SetTimeScale(-3);
    EXPECT_EQ(platform::TimeScale(), 1.0);
    EXPECT_EQ(platform::ScaledMs(30000), 30000u);
}

TEST(TimeScaleTest, LargeFactorStaysBelowInfinite) {
    ScaleRestorer restore;
    platform::SetTimeScale(1e12);
    // 5000 × 1e12 is far beyond uint32_t; the result is clamped one below INFINITE so a finite
    // wait never becomes endless.
    EXPECT_EQ(platform::ScaledMs(5000), platform::INFINITE - 1);
}

} // namespace
