/*
 * Turns the link's settings texts into numbers. Every reader goes through LeadingNumber, which
 * clamps the parsed value into the int32 range, and then applies its own range or fallback.
 */
#include "project/halvik/halvik_settings.h"

#include <algorithm>
#include <limits>

#include "generic/sqlweb/leading_number.h"

namespace halvik {

std::optional<int64_t> LeadingNumber(const std::string& text)
{
    bool found = false;
    const int64_t value = ParseLeadingNumber(text, &found);
    if (!found)
        return std::nullopt;
    // A number beyond int32 is clamped rather than rejected, so "99999999999" gives 2147483647 and
    // then fails any later range check.
    return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

int32_t ConnectTimeout(const std::string& text)
{
    const std::optional<int64_t> seconds = LeadingNumber(text);
    // A missing number or one outside 1 to 30 falls back to 5. For example "45" gives 5, "0" gives
    // 5 and "12s" gives 12.
    if (!seconds || *seconds < 1 || *seconds > kLongestConnectTimeout)
        return kDefaultConnectTimeout;
    return int32_t(*seconds);
}

int32_t PortNumber(const std::string& text, int32_t fallback)
{
    const std::optional<int64_t> port = LeadingNumber(text);
    // Only a text without a leading number yields the fallback; any value found is returned as it
    // is.
    return port ? int32_t(*port) : fallback;
}

std::optional<int32_t> StationNumber(const std::string& text)
{
    const std::optional<int64_t> number = LeadingNumber(text);
    // For example "0" and "70000" both give empty, while "65535" is taken.
    if (!number || *number <= 0 || *number > kLargestStationNumber)
        return std::nullopt;
    return int32_t(*number);
}

void PortRange(const std::string& text, int32_t& first, int32_t& last)
{
    std::string compact;
    // Blanks are removed first, so " 9001 - 9000 " becomes "9001-9000": first is 9001 and last is
    // 9000, and the swap makes them 9000 and 9001.
    std::copy_if(text.begin(), text.end(), std::back_inserter(compact), [](char c) { return c != ' '; });
    first = int32_t(LeadingNumber(compact).value_or(0));
    last = 0;
    const size_t dash = compact.find('-');
    if (dash != std::string::npos)
        last = int32_t(LeadingNumber(compact.substr(dash + 1)).value_or(0));
    if (last != 0 && last < first)
        std::swap(first, last);
}

std::string FirstWord(const std::string& text)
{
    // Only the blank separates words here, so a TAB stays inside the word.
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find(' ', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace halvik
