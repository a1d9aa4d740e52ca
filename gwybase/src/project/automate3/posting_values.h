#pragma once
// Value forms of the posting requests: integers of texts, amounts, time values,
// placeholders and the single-byte form of booking texts.
#include <cstdint>
#include <string>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

namespace posting_values {

// Leading blanks and control characters skipped, optional sign, digits; 0 without digits.
int64_t IntegerOf(const std::string& text);
// Blanks removed, "," read as "."; places from the digits after the separator.
TDecimal DecimalOf(const std::string& text);
// Decimal comma, its own places.
xstring AmountText(const TDecimal& value);
// The xtime of a raw count; 0 or no number: the invalid time.
xtime TimeOf(const std::string& text);
// The formatted time; empty for an invalid one.
xstring FormatTime(const xtime& time, const char* pattern);
// Every "$" + key replaced by the value.
void Replace(xstring& text, const char* key, const std::string& value);
// UTF-8 to single bytes: a sequence becomes its code point when 32 to 255, else "?".
xstring ToLatin1(const std::string& text);
// A text from the database converted for the PMS.
xstring FromDatabase(const std::string& text);

} // namespace posting_values
