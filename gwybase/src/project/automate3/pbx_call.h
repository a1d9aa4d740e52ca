#pragma once
// Value forms of a telephone call in a PBX posting: the masked dialled number, the call's
// start, time of day and duration as the PMS gets them.
#include <cstdint>
#include <string>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"

namespace pbx_call {

// The last digits shown as "X": 0 masks nothing, a negative count or one above 10 masks 3,
// and at least the first character always stays.
xstring MaskDialledNumber(const std::string& number, int32_t suppressDigits);
// The call's start: the raw time ts when valid, else date "YYYYMMDD" with time "hhmmss";
// the invalid time when they do not parse.
xtime CallStart(const std::string& ts, const std::string& date, const std::string& time);
// "hhmmss" written "hh:mm"; the current local time when it does not parse.
xstring CallTimeText(const std::string& time);
// Seconds written "hh:mm:ss" (whole days drop out); empty for an empty text.
xstring DurationText(const std::string& seconds);

} // namespace pbx_call
