// The background worker's settings bounds and its estimate of the quiet load.
#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fixture.h"
#include "project/instance/background_worker.h"

TEST(BackgroundWorkerTest, SettingsAreBounded)
{
    // An interval and load as given, and the values BoundSettings must leave in place of them.
    struct Case {
        uint32_t interval;
        int16_t load;
        uint32_t boundedInterval;
        int16_t boundedLoad;
    };
    // The interval is held within 15..60 and the load within 10..80. For example, 5 rises to 15
    // and 90 falls to 60, the values one step outside each bound are moved onto it, and the bounds
    // themselves stay.
    for (const Case& c : {Case{5, 0, 15, 10}, Case{90, 95, 60, 80}, Case{45, 20, 45, 20}, Case{14, 9, 15, 10},
                          Case{15, 10, 15, 10}, Case{60, 80, 60, 80}, Case{61, 81, 60, 80}}) {
        uint32_t interval = c.interval;
        int16_t load = c.load;
        TBackgroundWorker::BoundSettings(interval, load);
        EXPECT_EQ(c.boundedInterval, interval) << c.interval;
        EXPECT_EQ(c.boundedLoad, load) << c.load;
    }
}

TEST(BackgroundWorkerTest, QuietLevelIsTheMeanOfTheLowestTenOverAGrowingWindow)
{
    TQuietLevel quiet;
    // Interval 45 s: 60 samples make an hour.
    for (int i = 0; i < 59; ++i)
        quiet.Add(static_cast<int16_t>(50 + i % 7), 45);
    // -1 until an hour is full: 59 samples at 45 s are one short of 60.
    EXPECT_EQ(-1, quiet.Level());
    quiet.Add(2, 45);
    // Lowest ten: 2 and nine 50s.
    EXPECT_EQ((2 + 9 * 50) / 10, quiet.Level());
    // The second estimate needs two hours of samples.
    for (int i = 0; i < 59; ++i)
        quiet.Add(40, 45);
    EXPECT_EQ((2 + 9 * 50) / 10, quiet.Level());
    quiet.Add(40, 45);
    // After 120 samples the window covers two hours; the lowest ten are 2 and nine 40s, so (2 +
    // 360) / 10 = 36 in integer division.
    EXPECT_EQ((2 + 9 * 40) / 10, quiet.Level());
}

class BackgroundWorkerSettingsTest : public InstanceFixture {};

TEST_F(BackgroundWorkerSettingsTest, StoredSettingsAreReadAndBounded)
{
    TTestInstance& instance = Connected();
    instance.GetConfigStore()->SetValue("System", "ProbeInterval", "5");
    instance.GetConfigStore()->SetValue("System", "MaxCpuLoad", "95");
    TBackgroundWorker worker(instance);
    // The event is set first so that the check below shows ReadSettings clears it.
    worker.GetWakeEvent().Set();
    uint32_t interval = 0;
    int16_t load = 0;
    worker.ReadSettings(interval, load);
    // The stored 5 and 95 come back bounded to 15 and 80.
    EXPECT_EQ(15u, interval);
    EXPECT_EQ(80, load);
    EXPECT_FALSE(worker.GetWakeEvent().IsSet());
}
