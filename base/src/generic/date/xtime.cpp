/*
 * Time values are signed counts of OneSecond units from the start of 2001. FILETIME and clock
 * readings are converted by shifting them by the seconds between epochs. Now also applies the
 * local standard offset and, where it applies, the daylight hour. Split turns a value into
 * calendar fields by counting Gregorian 400-, 100-, 4- and 1-year groups from 2001.
 */
#include "generic/date/xtime.h"

#include <algorithm>
#include <ctime>

#include "generic/date/xtime_detail.h"

using namespace xtime_detail;

namespace {
// The years 1601 to 2001 are exactly one 400-year Gregorian cycle.
constexpr int64_t CycleUnits = xtime::Seconds1601To2001 * xtime::OneSecond;
} // namespace

long xtime_detail::StandardOffsetWest() { return LocalZone(time(nullptr)).standardOffsetWest; }

xtime::xtime(FILETIME fileTime)
{
    const int64_t seconds = static_cast<int64_t>(fileTime.ticks / 10000000);
    // The ticks below one second are rescaled on their own, which keeps the multiplication small.
    const int64_t fraction = static_cast<int64_t>((fileTime.ticks % 10000000) * OneSecond / 10000000);
    value = Add(Mul(seconds - Seconds1601To2001, OneSecond), fraction);
}

int64_t xtime::Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t micros = now.tv_nsec / 1000;
    const int64_t utc = (static_cast<int64_t>(now.tv_sec) - Seconds1970To2001) * OneSecond + micros * OneSecond / 1000000;
    const TLocalZone& zone = LocalZone(now.tv_sec);
    int64_t local = utc - static_cast<int64_t>(zone.standardOffsetWest) * OneSecond;
    if (zone.hasDaylight && !TimeZoneFromEnvironment && zone.dst)
        local += 3600 * OneSecond;
    return local;
}

bool xtime::IsDST() { return LocalZone(time(nullptr)).dst; }

void xtime::AddSeconds(int64_t seconds) { value = Add(value, Mul(seconds, OneSecond)); }

void xtime::AddRelative(const xtime& other)
{
    if (other.base != 0 && other.IsValid())
        value = Add(value, Sub(other.value, other.base));
}

bool xtime::IsLeapYear(int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int64_t xtime::SecondsSince() const { return Sub(Now(), value) / OneSecond; }

int64_t xtime::MillisecondsSince() const { return Sub(Now(), value) / 536870; }

int64_t xtime::RelativeSeconds() const { return Sub(value, base) / OneSecond; }

int64_t xtime::RelativeDays() const { return Sub(value, base) / OneDay; }

int64_t xtime::RelativeMilliseconds() const { return Sub(value, base) / 536870; }

bool xtime::IsElapsed(int64_t seconds) const { return SecondsSince() >= seconds; }

bool xtime::IsElapsedAfter(int64_t seconds, int64_t offset) const
{
    xtime from(*this);
    from.AddSeconds(offset);
    return from.IsElapsed(seconds);
}

// A value less than one second ahead of now already counts as past; IsReached requires now itself.
bool xtime::IsPast() const { return Sub(value, Now()) < OneSecond; }

bool xtime::IsReached() const { return Sub(value, Now()) <= 0; }

bool xtime::IsWithinMinute(const xtime& other) const
{
    const uint32_t mine = static_cast<uint32_t>(value / OneSecond);
    const uint32_t theirs = static_cast<uint32_t>(other.value / OneSecond);
    // The signed 32-bit difference stays right across a wrap of the low bits: 5 minus 4294967290
    // gives 11.
    const int64_t difference = static_cast<int32_t>(mine - theirs);
    return difference >= -60 && difference <= 60;
}

bool xtime::IsToday() const { return value / OneDay == Now() / OneDay; }

xtime xtime::AtTimeOfDay(const xtime& other) const
{
    const int64_t date = IsValid() ? value : Now();
    int64_t dayStart = date - date % OneDay;
    // Truncating division rounds negative values up: for date -1 the start would be 0, so it is
    // moved back one day.
    if (date % OneDay < 0)
        dayStart -= OneDay;
    int64_t timeOfDay = other.value % OneDay;
    if (timeOfDay < 0)
        timeOfDay += OneDay;
    return xtime(Add(dayStart, timeOfDay));
}

int32_t xtime::DayOfWeek() const
{
    TTimeFields fields;
    if (!Split(fields))
        return -1;
    // Day 0, 1 January 2001, was a Monday, so Split counts Sunday as 0; here Monday is 0 and
    // Sunday is 6.
    return (fields.weekday + 6) % 7;
}

bool xtime::Split(TTimeFields& fields) const
{
    fields = TTimeFields{};
    if (!IsValid())
        return false;

    // Bring the value into one 400-year cycle; valid values lie within two cycles of 2001.
    int64_t cycle = 0;
    int64_t r = value;
    while (r < 0) {
        r += CycleUnits;
        --cycle;
    }
    while (r >= CycleUnits) {
        r -= CycleUnits;
        ++cycle;
    }

    fields.nanosecond = static_cast<int32_t>(((r & (OneSecond - 1)) * 1000000000 + 500000000) / OneSecond);

    const int64_t s = r / OneSecond;
    const int32_t t = static_cast<int32_t>(s % 86400);
    fields.hour = t / 3600;
    fields.minute = t % 3600 / 60;
    fields.second = t % 60;

    const int32_t d = static_cast<int32_t>(s / 86400);
    fields.weekday = (d + 1) % 7;

    // The fourth century of a cycle has 36525 days. Its last day, d = 146096, would give k = 4
    // without the cap; capped, it becomes day 366 of 2400.
    const int32_t k = std::min(d / 36524, 3);
    const int32_t e = d - k * 36524;
    const int32_t b = e / 1461;
    const int32_t f = e % 1461;
    const int32_t y = std::min(f / 365, 3);
    fields.year = static_cast<int32_t>(2001 + 400 * cycle + 100 * k + 4 * b + y);
    const int32_t h = f - 365 * y;
    fields.dayOfYear = h + 1;

    const bool leap = IsLeapYear(fields.year);
    // In a leap year, days from 1 March on are moved back one so that the month starts in
    // DaysBefore fit; 29 February is handled on its own below.
    const int32_t h2 = leap && h >= 59 ? h - 1 : h;
    const int32_t j = h2 / 31;
    int32_t start;
    if (j <= 10 && h2 >= DaysBefore[j + 1]) {
        fields.month = j + 2;
        start = DaysBefore[j + 1];
    } else {
        fields.month = j + 1;
        start = DaysBefore[j];
    }
    fields.day = leap && h == 59 ? 29 : h2 - start + 1;

    fields.week = (h - fields.weekday + 11) / 7;
    return true;
}
