// Local time stamps: xtime::Now with its cached zone, against the same value with the zone
// looked up anew each time (tzset and localtime_r), and the bare clock read.
#include <benchmark/benchmark.h>

#include <ctime>

#include "generic/date/xtime.h"

namespace {

void BM_XtimeNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(xtime::Now());
}
BENCHMARK(BM_XtimeNow);

// Now as it is computed when every call looks the zone up.
int64_t NowWithZoneLookUp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t micros = now.tv_nsec / 1000;
    const int64_t utc = (static_cast<int64_t>(now.tv_sec) - xtime::Seconds1970To2001) * xtime::OneSecond +
                        micros * xtime::OneSecond / 1000000;
    tzset();
    int64_t local = utc - static_cast<int64_t>(timezone) * xtime::OneSecond;
    tzset();
    const time_t seconds = time(nullptr);
    tm fields{};
    if (daylight && localtime_r(&seconds, &fields) && fields.tm_isdst > 0)
        local += 3600 * xtime::OneSecond;
    return local;
}

void BM_NowWithZoneLookUp(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(NowWithZoneLookUp());
}
BENCHMARK(BM_NowWithZoneLookUp);

void BM_ClockOnly(benchmark::State& state)
{
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockOnly);

} // namespace

BENCHMARK_MAIN();
