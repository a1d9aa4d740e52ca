/*
 * Parses a leading signed decimal into an unsigned accumulator, saturating instead of overflowing.
 */
#include "generic/sqlweb/leading_number.h"

#include <limits>

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\r' || (ch >= 8 && ch <= 11); }

} // namespace

int64_t ParseLeadingNumber(const std::string& text, bool* found)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t first = i;
    uint64_t value = 0;
    constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > limit / 10 ? limit + 1 : value * 10 + uint64_t(text[i] - '0');
    // A sign with no digit after it reports not found and returns 0.
    if (found)
        *found = i > first;
    if (value > limit)
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return negative ? -int64_t(value) : int64_t(value);
}
