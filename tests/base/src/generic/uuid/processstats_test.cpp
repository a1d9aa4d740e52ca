/*
 * Exercises XProcessStats. The system load is stored at construction, and the process load stays
 * -1 until its first sample. Both loads are refreshed only once a sample interval has passed and
 * are returned from storage in between, also under concurrent callers. The busy-thread test
 * compares the process load with CPU time read through clock_gettime, and the memory test reads
 * GetMemoryInfo.
 */
#include "generic/uuid/processstats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/timing.h"

namespace {

// CPU time of all threads of this process, with seconds and nanoseconds combined into
// milliseconds.
uint64_t ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

} // namespace

TEST(XProcessStatsTest, AfterConstructionProcessLoadUnsetSystemLoadSet)
{
    XProcessStats stats;
    EXPECT_EQ(stats.StoredProcessLoad(), -1);
    EXPECT_GE(stats.StoredSystemLoad(), 0);
    EXPECT_LE(stats.StoredSystemLoad(), 100);
    EXPECT_GT(stats.processors, 0u);
}

TEST(XProcessStatsTest, WithinSampleIntervalStoredValuesAreReturned)
{
    XProcessStats stats;
    // Retried when the machine stalls so long that the second call is due again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint64_t start = platform::GetTickCount64();
        const int16_t first = stats.GetSystemCpuLoad();
        const int16_t second = stats.GetSystemCpuLoad();
        uint64_t kernel = 1, user = 1;
        const int16_t process = stats.GetProcessCpuLoad(kernel, user);
        const int16_t third = stats.GetSystemCpuLoad();
        // If the four calls took over 200 ms, a later call may have taken a fresh sample and equal
        // values would prove nothing, so the attempt is retried.
        if (platform::GetTickCount64() - start > 200)
            continue;
        EXPECT_EQ(second, first);
        EXPECT_EQ(third, first);
        // The process sample was not due either: stored load, stored times (none yet after the first sample).
        EXPECT_EQ(process, stats.StoredProcessLoad());
        EXPECT_EQ(stats.StoredSystemLoad(), first);
        return;
    }
    GTEST_SKIP() << "machine too slow to call within 250 ms";
}

TEST(XProcessStatsTest, OneBusyThreadShowsItsShareOfAllProcessors)
{
    XProcessStats stats;
    uint64_t kernel = 0, user = 0;
    stats.GetProcessCpuLoad(kernel, user); // starts the measured interval
    const uint64_t wallStart = platform::GetTickCount64();
    const uint64_t cpuStart = ProcessCpuMs();
    // Spin until this process used 400 ms of CPU and at least 300 ms passed.
    volatile uint64_t sink = 0;
    while (ProcessCpuMs() - cpuStart < 400 || platform::GetTickCount64() - wallStart < 300)
        sink = sink + 1;
    uint64_t kernel2 = 0, user2 = 0;
    const int16_t load = stats.GetProcessCpuLoad(kernel2, user2);
    const double cpu = static_cast<double>(ProcessCpuMs() - cpuStart);
    const double wall = static_cast<double>(platform::GetTickCount64() - wallStart);

    EXPECT_GE(kernel2 + user2, kernel + user + 3000000); // at least 300 ms more, in 100-ns units
    // Worked example: one busy thread on 4 processors, with cpu about equal to wall, expects 25.
    // The tolerance 25 * 0.5 + 2 = 14.5 then accepts loads from 10.5 to 39.5.
    const double expected = 100.0 * cpu / (wall * stats.processors);
    EXPECT_NEAR(load, expected, expected * 0.5 + 2) << "cpu " << cpu << " wall " << wall;
}

TEST(XProcessStatsTest, ConcurrentCallsGetStoredValues)
{
    XProcessStats stats;
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Even-numbered threads query the process load and odd ones the system load, for 600 ms
        // each, so both paths run at once. -1 is allowed because the process load is unset until
        // its first sample.
        threads.emplace_back([&stats, &bad, t] {
            const uint64_t end = platform::GetTickCount64() + 600;
            while (platform::GetTickCount64() < end) {
                uint64_t kernel = 0, user = 0;
                const int16_t load = (t % 2) ? stats.GetSystemCpuLoad() : stats.GetProcessCpuLoad(kernel, user);
                if (load < -1 || load > 100)
                    bad = true;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(bad);
    // After the concurrent run, the stored system load is still a percentage and no longer unset.
    EXPECT_GE(stats.StoredSystemLoad(), 0);
}

TEST(XProcessStatsTest, MemoryCounters)
{
    XProcessStats stats;
    TProcessMemoryCounters counters;
    stats.GetMemoryInfo(counters);
    // GetMemoryInfo sets cb to the structure's size. A running process has a nonzero working set,
    // a peak at least as large and a nonzero page-fault count.
    EXPECT_EQ(counters.cb, sizeof(counters));
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
    EXPECT_GT(counters.PagefileUsage, 0u);
    EXPECT_GT(counters.PageFaultCount, 0u);
}
