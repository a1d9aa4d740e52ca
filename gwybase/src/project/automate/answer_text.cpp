/*
 * Reads PMS answers. Fault codes are parsed with saturation, busy codes are detected and given a
 * retry wait, each thread gets its own random generator, and the control characters XML 1.0
 * forbids are found or replaced.
 */
#include "project/automate/answer_text.h"

#include <algorithm>
#include <limits>
#include <random>

namespace answer_text {
namespace {

bool IsFaultCodeBlank(char c)
{
    return c == '\b' || c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' ';
}

bool IsIllegal(char c)
{
    // The cast keeps bytes 0x80 and above from reading as negative values below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

} // namespace

int32_t ParseFaultCode(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && IsFaultCodeBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    // The cap stops the int64 from overflowing and lets "-2147483648" reach INT32_MIN exactly; a
    // positive value is cut to INT32_MAX.
    constexpr int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min(value * 10 + (text[at] - '0'), limit);
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

bool IsBusyFault(int32_t code)
{
    return code >= kBusyFirst && code <= kBusyLast;
}

int32_t BusyWait(int32_t code, uint32_t random)
{
    // Code 99990 with random 7 waits (7000 + 5000) * 1 = 12000 ms; the factor grows to 10 at
    // 99999, so the longest wait is 340000 ms.
    return static_cast<int32_t>((random % 30) * 1000 + 5000) * (code - (kBusyFirst - 1));
}

uint32_t ThreadRandom()
{
    // Each thread seeds its own generator from random_device on first use, so no state is shared
    // and no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

bool HasIllegalCharacters(std::string_view text)
{
    for (const char c : text)
        if (IsIllegal(c))
            return true;
    return false;
}

xstring RepairIllegalCharacters(std::string_view text)
{
    xstring repaired;
    repaired.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        // Both characters of "&#" are consumed for one '?', so "&#38;" becomes "?38;".
        if (text[at] == '&' && at + 1 < text.size() && text[at + 1] == '#') {
            repaired += '?';
            ++at;
        } else {
            repaired += IsIllegal(text[at]) ? '?' : text[at];
        }
    }
    return repaired;
}

} // namespace answer_text
