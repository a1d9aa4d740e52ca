/*
 * Splits typed command lines into lower-cased words and reads numbers from their text without
 * exceptions. LenientNumber and UnsignedNumber take digits up to the first other character, while
 * FittingNumber also checks that the value fits into 64 signed bits. The two signed readers share
 * one scanner for leading blanks and the sign, so both accept the same prefixes.
 */
#include "project/admin/console/console_words.h"

#include <cstdint>
#include <cstdio>

namespace console_words {

std::vector<xstring> LowerWords(const xstring& line)
{
    xstring lower = line;
    lower.ToLower();
    return lower.Split(" ");
}

bool HasWord(const std::vector<xstring>& words, const xstring& text)
{
    for (const xstring& word : words)
        if (word == text)
            return true;
    return false;
}

bool HasPrefixWord(const std::vector<xstring>& words, const xstring& text)
{
    for (const xstring& word : words)
        if (word.compare(0, text.size(), text) == 0)
            return true;
    return false;
}

xstring After(const xstring& text, const xstring& key)
{
    const size_t found = text.find(key);
    // Only the first occurrence counts: After("a=b=c", "=") gives "b=c".
    return found == std::string::npos ? xstring() : xstring(text.substr(found + key.size()));
}

// Where the digits of a signed number begin: after leading blanks and a sign.
static size_t SignedStart(const xstring& text, bool& negative)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' ||
                                text[at] == '\v' || text[at] == '\b'))
        ++at;
    negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    return at;
}

int64_t LenientNumber(const xstring& text)
{
    bool negative = false;
    size_t at = SignedStart(text, negative);
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + uint64_t(text[at] - '0');
    return negative ? -int64_t(value) : int64_t(value);
}

bool FittingNumber(const xstring& text, int64_t& value)
{
    bool negative = false;
    size_t at = SignedStart(text, negative);
    // The magnitude of the lowest value is one above the highest.
    const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = uint64_t(text[at] - '0');
        // The test is made before multiplying, so nothing wraps: with limit 9223372036854775807,
        // magnitude 922337203685477580 and digit 8, (limit - 8) / 10 is 922337203685477579, below
        // the magnitude, so the result is false; digit 7 still fits. With a minus sign the limit
        // is one higher, so -9223372036854775808 fits.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, so the lowest value comes out without negating
    // a signed number that is out of range.
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

uint64_t UnsignedNumber(const xstring& text)
{
    // An empty or all-blank text gives npos, which fails the size test at once, so the result is
    // 0.
    size_t at = text.find_first_not_of(' ');
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + uint64_t(text[at] - '0');
    return value;
}

xstring HexId(uint64_t id)
{
    char digits[24];
    // The value is padded to six digits, e.g. 255 gives "0x0000FF"; larger ids print all their
    // digits.
    std::snprintf(digits, sizeof(digits), "0x%06llX", static_cast<unsigned long long>(id));
    return digits;
}

xstring Decimal(int64_t value) { return xstring(std::to_string(value)); }

} // namespace console_words
