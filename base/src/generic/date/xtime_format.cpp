/*
 * Turns an xtime into text. Format splits the value into calendar fields with Split and hands them
 * to FormatFields, which walks the pattern piece by piece between "%" signs and lets
 * AppendSpecifier write the text of each known letter. FormatDuration instead measures the
 * distance between the value and Now and stores it back into value. It prints small distances
 * directly as seconds or milliseconds, and larger ones are split as if they were a date and
 * printed through the same FormatFields with a pattern chosen by their size. The "%z" offset comes
 * from the standard offset plus the current daylight flag.
 */
#include <cstdlib>

#include "generic/date/xtime.h"
#include "generic/date/xtime_detail.h"

using namespace xtime_detail;

namespace {

unsigned U(int32_t number) { return static_cast<unsigned>(number); }

// "+hh:mm" / "-hh:mm": offset of local time from UTC now.
void AppendZoneOffset(xstring& out)
{
    // StandardOffsetWest counts west, so it is negated to get east of UTC, and an hour is added
    // while daylight saving is on; e.g. 3600 west with DST gives -3600+3600 = 0, printed "-00:00"
    // because only a positive offset gets '+'.
    const long offset = -StandardOffsetWest() + (xtime::IsDST() ? 3600 : 0);
    const long magnitude = std::labs(offset);
    AppendFormat(out, "%c%02u:%02u", offset > 0 ? '+' : '-', static_cast<unsigned>(magnitude % 86400 / 3600),
                 static_cast<unsigned>(magnitude % 3600 / 60));
}

// Appends the text of one specifier letter; false when the letter is none.
bool AppendSpecifier(xstring& out, char letter, const TTimeFields& f)
{
    // The month and day name letters only index their tables for values inside the table range and
    // print nothing otherwise.
    const bool monthKnown = f.month >= 1 && f.month <= 12;
    switch (letter) {
    case 'Y': AppendFormat(out, "%04u", U(f.year)); break;
    case 'y': AppendFormat(out, "%02u", U(f.year % 100)); break;
    case 'm': AppendFormat(out, "%02u", U(f.month)); break;
    case 'B':
        if (monthKnown)
            out += MonthNames[f.month - 1];
        break;
    case 'b':
        if (monthKnown)
            out.append(MonthNames[f.month - 1], 3);
        break;
    case 'd': AppendFormat(out, "%02u", U(f.day)); break;
    case 'j': AppendFormat(out, "%u", U(f.dayOfYear)); break;
    case 'a':
        if (f.weekday >= 0 && f.weekday <= 6)
            out += DayNames[f.weekday];
        break;
    case 'w': AppendFormat(out, "%u", U(f.weekday)); break;
    case 'W': AppendFormat(out, "%02u", U(f.week)); break;
    case 'H': AppendFormat(out, "%02u", U(f.hour)); break;
    // Only hours 13..23 are mapped down to 1..11; 0 and 12 print as they are.
    case 'I': AppendFormat(out, "%02u", U(f.hour > 12 ? f.hour - 12 : f.hour)); break;
    case 'M': AppendFormat(out, "%02u", U(f.minute)); break;
    case 'S': AppendFormat(out, "%02u", U(f.second)); break;
    // 's' prints the first three fraction digits (milliseconds) and 'u' the next three
    // (microseconds within the millisecond).
    case 's': AppendFormat(out, "%03u", U(f.nanosecond / 1000000)); break;
    case 'u': AppendFormat(out, "%03u", U(f.nanosecond / 1000 % 1000)); break;
    case 'z': AppendZoneOffset(out); break;
    default: return false;
    }
    return true;
}

} // namespace

xstring xtime::FormatFields(const TTimeFields& fields, const std::string& pattern)
{
    xstring out;
    // Every piece between "%" signs starts with its specifier letter, the first piece too.
    for (const xstring& piece : xstring(pattern).Split("%")) {
        if (AppendSpecifier(out, piece[0], fields))
            out.append(piece, 1);
        else
            out += piece;
    }
    return out;
}

xstring xtime::Format(const std::string& pattern) const
{
    TTimeFields fields;
    // An empty pattern or a value that Split rejects gives an empty string.
    if (pattern.empty() || !Split(fields))
        return {};
    return FormatFields(fields, pattern);
}

xstring xtime::FormatDuration()
{
    if (!IsValid())
        return "invalid time";
    // Wrapping subtraction made absolute, so times before and after now print alike; value keeps
    // this magnitude after the call.
    const int64_t signedDistance = Sub(value, Now());
    value = signedDistance < 0 ? Sub(0, signedDistance) : signedDistance;
    if (value == 0)
        return "0ms";

    xstring out;
    // base is DurationBase for parsed durations and times of day and 0 otherwise.
    const int64_t length = Sub(value, base);
    const int64_t seconds = length / OneSecond;
    // Distances of 1 to 89 whole seconds print as "Ns"; from 90 seconds on they go to the split
    // below.
    if (seconds >= 1 && seconds <= 89) {
        AppendFormat(out, "%llds", static_cast<long long>(seconds));
        return out;
    }
    if (seconds <= 0) {
        // 536870 is OneSecond/1000 rounded down, so this counts milliseconds; e.g. half a second,
        // raw 268435456, gives 500ms.
        const int64_t milliseconds = length / 536870;
        if (milliseconds > 0) {
            AppendFormat(out, "%lldms", static_cast<long long>(milliseconds));
            return out;
        }
    }

    // Split the distance as if it were a point in time counted from 2001-01-01.
    TTimeFields fields;
    if (!Split(fields))
        return "invalid time";
    // dayOfYear 1 of the first year means zero whole days, so one is taken off; later years show
    // as year minus 2001.
    const int32_t days = fields.dayOfYear - 1;
    const char* pattern;
    // E.g. 90061 seconds (one day, one hour, one minute, one second) splits to day 2 of 2001 at
    // 01:01:01 and prints "1d 01h 01m 01s".
    if (fields.year >= 2002) {
        fields.year -= 2001;
        fields.dayOfYear = days;
        pattern = "%yy %jd %Hh %Mm %Ss";
    } else if (days >= 1) {
        fields.dayOfYear = days;
        pattern = "%jd %Hh %Mm %Ss";
    } else if (fields.hour >= 1) {
        pattern = "%Hh %Mm %Ss";
    } else if (fields.minute >= 1) {
        pattern = "%Mm %Ss";
    } else {
        // Less than a minute left after the checks above prints as "0ms".
        return "0ms";
    }
    out = FormatFields(fields, pattern);
    out.TrimLeft(' ');
    return out;
}
