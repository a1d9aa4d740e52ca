// The local zone, looked up once per thread and quarter hour instead of for every time stamp.
#include <cstdlib>
#include <string>

#include "generic/date/xtime_detail.h"

namespace {

constexpr int64_t kQuarterHour = 15 * 60;

struct TZoneCache {
    int64_t quarter = INT64_MIN;
    bool tzSet = false;
    std::string tz;
    xtime_detail::TLocalZone zone;
};

// Floor division, so negative times fall into the quarter that starts at or before them; e.g. -1
// gives -1, not 0.
int64_t QuarterOf(int64_t unixSeconds)
{
    return unixSeconds >= 0 ? unixSeconds / kQuarterHour : (unixSeconds - kQuarterHour + 1) / kQuarterHour;
}

} // namespace

const xtime_detail::TLocalZone& xtime_detail::LocalZone(int64_t unixSeconds)
{
    // Each thread keeps its own cache, so no locking is needed here.
    thread_local TZoneCache cache;
    const char* tz = std::getenv("TZ");
    const int64_t quarter = QuarterOf(unixSeconds);
    // A hit needs the same quarter and the same TZ text, or TZ unset both times.
    if (quarter == cache.quarter && (tz != nullptr) == cache.tzSet && (!tz || cache.tz == tz))
        return cache.zone;
    // tzset reloads the timezone and daylight globals read next.
    tzset();
    const time_t now = static_cast<time_t>(unixSeconds);
    tm local{};
    cache.zone.standardOffsetWest = timezone;
    cache.zone.hasDaylight = daylight != 0;
    cache.zone.dst = localtime_r(&now, &local) && local.tm_isdst > 0;
    cache.quarter = quarter;
    cache.tzSet = tz != nullptr;
    cache.tz = tz ? tz : "";
    return cache.zone;
}
