/*
 * Turns the raw call fields of a PBX posting into the texts and times the posting needs. It masks
 * the trailing digits of the dialled number, takes the call's start from a timestamp or from a
 * date and time, and writes times of day and durations. Date and time fields are checked as
 * fixed-length digit strings before any two-digit field is read from them.
 */
#include "project/automate3/pbx_call.h"

#include <algorithm>
#include <cstdio>

#include "project/automate3/posting_values.h"

namespace pbx_call {

namespace {

constexpr int32_t kMaxSuppressed = 10;
constexpr int32_t kDefaultSuppressed = 3;
constexpr uint32_t kSecondsPerDay = 86400;

bool AllDigits(const std::string& text, size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Field(const std::string& text, size_t at)
{
    // Reads two decimal digits at at and at+1; callers check the digits first. For example,
    // "153045" read at 2 gives 30.
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Six digits of a valid time of day.
bool IsTimeOfDay(const std::string& time)
{
    // For example, "235960" fails because its seconds field is 60.
    return AllDigits(time, 6) && Field(time, 0) < 24 && Field(time, 2) < 60 && Field(time, 4) < 60;
}

} // namespace

xstring MaskDialledNumber(const std::string& number, int32_t suppressDigits)
{
    int64_t count = suppressDigits;
    if (count == 0 || number.empty())
        return number;
    if (count < 0 || count > kMaxSuppressed)
        count = kDefaultSuppressed;
    // At least the first character stays: "123" with a count of 3 becomes a count of 2, giving
    // "1XX".
    if (count >= static_cast<int64_t>(number.size()))
        count = static_cast<int64_t>(number.size()) - 1;
    xstring masked(number);
    masked.replace(masked.size() - static_cast<size_t>(count), static_cast<size_t>(count),
                   static_cast<size_t>(count), 'X');
    return masked;
}

xtime CallStart(const std::string& ts, const std::string& date, const std::string& time)
{
    // A valid raw timestamp wins over the date and time fields.
    const xtime stamp = posting_values::TimeOf(ts);
    if (stamp.IsValid())
        return stamp;
    if (!AllDigits(date, 8) || !IsTimeOfDay(time))
        return xtime();
    return xtime(date + time, "YYYYMMDDhhmmss");
}

xstring CallTimeText(const std::string& time)
{
    if (!IsTimeOfDay(time))
        return xtime(true).Format("%H:%M");
    return time.substr(0, 2) + ":" + time.substr(2, 2);
}

xstring DurationText(const std::string& seconds)
{
    if (seconds.empty())
        return xstring();
    // For example, 90061 seconds gives 90061 % 86400 = 3661, written "01:01:01".
    const uint32_t inDay = static_cast<uint32_t>(posting_values::IntegerOf(seconds)) % kSecondsPerDay;
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", inDay / 3600, inDay / 60 % 60, inDay % 60);
    return text;
}

} // namespace pbx_call
