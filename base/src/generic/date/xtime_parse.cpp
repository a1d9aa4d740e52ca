/*
 * Reads text into an xtime by a pattern of letter groups. ParsePattern finds each field's position
 * in the pattern (YYYY, MMM, MM, DD, HH, mm, SS, P) and reads the same columns of the text, so
 * text and pattern must line up character by character. Two-letter patterns "ss", "mm" and "hh"
 * read a plain count as a duration counted from DurationBase. Texts without a year are anchored to
 * 1900, and without any date part also get base set so they can be added to other times. The
 * constructor, Parse and ParseTruncated all end in ParsePattern and differ in trimming and
 * reporting.
 */
#include <algorithm>
#include <iostream>

#include "generic/container/templates.h"
#include "generic/date/xtime.h"
#include "generic/date/xtime_detail.h"

using namespace xtime_detail;

namespace {

// Position of the first of the alternatives found in the pattern.
size_t FindField(const std::string& pattern, const char* first, const char* second = nullptr)
{
    // Only the first occurrence counts, and the second spelling is tried only when the first is
    // absent.
    size_t position = pattern.find(first);
    if (position == std::string::npos && second)
        position = pattern.find(second);
    return position;
}

int32_t ReadField(const std::string& text, size_t position, size_t length)
{
    return StrTo<int32_t>(text.substr(position, length));
}

// 1..12 for a three-letter month name in any case, December first; 0 for none.
int32_t MonthByName(const std::string& text, size_t position)
{
    // Compares three characters at position without case, from December down, and the first match
    // wins; e.g. "may" gives 5.
    for (int32_t month = 12; month >= 1; --month) {
        if (CompareNoCase(text.c_str() + position, MonthNames[month - 1], 3) == 0)
            return month;
    }
    return 0;
}

// Days from 2001-01-01 to January 1 of the year, proleptic Gregorian.
int64_t DaysToYear(int64_t year)
{
    // floorDiv rounds toward minus infinity so years before 2001 count leap days right; e.g.
    // floorDiv(-1, 4) is -1, not 0.
    const auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); };
    const auto daysBefore = [&](int64_t y) {
        const int64_t previous = y - 1;
        return 365 * previous + floorDiv(previous, 4) - floorDiv(previous, 100) + floorDiv(previous, 400);
    };
    // E.g. DaysToYear(2002) is 365 and DaysToYear(2000) is -366, as 2000 is a leap year.
    return daysBefore(year) - daysBefore(2001);
}

} // namespace

xtime::xtime(const std::string& text, const std::string& pattern)
{
    // Empty text or pattern leaves the value invalid without a message; a failed parse prints "not
    // supported" when the lengths agree and "mismatch" otherwise.
    if (text.empty() || pattern.empty() || ParsePattern(text, pattern))
        return;
    std::cerr << "xtime format: '" << text << "' to '" << pattern
              << (text.size() == pattern.size() ? "' not supported" : "' mismatch") << std::endl;
}

