/*
 * Small converters for the posting automates: IntegerOf underlies TimeOf and every integer
 * parameter, Replace does the $-placeholder substitution, and ToLatin1, also behind FromDatabase,
 * gives the single-byte form of texts.
 */
#include "project/automate3/posting_values.h"

namespace posting_values {

int64_t IntegerOf(const std::string& text)
{
    size_t p = 0;
    // Besides blanks, tabs and line ends, a leading '\b' is skipped too.
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\v' ||
                               text[p] == '\r' || text[p] == '\b'))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    uint64_t value = 0;
    // Reading stops at the first non-digit, e.g. "  -42x" gives -42.
    while (p < text.size() && text[p] >= '0' && text[p] <= '9')
        value = value * 10 + static_cast<uint64_t>(text[p++] - '0');
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

TDecimal DecimalOf(const std::string& text)
{
    TDecimal value;
    value.FromString(text);
    return value;
}

xstring AmountText(const TDecimal& value)
{
    return value.ToString(true);
}

xtime TimeOf(const std::string& text)
{
    return xtime(IntegerOf(text));
}

xstring FormatTime(const xtime& time, const char* pattern)
{
    return time.IsValid() ? time.Format(pattern) : xstring();
}

void Replace(xstring& text, const char* key, const std::string& value)
{
    const std::string placeholder = std::string("$") + key;
    size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // The search goes on after the inserted value, so a value that itself contains "$key" is
        // not replaced again.
        at += value.size();
    }
}

xstring ToLatin1(const std::string& text)
{
    xstring converted(text);
    converted.Convert(xstring::CONVERT_UTF8_TO_LATIN1_C1);
    return converted;
}

xstring FromDatabase(const std::string& text)
{
    return ToLatin1(text);
}

} // namespace posting_values
