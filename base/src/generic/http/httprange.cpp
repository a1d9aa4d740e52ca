#include "generic/http/httprange.h"

#include <optional>
#include <string_view>

namespace http_range {

namespace {

// Without the blanks and tabs around it.
std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view()
                                           : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Decimal digits only, at least one; a number past 64 bits reads as the largest.
std::optional<uint64_t> Digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(ch - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// The range set after "bytes=", unless the value names another unit.
std::optional<std::string_view> ByteRangeSet(std::string_view value)
{
    constexpr std::string_view unit = "bytes";
    value = Trimmed(value);
    if (value.size() <= unit.size() || value[unit.size()] != '=')
        return std::nullopt;
    for (size_t i = 0; i < unit.size(); ++i)
        if ((value[i] | 0x20) != unit[i])
            return std::nullopt;
    return Trimmed(value.substr(unit.size() + 1));
}

TByteRange Partial(uint64_t first, uint64_t last) { return {TRangeKind::Partial, first, last}; }

const TByteRange Refused{TRangeKind::Unsatisfiable, 0, 0};

// "-" suffix-length: the last bytes.
TByteRange Suffix(uint64_t length, uint64_t size)
{
    if (length == 0 || size == 0)
        return Refused;
    return Partial(length >= size ? 0 : size - length, size - 1);
}

} // namespace

TByteRange Resolve(const std::string& value, uint64_t size)
{
    const std::optional<std::string_view> set = ByteRangeSet(value);
    if (!set || set->find(',') != std::string_view::npos)
        return {};
    const size_t dash = set->find('-');
    if (dash == std::string_view::npos)
        return {};
    const std::optional<uint64_t> first = Digits(set->substr(0, dash));
    const std::string_view lastText = set->substr(dash + 1);
    const std::optional<uint64_t> last = Digits(lastText);
    if (!first)
        return dash == 0 && last ? Suffix(*last, size) : TByteRange{};
    if (!lastText.empty() && !last)
        return {};
    // A last position before the first is a range no byte satisfies.
    if (*first >= size || (last && *last < *first))
        return Refused;
    return Partial(*first, last && *last < size - 1 ? *last : size - 1);
}

} // namespace http_range