bool xtime::ParsePattern(const std::string& text, const std::string& pattern)
{
    value = Invalid;
    if (text.empty() || pattern.empty())
        return false;

    // E.g. "90" with "mm" gives 5400 seconds after DurationBase; the count is multiplied in
    // unsigned 32 bits, so a huge count wraps.
    if (pattern.size() == 2) {
        int32_t count = StrTo<int32_t>(text);
        if (pattern == "mm")
            count = static_cast<int32_t>(static_cast<uint32_t>(count) * 60u);
        else if (pattern == "hh")
            count = static_cast<int32_t>(static_cast<uint32_t>(count) * 3600u);
        else if (pattern != "ss") {
            // Any other two-letter pattern fails and clears base.
            base = 0;
            return false;
        }
        base = DurationBase;
        value = base + count * OneSecond;
        return true;
    }
    // Columns only line up at equal lengths; ParseTruncated cuts both to a common length first.
    if (text.size() != pattern.size())
        return false;

    bool hasYear = true;
    int32_t year = 0;
    // Two digits are taken as 2000 plus the number, and only when no four-letter year is present.
    if (const size_t at = FindField(pattern, "YYYY", "yyyy"); at != std::string::npos)
        year = ReadField(text, at, 4);
    else if (const size_t at2 = FindField(pattern, "YY", "yy"); at2 != std::string::npos)
        year = ReadField(text, at2, 2) + 2000;
    else
        hasYear = false;

    bool dateFromText = true;
    int32_t month = 1;
    // "MM" is searched only after "MMM" fails, as it would also match inside "MMM"; lowercase "mm"
    // is minutes, not month.
    if (const size_t at = FindField(pattern, "MMM", "mmm"); at != std::string::npos)
        month = MonthByName(text, at);
    else if (const size_t at2 = FindField(pattern, "MM"); at2 != std::string::npos)
        month = ReadField(text, at2, 2);
    else
        dateFromText = false;

    int32_t day = 1;
    // A day field alone also counts as a date read from text, so base stays untouched.
    if (const size_t at = FindField(pattern, "DD", "dd"); at != std::string::npos) {
        day = ReadField(text, at, 2);
        dateFromText = true;
    }

    const size_t hourAt = FindField(pattern, "HH", "hh");
    int32_t hour = hourAt != std::string::npos ? ReadField(text, hourAt, 2) : 0;
    const size_t minuteAt = FindField(pattern, "mm");
    const int32_t minute = minuteAt != std::string::npos ? ReadField(text, minuteAt, 2) : 0;
    const size_t secondAt = FindField(pattern, "SS", "ss");
    const int32_t second = secondAt != std::string::npos ? ReadField(text, secondAt, 2) : 0;

    // The marker is the one character at the P position, and only hours up to 12 are adjusted: 12
    // with A becomes 0, 1..11 with P gain 12, so 07 P gives 19.
    if (const size_t at = FindField(pattern, "P", "p"); at != std::string::npos && hour <= 12) {
        const char marker = text[at];
        if (hour == 12 && (marker == 'A' || marker == 'a'))
            hour = 0;
        else if (hour < 12 && (marker == 'P' || marker == 'p'))
            hour += 12;
    }

    // One-based day of a common year; an unknown month, 0 from MonthByName, keeps the bare day.
    int64_t dayNumber = month >= 1 && month <= 12 ? int64_t{day} + DaysBefore[month - 1] : day;
    // base is set only when neither month nor day came from the text, which marks a pure time of
    // day or duration.
    if (!hasYear) {
        year = 1900;
        if (!dateFromText)
            base = DurationBase;
    }

    // The table counts common years, so it is one day short after February of a leap year.
    const bool leap = IsLeapYear(year);
    // Trace in a leap year: January 1 gives 1 then 0, February 29 gives 29+31 = 60 then 59 below,
    // March 1 gives 60 and stays, one past February 29.
    if (!leap || dayNumber <= 59)
        --dayNumber;
    if (dayNumber == 60 && month == 2 && leap)
        dayNumber = 59;

    // Fields are not range-checked: hour 25 or minute 75 just carries into the next day.
    const int32_t secondOfDay = (hour * 60 + minute) * 60 + second;
    const int64_t days = DaysToYear(year) + dayNumber;
    // Wrapping arithmetic, so far-off years wrap instead of trapping; IsValid decides whether the
    // result is usable.
    value = Mul(Add(days * 86400, secondOfDay), OneSecond);
    return true;
}

// A field whose letters are cut off by the shorter length is no longer found and takes its
// default.
bool xtime::ParseTruncated(const std::string& text, const std::string& pattern)
{
    value = Invalid;
    if (text.empty() || pattern.empty())
        return false;
    const size_t length = std::min(text.size(), pattern.size());
    return ParsePattern(text.substr(0, length), pattern.substr(0, length));
}

bool xtime::Parse(const std::string& text, const std::string& pattern)
{
    value = Invalid;
    if (text.empty() || pattern.empty())
        return false;
    if (ParsePattern(text, pattern))
        return true;
    // Unlike the constructor, this prints for every failed parse with a non-empty text and
    // pattern.
    std::cerr << text << " xtime format: " << pattern << " not yet supported" << std::endl;
    return false;
}
