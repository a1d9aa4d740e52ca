/*
 * Tests xtime, a 64-bit time value counted in units of OneSecond from 2001-01-01 UTC, with a base
 * field that marks durations and times of day. Reference values come from the C library's own
 * calendar functions and clock, so splitting into fields, formatting and parsing are checked
 * against an independent implementation. The same value flows through Split, Format and the Parse
 * family and must round-trip. Time-zone tests set TZ through ScopedZone and reset the
 * TimeZoneFromEnvironment switch afterwards, so zone state does not leak between tests.
 * Clock-based tests read the clock before and after the call under test and allow for the thread
 * being paused between the reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "generic/date/xtime.h"
#include "generic/date/xtime_detail.h"

namespace {

constexpr int64_t S = xtime::OneSecond;

// Reference value of a calendar time, computed with the C library's own calendar.
int64_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC, and shifting by Seconds1970To2001 moves the count to the
    // 2001 epoch, so At(2001, 1, 1) is 0.
    return (static_cast<int64_t>(timegm(&t)) - xtime::Seconds1970To2001) * S;
}

xtime Value(int64_t raw)
{
    xtime time;
    // Sets the raw value directly, bypassing every constructor rule, so the tests can build
    // invalid or extreme values.
    time.value = raw;
    return time;
}

int64_t UtcNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Microseconds are multiplied by S before dividing by a million, so the fraction is not lost
    // to integer division.
    return (static_cast<int64_t>(now.tv_sec) - xtime::Seconds1970To2001) * S + now.tv_nsec / 1000 * S / 1000000;
}

// Sets TZ for the test's lifetime and restores it (and the environment switch) after.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library reread TZ before any zone lookup.
        tzset();
    }
    ~ScopedZone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // Reset here because some tests turn the switch on; without it a later test would inherit
        // that setting.
        xtime::TimeZoneFromEnvironment = false;
    }

private:
    std::optional<std::string> saved_;
};

// Zone one hour east of UTC with daylight saving all year.
constexpr const char* AlwaysSummer = "XST-1XDT,0/0,J365/25";

} // namespace

TEST(xtimeTest, FileTimeOfEpochFormatsAsFirstDay)
{
    // The test requires this FILETIME to map to value 0, the 2001 epoch, with base 0.
    const xtime epoch(xtime::FILETIME{126227808000000000ULL});
    EXPECT_EQ(epoch.value, 0);
    EXPECT_EQ(epoch.base, 0);
    EXPECT_EQ(epoch.Format("%Y.%m.%d %H:%M:%S.%s"), "2001.01.01 00:00:00.000");

    // FILETIME counts 100 ns ticks, so 5000000 ticks are half a second; %s prints the milliseconds
    // and %u the microseconds.
    const xtime half(xtime::FILETIME{126227808000000000ULL + 5000000});
    EXPECT_EQ(half.value, S / 2);
    EXPECT_EQ(half.Format("%S.%s%u"), "00.500000");

    // FILETIME 0 must map to 1601-01-01, Seconds1601To2001 seconds before the epoch.
    const xtime early(xtime::FILETIME{0});
    EXPECT_EQ(early.value, -xtime::Seconds1601To2001 * S);
    EXPECT_EQ(early.Format("%Y-%m-%d %H:%M:%S %a"), "1601-01-01 00:00:00 Mon");
}

TEST(xtimeTest, RawConstructorAndFlagConstructor)
{
    // The raw constructor treats 0 as the invalid marker but keeps any other value as given.
    EXPECT_EQ(xtime(int64_t{0}).value, xtime::Invalid);
    EXPECT_EQ(xtime(int64_t{42}).value, 42);
    EXPECT_EQ(xtime().value, xtime::Invalid);
    EXPECT_FALSE(xtime(false, 0).IsValid());
    EXPECT_EQ(xtime(false, 0).base, 0);

    const int64_t before = xtime::Now();
    // The flag constructor with true sets the value to now plus the offset in seconds, so it must
    // fall between the two clock reads shifted by the same offset.
    const xtime ago(true, -7776000);
    const int64_t after = xtime::Now();
    EXPECT_GE(ago.value, before - 7776000 * S);
    EXPECT_LE(ago.value, after - 7776000 * S);
    EXPECT_TRUE(xtime(true).IsValid());
}

TEST(xtimeTest, ValidityBounds)
{
    struct Case {
        int64_t value;
        bool valid;
    };
    const Case cases[] = {
        {xtime::Invalid, false},
        {0, true},
        {At(2401, 1, 1, 0, 3, 59), true},
        {At(2401, 1, 1, 0, 3, 59) + S - 1, true},
        {At(2401, 1, 1, 0, 4, 0), false},
        {At(1600, 12, 31, 23, 59, 38), true},
        {At(1600, 12, 31, 23, 59, 38) - 1, false},
        {INT64_MIN, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.value).IsValid(), c.valid) << c.value;
    // Valid values run from MinValid to MaxValid inclusive; MaxValid is the last unit of the
    // second 2401-01-01 00:03:59.
    EXPECT_EQ(At(2401, 1, 1, 0, 3, 59) + S - 1, xtime::MaxValid);
    EXPECT_EQ(At(1600, 12, 31, 23, 59, 38), xtime::MinValid);
}

TEST(xtimeTest, SplitFields)
{
    struct Case {
        int64_t value;
        TTimeFields expected; // year month week day dayOfYear weekday hour minute second ns
    };
    const Case cases[] = {
        {0, {2001, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {-xtime::Seconds1601To2001 * S, {1601, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {xtime::MinValid, {1600, 12, 53, 31, 366, 0, 23, 59, 38, 0}},
        {xtime::MaxValid, {2401, 1, 1, 1, 1, 1, 0, 3, 59, 999999999}},
        {At(2016, 2, 28), {2016, 2, 9, 28, 59, 0, 0, 0, 0, 0}},
        {At(2016, 2, 29), {2016, 2, 9, 29, 60, 1, 0, 0, 0, 0}},
        {At(2016, 3, 1), {2016, 3, 9, 1, 61, 2, 0, 0, 0, 0}},
        {At(2016, 1, 1), {2016, 1, 0, 1, 1, 5, 0, 0, 0, 0}},   // Friday: week 0
        {At(2016, 1, 3), {2016, 1, 1, 3, 3, 0, 0, 0, 0, 0}},   // first Sunday
        {At(2000, 2, 29, 23, 59, 59), {2000, 2, 9, 29, 60, 2, 23, 59, 59, 0}},
        {At(2000, 12, 31), {2000, 12, 53, 31, 366, 0, 0, 0, 0, 0}},
        {At(2100, 3, 1), {2100, 3, 9, 1, 60, 1, 0, 0, 0, 0}},
        {At(2400, 12, 31, 12), {2400, 12, 53, 31, 366, 0, 12, 0, 0, 0}},
        {At(2024, 7, 5, 13, 7, 9) + S / 4, {2024, 7, 27, 5, 187, 5, 13, 7, 9, 250000000}},
    };
    for (const Case& c : cases) {
        TTimeFields f;
        ASSERT_TRUE(Value(c.value).Split(f)) << c.value;
        const TTimeFields& e = c.expected;
        EXPECT_EQ(f.year, e.year) << c.value;
        EXPECT_EQ(f.month, e.month) << c.value;
        EXPECT_EQ(f.week, e.week) << c.value;
        EXPECT_EQ(f.day, e.day) << c.value;
        EXPECT_EQ(f.dayOfYear, e.dayOfYear) << c.value;
        EXPECT_EQ(f.weekday, e.weekday) << c.value;
        EXPECT_EQ(f.hour, e.hour) << c.value;
        EXPECT_EQ(f.minute, e.minute) << c.value;
        EXPECT_EQ(f.second, e.second) << c.value;
        EXPECT_EQ(f.nanosecond, e.nanosecond) << c.value;
    }

    TTimeFields f;
    f.year = 7;
    // Split on an invalid value returns false and also zeroes the fields, so year 7 becomes 0.
    EXPECT_FALSE(Value(xtime::Invalid).Split(f));
    EXPECT_EQ(f.year, 0);
    EXPECT_EQ(f.day, 0);
}

TEST(xtimeTest, SplitAgreesWithCalendarOnEveryDayAndParsesBack)
{
    // 146097 days is one 400-year Gregorian cycle, so the loop covers every day of two cycles
    // around the epoch.
    for (int64_t day = -146097; day < 146097; ++day) {
        // 43210 s past midnight is 12:00:10, a time of day away from day boundaries.
        const int64_t seconds = day * 86400 + 43210;
        const time_t unix = static_cast<time_t>(seconds + xtime::Seconds1970To2001);
        tm expected{};
        ASSERT_TRUE(gmtime_r(&unix, &expected));
        const xtime time = Value(seconds * S);
        TTimeFields f;
        ASSERT_TRUE(time.Split(f));
        ASSERT_EQ(f.year, expected.tm_year + 1900) << day;
        ASSERT_EQ(f.month, expected.tm_mon + 1) << day;
        ASSERT_EQ(f.day, expected.tm_mday) << day;
        ASSERT_EQ(f.dayOfYear, expected.tm_yday + 1) << day;
        ASSERT_EQ(f.weekday, expected.tm_wday) << day;
        ASSERT_EQ(f.hour * 3600 + f.minute * 60 + f.second, 43210) << day;

        // Every 29th day and the days around the end of February are formatted and parsed back,
        // which must give the same value.
        if (day % 29 == 0 || (f.month == 2 && f.day >= 28) || (f.month == 3 && f.day == 1)) {
            xtime parsed;
            ASSERT_TRUE(parsed.ParsePattern(time.Format("%Y%m%d%H%M%S"), "YYYYMMDDhhmmss"));
            ASSERT_EQ(parsed.value, time.value) << day;
        }
    }
}

TEST(xtimeTest, FormatSpecifiers)
{
    // The added term rounds 123456789 ns up to whole units, so %s shows 123 ms and %u 456 µs.
    const xtime t = Value(At(2024, 7, 5, 13, 7, 9) + (123456789 * S + 999999999) / 1000000000);
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // Besides the standard fields, the table fixes the treatment of odd patterns: "%." and "%:"
    // print the punctuation, "%%Y" prints the year and not a percent sign, a trailing "%" prints
    // nothing, and an unknown letter after "%" is printed as is. In "at %H", the leading "a" is
    // read as %a, giving "Fri" followed by "t 13".
    const Case cases[] = {
        {"%Y", "2024"},
        {"%y", "24"},
        {"%m", "07"},
        {"%B", "July"},
        {"%b", "Jul"},
        {"%d", "05"},
        {"%j", "187"},
        {"%a", "Fri"},
        {"%w", "5"},
        {"%W", "27"},
        {"%H", "13"},
        {"%I", "01"},
        {"%M", "07"},
        {"%S", "09"},
        {"%s", "123"},
        {"%u", "456"},
        {"%Y.%m.%d %H:%M:%S.%s", "2024.07.05 13:07:09.123"},
        {"%Y.%m%.%d", "2024.07.05"},
        {"%Y.%m.%d %H%:%M%:%S", "2024.07.05 13:07:09"},
        {"%Y.%m.%d %H:%M", "2024.07.05 13:07"},
        {"%H%M", "1307"},
        {"%d %b %Y", "05 Jul 2024"},
        {"Y-%m", "2024-07"},   // the first piece is read as a specifier too
        {"at %H", "Frit 13"},
        {"%%Y", "2024"},
        {"100%", "100"},
        {"50%%", "50"},
        {"%q%Y", "q2024"},
        {"%", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.Format(c.pattern), c.expected) << c.pattern;

    // An invalid value formats to empty text whatever the pattern.
    EXPECT_EQ(Value(xtime::Invalid).Format("%Y"), "");
}

TEST(xtimeTest, FormatHourAndDayOfYearEdges)
{
    struct Case {
        int64_t value;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {At(2024, 1, 5, 0), "%I", "00"},
        {At(2024, 1, 5, 12), "%I", "12"},
        {At(2024, 1, 5, 13), "%I", "01"},
        {At(2024, 1, 5, 23), "%I", "11"},
        {At(2024, 1, 5), "%j", "5"},
        {At(2024, 12, 31), "%j", "366"},
        {At(1650, 3, 1), "%Y %y %B", "1650 50 March"},
        {At(2016, 2, 29), "%W", "09"},
        {At(2016, 1, 2), "%W %a", "00 Sat"},
        {At(2009, 12, 31), "%W %w", "53 4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.value).Format(c.pattern), c.expected) << c.pattern << " " << c.value;
}

TEST(xtimeTest, ZoneOffsetSpecifier)
{
    {
        ScopedZone zone("UTC0");
        // %z prints the offset east of UTC as a sign and hh:mm; UTC itself is printed with a minus
        // sign.
        EXPECT_EQ(Value(0).Format("%z"), "-00:00");
        EXPECT_EQ(Value(0).Format("%Y-%m-%dT%H:%M:%S%z"), "2001-01-01T00:00:00-00:00");
    }
    {
        ScopedZone zone("XST-5:30");
        // In POSIX TZ a negative offset means east of UTC, so "XST-5:30" gives "+05:30".
        EXPECT_EQ(Value(0).Format("%z"), "+05:30");
    }
    {
        ScopedZone zone("XST3");
        EXPECT_EQ(Value(0).Format("%z"), "-03:00");
    }
    {
        // The DST hour is shown even when the zone came from the environment.
        ScopedZone zone(AlwaysSummer);
        xtime::TimeZoneFromEnvironment = true;
        EXPECT_EQ(Value(0).Format("%z"), "+02:00");
    }
}

TEST(xtimeTest, NowIsLocalTimeWithDaylightRule)
{
    struct Case {
        const char* zone;
        bool fromEnvironment;
        int64_t offsetSeconds;
        bool dst;
    };
    // Expected offsets of Now from UTC: with AlwaysSummer the environment switch gives 1 h and the
    // default gives 2 h, while IsDST is true in both cases.
    const Case cases[] = {
        {"UTC0", false, 0, false},
        {"XST-3", false, 3 * 3600, false},
        {"XST5", false, -5 * 3600, false},
        {AlwaysSummer, false, 2 * 3600, true},
        {AlwaysSummer, true, 3600, true},
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        xtime::TimeZoneFromEnvironment = c.fromEnvironment;
        EXPECT_EQ(xtime::IsDST(), c.dst) << c.zone;
        const int64_t before = UtcNow();
        const int64_t now = xtime::Now();
        const int64_t after = UtcNow();
        // Subtracting the zone offset turns Now back into UTC, which must fall between the two
        // UtcNow reads.
        EXPECT_GE(now - c.offsetSeconds * S, before) << c.zone;
        EXPECT_LE(now - c.offsetSeconds * S, after) << c.zone;
    }
}

TEST(xtimeTest, AddSecondsAndAddRelative)
{
    xtime t = Value(At(2024, 3, 10));
    // 90061 s is 1 d 1 h 1 min 1 s, so 2024-03-10 00:00:00 becomes 2024-03-11 01:01:01;
    // subtracting it again restores the value exactly.
    t.AddSeconds(90061);
    EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), "2024-03-11 01:01:01");
    t.AddSeconds(-90061);
    EXPECT_EQ(t.value, At(2024, 3, 10));

    xtime timeOfDay;
    ASSERT_TRUE(timeOfDay.ParsePattern("12:30", "hh:mm"));
    // A time of day parsed with hh:mm carries DurationBase, so AddRelative adds its 12:30 to the
    // value.
    t.AddRelative(timeOfDay);
    EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), "2024-03-10 12:30:00");

    xtime plain = Value(At(2024, 3, 10));
    const int64_t before = plain.value;
    // AddRelative must do nothing for an argument with base 0, for an invalid one, and for an
    // invalid value that carries DurationBase.
    plain.AddRelative(Value(5 * S));           // base 0: nothing
    plain.AddRelative(xtime(false, 0));        // invalid: nothing
    xtime invalidWithBase = Value(xtime::Invalid);
    invalidWithBase.base = xtime::DurationBase;
    plain.AddRelative(invalidWithBase);
    EXPECT_EQ(plain.value, before);
}

TEST(xtimeTest, ArithmeticOnInvalidValueWraps)
{
    // Callers test IsValid first; the arithmetic must still be defined on the marker.
    xtime t = Value(xtime::Invalid);
    t.AddSeconds(1);
    // Adding one second to the marker must wrap like unsigned arithmetic.
    EXPECT_EQ(t.value, static_cast<int64_t>(static_cast<uint64_t>(xtime::Invalid) + S));
    t.AddSeconds(INT64_MAX);
    t.AddSeconds(INT64_MIN);

    const xtime invalid = Value(xtime::Invalid);
    EXPECT_LT(invalid.SecondsSince(), 0);
    EXPECT_LT(invalid.MillisecondsSince(), 0);
    EXPECT_FALSE(invalid.IsElapsed(0));
    EXPECT_FALSE(invalid.IsPast());
    EXPECT_FALSE(invalid.IsToday());
    // Every query on the invalid marker must give the neutral answer: negative distances, false
    // tests and -1 for the weekday.
    EXPECT_EQ(invalid.DayOfWeek(), -1);

    xtime extreme = Value(INT64_MIN);
    extreme.base = INT64_MAX;
    // The extreme values only have to be handled without a fault; apart from RelativeSeconds their
    // results are discarded.
    EXPECT_EQ(extreme.RelativeSeconds(), 0);
    (void)extreme.RelativeDays();
    (void)extreme.RelativeMilliseconds();
    (void)extreme.SecondsSince();
    (void)extreme.IsPast();
    (void)extreme.IsWithinMinute(invalid);
    (void)extreme.IsElapsedAfter(INT64_MAX, INT64_MAX);
    xtime fromNowLimit(true, INT64_MIN);
    (void)fromNowLimit;
}

TEST(xtimeTest, ElapsedAndPastTests)
{
    // A loaded machine may pause the test between the reads: the upper bounds allow for it.
    const time_t before = std::time(nullptr);
    const xtime ago(true, -100);
    // SecondsSince and MillisecondsSince count from the value up to now, so 100 s back gives at
    // least 100 s and 100000 ms.
    const int64_t seconds = ago.SecondsSince();
    const int64_t milliseconds = ago.MillisecondsSince();
    const int64_t paused = int64_t(std::time(nullptr) - before);
    EXPECT_GE(seconds, 100);
    EXPECT_LE(seconds, 101 + paused);
    EXPECT_GE(milliseconds, 100000);
    EXPECT_LE(milliseconds, 101100 + 1000 * paused);   // runs about 0.017 percent high
    EXPECT_TRUE(ago.IsElapsed(100));
    EXPECT_TRUE(ago.IsElapsed(-5));
    EXPECT_FALSE(ago.IsElapsed(200));
    EXPECT_TRUE(ago.IsElapsedAfter(50, 40));
    EXPECT_FALSE(ago.IsElapsedAfter(70, 40));

    const time_t made = std::time(nullptr);
    // A value 100 s ahead gives a negative count; truncation toward zero means the first read can
    // be -99 rather than -100.
    const xtime ahead(true, 100);
    const int64_t untilAhead = ahead.SecondsSince();
    EXPECT_LE(untilAhead, -99 + int64_t(std::time(nullptr) - made));   // truncated toward zero
    EXPECT_GE(untilAhead, -100);
    EXPECT_FALSE(ahead.IsElapsed(0));

    // Half a second ahead already counts as past, while two seconds ahead does not.
    EXPECT_TRUE(Value(xtime::Now() + S / 2).IsPast());
    EXPECT_FALSE(Value(xtime::Now() + 2 * S).IsPast());
    EXPECT_TRUE(Value(xtime::Now() - 1000 * S).IsPast());

    EXPECT_TRUE(xtime(true).IsToday());
    // Two days back is never today, whatever the time of day.
    EXPECT_FALSE(xtime(true, -2 * 86400).IsToday());
}

// A time is reached once the clock has come to it, to the fraction of a second: one less
// than a second ahead is not, though IsPast counts it as past.
TEST(xtimeTest, ReachedOnceTheClockHasComeToIt)
{
    const struct {
        const char* name;
        int64_t offset; // from the clock's reading just before the test
        bool reached;
    } cases[] = {
        {"1000 s ago", -1000 * S, true},
        {"1 s ago", -S, true},
        {"half a second ago", -S / 2, true},
        {"now", 0, true},
        {"in a quarter second", S / 4, false},
        {"in half a second", S / 2, false},
        {"just under a second ahead", S - 1, false},
        {"in 1 s", S, false},
        {"in 1.5 s", S + S / 2, false},
        {"in 2 s", 2 * S, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A time ahead that the clock passed while it was tested (a paused thread) proves
        // nothing: tested again.
        bool reached = false;
        for (;;) {
            const int64_t before = xtime::Now();
            const int64_t due = before + c.offset;
            reached = Value(due).IsReached();
            // The result stands if the target was not ahead of the first read, or if the clock had
            // still not reached it after the test; otherwise the case is repeated.
            if (due <= before || due > xtime::Now())
                break;
        }
        EXPECT_EQ(reached, c.reached);
    }
}

TEST(xtimeTest, WithinMinute)
{
    struct Case {
        int64_t a;
        int64_t b;
        bool within;
    };
    const int64_t base = At(2024, 3, 10, 12);
    const Case cases[] = {
        {base, base, true},
        {base, base + 60 * S, true},
        {base + 60 * S, base, true},
        {base, base + 61 * S, false},
        {base + 61 * S, base, false},
        {base, base + 60 * S + S - 1, true},          // whole seconds compared
        {base, base + (int64_t{1} << 32) * S, true},  // only the low 32 bits of the seconds count
        {-31 * S + 1, 30 * S, true},                  // truncation toward zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.a).IsWithinMinute(Value(c.b)), c.within) << c.a << " " << c.b;
}

TEST(xtimeTest, DayOfWeekAndLeapYears)
{
    // Unlike Split's weekday, DayOfWeek counts from Monday as 0: 2001-01-01 was a Monday,
    // 2024-07-05 a Friday (4) and 2024-07-07 a Sunday (6).
    EXPECT_EQ(Value(0).DayOfWeek(), 0);
    EXPECT_EQ(Value(At(2024, 7, 5)).DayOfWeek(), 4);
    EXPECT_EQ(Value(At(2024, 7, 7)).DayOfWeek(), 6);
    EXPECT_EQ(Value(At(1601, 1, 1)).DayOfWeek(), 0);
    EXPECT_EQ(Value(xtime::Invalid).DayOfWeek(), -1);

    struct Case {
        int32_t year;
        bool leap;
    };
    const Case cases[] = {{1600, true}, {1700, false}, {1900, false}, {2000, true},
                          {2023, false}, {2024, true}, {2100, false}, {2400, true}};
    for (const Case& c : cases)
        EXPECT_EQ(xtime::IsLeapYear(c.year), c.leap) << c.year;
}

TEST(xtimeTest, AtTimeOfDay)
{
    xtime timeOfDay;
    ASSERT_TRUE(timeOfDay.ParsePattern("12:30", "hh:mm"));
    // AtTimeOfDay keeps the date and replaces the time with the time of day from its argument.
    EXPECT_EQ(Value(At(2024, 3, 10, 8, 15)).AtTimeOfDay(timeOfDay).Format("%Y-%m-%d %H:%M:%S"), "2024-03-10 12:30:00");
    EXPECT_EQ(Value(At(1999, 3, 10, 8, 15)).AtTimeOfDay(timeOfDay).Format("%Y-%m-%d %H:%M:%S"), "1999-03-10 12:30:00");
    // For an invalid value, the date is today's.
    const xtime today = Value(xtime::Invalid).AtTimeOfDay(timeOfDay);
    EXPECT_EQ(today.Format("%Y-%m-%d"), xtime(true).Format("%Y-%m-%d"));
    EXPECT_EQ(today.Format("%H:%M"), "12:30");
}

namespace {

// Formats the distance of a value offset from now, retrying until both clock reads lie close.
std::string FormatOffset(int64_t offsetUnits, int64_t* distance = nullptr)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int64_t start = xtime::Now();
        xtime t = Value(start + offsetUnits);
        const std::string text = t.FormatDuration();
        // Only a result taken within S/10000 of the first clock read is accepted, so the distance
        // FormatDuration saw matches offsetUnits.
        if (xtime::Now() - start < S / 10000) {
            if (distance)
                *distance = t.value;
            return text;
        }
    }
    return "clock too slow";
}

} // namespace

TEST(xtimeTest, FormatDuration)
{
    struct Case {
        int64_t offset;
        const char* expected;
    };
    const int64_t day = 86400 * S;
    // The extra S/2000 sets each case half a millisecond beyond a unit boundary, so clock movement
    // between reads cannot shift the result. Under 1 s the text shows milliseconds, up to 89 s
    // plain seconds, then minutes and seconds, hours, days, and years of 365 days.
    const Case cases[] = {
        {-S / 4, "250ms"},
        {-S / 4 - S / 2000, "250ms"},
        {-S + S / 2000, "999ms"},
        {-S - S / 2000, "1s"},
        {-45 * S - S / 2000, "45s"},
        {-89 * S - S / 2000, "89s"},
        {-90 * S - S / 2000, "01m 30s"},
        {-(3 * 3600 + 4 * 60 + 5) * S - S / 2000, "03h 04m 05s"},
        {-day - S - S / 2000, "1d 00h 00m 01s"},
        {-45 * day - S / 2000, "45d 00h 00m 00s"},
        {-365 * day - S / 2000, "01y 0d 00h 00m 00s"},   // days unpadded, as %j, in every form
        {-400 * day - S / 2000, "01y 35d 00h 00m 00s"},
        {S / 2 + S / 2000, "500ms"},   // ahead of now: the distance, not a day count
        {90 * S + S / 2, "01m 30s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatOffset(c.offset), c.expected) << c.offset;

    int64_t distance = 0;
    FormatOffset(-45 * S - S / 2000, &distance);
    EXPECT_GE(distance, 45 * S);
    EXPECT_LT(distance, 46 * S);

    xtime invalid = Value(xtime::Invalid);
    // An invalid value gives this fixed text instead of a distance.
    EXPECT_EQ(invalid.FormatDuration(), "invalid time");
}

TEST(xtimeTest, ParsePatternDates)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* expected;   // "%Y-%m-%d %H:%M:%S"
    };
    // Day overflow rolls into the next month, so 2023-02-29 becomes 2023-03-01. Month names are
    // matched without regard to case, and an unknown name gives January; "xxx" skips the weekday.
    // Patterns without a date give 1900-01-01, and with P, "12 A" becomes hour 0 and a PM hour
    // below 12 gets 12 added, while 13 P stays 13.
    const Case cases[] = {
        {"20240229", "YYYYMMDD", "2024-02-29 00:00:00"},
        {"20230229", "YYYYMMDD", "2023-03-01 00:00:00"},
        {"20240228", "YYYYMMDD", "2024-02-28 00:00:00"},
        {"20240301", "YYYYMMDD", "2024-03-01 00:00:00"},
        {"20241231", "YYYYMMDD", "2024-12-31 00:00:00"},
        {"21000301", "YYYYMMDD", "2100-03-01 00:00:00"},
        {"16010101", "YYYYMMDD", "1601-01-01 00:00:00"},
        {"240301", "YYMMDD", "2024-03-01 00:00:00"},
        {"2018122814:05", "YYYYMMDDhh:mm", "2018-12-28 14:05:00"},
        {"201812281405", "YYYYMMDDHHmm", "2018-12-28 14:05:00"},
        {"20181228140509", "YYYYMMddhhmmss", "2018-12-28 14:05:09"},
        {"2018-12-28 14:05", "YYYY-MM-DD hh:mm", "2018-12-28 14:05:00"},
        {"2018.12.28 14:05", "YYYY.MM.DD hh:mm", "2018-12-28 14:05:00"},
        {"2018.12.28 14:05:09", "yyyy.MM.dd hh:mm:ss", "2018-12-28 14:05:09"},
        {"28.12.1814:05:09", "DD.MM.YYHH:mm:SS", "2018-12-28 14:05:09"},
        {"Sun, 06 Nov 1994 08:49:37 GMT", "xxx, DD MMM YYYY hh:mm:ss GMT", "1994-11-06 08:49:37"},
        {"Tue, 06 dec 1994 08:49:37 GMT", "xxx, DD MMM YYYY hh:mm:ss GMT", "1994-12-06 08:49:37"},
        {"Sun, 06 Foo 1994 08:49:37 GMT", "xxx, DD MMM YYYY hh:mm:ss GMT", "1994-01-06 08:49:37"},
        {"Sun Nov  6 08:49:37 1994", "xxx MMM DD hh:mm:ss YYYY", "1994-11-06 08:49:37"},
        {"2024ab01", "YYYYMMDD", "2024-01-01 00:00:00"},   // bad digits read as 0: month 0 adds nothing
        {"2024022x", "YYYYMMDD", "2024-02-02 00:00:00"},
        {"12:15 A", "hh:mm P", "1900-01-01 00:15:00"},
        {"01:15 P", "hh:mm P", "1900-01-01 13:15:00"},
        {"13:15 P", "hh:mm P", "1900-01-01 13:15:00"},
        {"12:15 p", "hh:mm p", "1900-01-01 12:15:00"},
        {"01:15 a", "hh:mm p", "1900-01-01 01:15:00"},
    };
    for (const Case& c : cases) {
        xtime t;
        ASSERT_TRUE(t.ParsePattern(c.text, c.pattern)) << c.text;
        EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), c.expected) << c.text << " / " << c.pattern;
    }

    xtime kept;
    kept.base = 5;
    ASSERT_TRUE(kept.ParsePattern("20240101", "YYYYMMDD"));
    // Parsing a full date must not change base.
    EXPECT_EQ(kept.base, 5);
}

TEST(xtimeTest, ParsePatternDurationsAndTimesOfDay)
{
    struct Case {
        const char* text;
        const char* pattern;
        int64_t seconds;
    };
    const Case cases[] = {
        {"90", "ss", 90},
        {"2", "hh", 7200},
        {"5", "mm", 300},
        {"-3", "ss", -3},
        {" 12", "ss", 12},
        {"abc", "ss", 0},
        {"48", "hh", 172800},
        {"12:30", "hh:mm", 45000},
        {"123045", "hhmmss", 45045},
        {"1230", "hhmm", 45000},
        {"0000", "hhmm", 0},
    };
    for (const Case& c : cases) {
        xtime t;
        // A pattern of hours, minutes or seconds alone marks the result with DurationBase, and
        // RelativeSeconds gives the parsed length. A sign and leading spaces are accepted, text
        // without digits gives 0, and 48 hours is kept as 172800 s rather than cut to a day.
        ASSERT_TRUE(t.ParsePattern(c.text, c.pattern)) << c.text;
        EXPECT_EQ(t.base, xtime::DurationBase) << c.text;
        EXPECT_EQ(t.RelativeSeconds(), c.seconds) << c.text;
    }
    EXPECT_EQ(static_cast<uint64_t>(xtime::DurationBase), 0xE840B72000000000ULL);

    xtime t;
    ASSERT_TRUE(t.ParsePattern("12:30", "hh:mm"));
    EXPECT_EQ(t.Format("%Y-%m-%d %H:%M"), "1900-01-01 12:30");
    ASSERT_TRUE(t.ParsePattern("48", "hh"));
    EXPECT_EQ(t.RelativeDays(), 2);
    ASSERT_TRUE(t.ParsePattern("1500", "ss"));
    EXPECT_EQ(t.RelativeMilliseconds(), 1500 * S / 536870);
}

TEST(xtimeTest, ParsePatternFailures)
{
    struct Case {
        const char* text;
        const char* pattern;
    };
    const Case cases[] = {
        {"2024022", "YYYYMMDD"}, {"202402291", "YYYYMMDD"}, {"", "YYYYMMDD"},
        {"20240229", ""},        {"12", "xx"},              {"12", "SS"},
    };
    for (const Case& c : cases) {
        xtime t = Value(0);
        t.base = 9;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(t.ParsePattern(c.text, c.pattern)) << c.text << " / " << c.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(t.value, xtime::Invalid);
    }
    xtime twoLetters;
    twoLetters.base = 9;
    EXPECT_FALSE(twoLetters.ParsePattern("12", "xx"));
    // For the unknown pattern "xx", base is also reset to 0.
    EXPECT_EQ(twoLetters.base, 0);
}

TEST(xtimeTest, ParseTruncated)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool ok;
        const char* expected;
    };
    // Text and pattern are both cut to the shorter length, so a date-only text fits a full
    // date-time pattern and 10 characters add just the hour; an empty text or pattern still fails.
    const Case cases[] = {
        {"20240229", "YYYYMMddhhmmss", true, "2024-02-29 00:00:00"},
        {"20240229123456", "YYYYMMdd", true, "2024-02-29 00:00:00"},
        {"2024022912", "YYYYMMddhhmmss", true, "2024-02-29 12:00:00"},
        {"", "YYYYMMddhhmmss", false, ""},
        {"20240229", "", false, ""},
    };
    for (const Case& c : cases) {
        xtime t = Value(0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.ParseTruncated(c.text, c.pattern), c.ok) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), c.expected) << c.text;
    }
}

TEST(xtimeTest, ParseReportsFailures)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool ok;
        const char* message;
    };
    // Parse works like ParsePattern but writes a line to stderr for a length mismatch or an
    // unsupported pattern; empty input fails without a message.
    const Case cases[] = {
        {"2018.12.28 14:05", "YYYY.MM.DD hh:mm", true, ""},
        {"2024022", "YYYYMMDD", false, "2024022 xtime format: YYYYMMDD not yet supported\n"},
        {"12", "xy", false, "12 xtime format: xy not yet supported\n"},
        {"", "YYYYMMDD", false, ""},
        {"2024", "", false, ""},
    };
    for (const Case& c : cases) {
        xtime t = Value(0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.Parse(c.text, c.pattern), c.ok) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
        EXPECT_EQ(t.IsValid(), c.ok) << c.text;
    }
}

TEST(xtimeTest, TextConstructorReportsFailures)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* message;
        const char* expected;
    };
    // The text constructor reports on stderr in its own wording: equal lengths with an unknown
    // pattern give "not supported", different lengths give "mismatch", and empty input fails
    // silently. In every case base ends up 0.
    const Case cases[] = {
        {"20240229", "YYYYMMDD", "", "2024-02-29"},
        {"2024022", "YYYYMMDD", "xtime format: '2024022' to 'YYYYMMDD' mismatch\n", ""},
        {"ab", "xy", "xtime format: 'ab' to 'xy' not supported\n", ""},
        {"abc", "xy", "xtime format: 'abc' to 'xy' mismatch\n", ""},
        {"", "YYYYMMDD", "", ""},
        {"20240229", "", "", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const xtime t(std::string(c.text), std::string(c.pattern));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
        EXPECT_EQ(t.Format("%Y-%m-%d"), c.expected) << c.text;
        EXPECT_EQ(t.base, 0);
    }
}

TEST(xtimeTest, OrderingFollowsValue)
{
    xtime a = Value(5);
    xtime b = Value(5);
    b.base = 3;
    // Comparison looks only at value: base is ignored, and the invalid marker orders after a valid
    // value.
    EXPECT_EQ(a, b);
    EXPECT_LT(Value(4), a);
    EXPECT_GT(Value(xtime::Invalid), a);
}

// The zone is looked up once per quarter hour: a change of daylight saving, which in every
// zone falls on a UTC quarter hour, shows at once, also for a zone half an hour off UTC.
TEST(xtimeTest, CachedZoneFollowsDaylightChanges)
{
    struct Case {
        const char* zone;
        int64_t changeUtc; // Unix seconds of the switch to daylight saving
        long standardWest;
    };
    const Case cases[] = {
        {"XST-1XDT,M3.5.0/2,M10.5.0/3", 1711846800, -3600},          // 2024-03-31 01:00 UTC
        {"XST-10:30XDT-11,M10.1.0,M4.1.0", 1728142200, -37800},      // 2024-10-05 15:30 UTC
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        // changeUtc - 1 is looked up again after changeUtc, so a cached answer must not stick in
        // either direction; +899 and +900 test both ends of the quarter hour after the switch.
        for (const int64_t at : {c.changeUtc - 1, c.changeUtc, c.changeUtc - 1, c.changeUtc + 899, c.changeUtc + 900}) {
            const bool expected = at >= c.changeUtc;
            const xtime_detail::TLocalZone& local = xtime_detail::LocalZone(at);
            EXPECT_EQ(local.dst, expected) << c.zone << " at " << at;
            // Offsets are counted west of UTC, so zones east of UTC give negative values, such as
            // -37800 for 10:30 east.
            EXPECT_EQ(local.standardOffsetWest, c.standardWest) << c.zone;
            EXPECT_TRUE(local.hasDaylight) << c.zone;
        }
    }
}
