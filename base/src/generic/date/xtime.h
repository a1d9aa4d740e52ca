#pragma once
// xtime: signed 64-bit fixed-point seconds since 2001-01-01 00:00:00 with 29 fraction bits.
#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <string>

#include "generic/string/xstring.h"

// Broken-down form of an xtime.
struct TTimeFields {
    int32_t year = 0;
    int32_t month = 0;      // 1..12
    int32_t week = 0;       // 0..53, weeks from Sunday to Saturday
    int32_t day = 0;        // 1..31
    int32_t dayOfYear = 0;  // 1..366
    int32_t weekday = 0;    // Sunday 0 .. Saturday 6
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t nanosecond = 0;
};

class xtime {
public:
    static constexpr int64_t Invalid = 0x7FFFFFFFFFFFFFFF;
    static constexpr int64_t OneSecond = int64_t{1} << 29;
    static constexpr int64_t OneDay = 86400 * OneSecond;
    static constexpr int64_t MinValid = -0x5E0C0B32C0000000;
    static constexpr int64_t MaxValid = 0x5E0C0B4DFFFFFFFF;
    // Seconds from 1601-01-01 to 2001-01-01 (one 400-year cycle).
    static constexpr int64_t Seconds1601To2001 = 12622780800;
    static constexpr int64_t Seconds1970To2001 = 978307200;
    // 1900-01-01 00:00:00, the base of parsed durations and times of day.
    static constexpr int64_t DurationBase = -int64_t{3187296000} * OneSecond;

    // Set by the program entry once it has applied a TZ variable: Now adds no DST hour then.
    static inline std::atomic<bool> TimeZoneFromEnvironment{false};

    // 64-bit count of 100 ns ticks since 1601-01-01.
    struct FILETIME {
        uint64_t ticks = 0;
    };

    xtime() = default;
    // Raw value; 0 stands for not set and gives the invalid value.
    explicit xtime(int64_t raw) : value(raw == 0 ? Invalid : raw) {}
    // now true: Now plus offset seconds; false: the invalid value.
    template <typename Flag>
        requires std::same_as<Flag, bool>
    xtime(Flag now, int64_t offset = 0) : value(now ? Now() : Invalid)
    {
        if (now)
            AddSeconds(offset);
    }
    explicit xtime(FILETIME fileTime);
    // Parses text by pattern; a failure is reported on standard error.
    xtime(const std::string& text, const std::string& pattern);
    virtual ~xtime() = default;

    xtime(const xtime&) = default;
    xtime& operator=(const xtime&) = default;

    bool operator==(const xtime& other) const { return value == other.value; }
    std::strong_ordering operator<=>(const xtime& other) const { return value <=> other.value; }

    // --- clock ---
    static int64_t Now();
    static bool IsDST();

    // --- arithmetic and tests (no validity check unless stated) ---
    void AddSeconds(int64_t seconds);
    // Adds the length of a parsed duration or time of day; nothing for an unparsed or invalid one.
    void AddRelative(const xtime& other);
    bool IsValid() const { return value != Invalid && value >= MinValid && value <= MaxValid; }
    static bool IsLeapYear(int32_t year);
    int64_t SecondsSince() const;
    int64_t MillisecondsSince() const;
    int64_t RelativeSeconds() const;
    int64_t RelativeDays() const;
    int64_t RelativeMilliseconds() const;
    bool IsElapsed(int64_t seconds) const;
    bool IsElapsedAfter(int64_t seconds, int64_t offset) const;
    // Behind now or less than a second ahead of it: a time within the current second counts
    // as past (for displays and for orders due at once).
    bool IsPast() const;
    // The clock has reached this time, to the fraction of a second: due, and not before.
    bool IsReached() const;
    bool IsWithinMinute(const xtime& other) const;
    bool IsToday() const;
    // This value's date (today's when invalid) with the time of day of other.
    xtime AtTimeOfDay(const xtime& other) const;
    // Monday 0 .. Sunday 6; -1 when the value cannot be split.
    int32_t DayOfWeek() const;

    // --- formatting and parsing ---
    bool Split(TTimeFields& fields) const;
    xstring Format(const std::string& pattern) const;
    // Distance to now as "12s", "250ms", "01m 30s", "3d 04h 05m 06s"; leaves the distance in value.
    xstring FormatDuration();
    bool ParsePattern(const std::string& text, const std::string& pattern);
    bool ParseTruncated(const std::string& text, const std::string& pattern);
    bool Parse(const std::string& text, const std::string& pattern);

    int64_t base = 0;
    int64_t value = Invalid;

private:
    static xstring FormatFields(const TTimeFields& fields, const std::string& pattern);
};
