// Server-side check of a posted setting against its definition: kind, range, list and the
// tab's pattern. The browser checks the same, but what reaches the store is decided here.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <json/value.h>

#include "platform/regex.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_config_form.h"

namespace {

constexpr const char* DecimalPattern = R"(^\d+(.\d+)?$)";

// A whole decimal number (optional "-"), without blanks or other characters.
bool ReadWhole(const xstring& text, int64_t& value)
{
    // More than 20 characters cannot be an int64, so such text fails before strtoll; a lone "-" or
    // a "-" after the first character fails the loop.
    if (text.empty() || text.size() > 20)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (i == 0 && text[i] == '-' && text.size() > 1)))
            return false;
    // errno is cleared so that an ERANGE from strtoll marks a value just past the int64 limits as
    // not whole.
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool FitsVariant(const TConfigDefault& variant, int64_t value)
{
    if (std::holds_alternative<int32_t>(variant))
        return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    if (std::holds_alternative<uint16_t>(variant))
        return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
    // Any other alternative of the default is treated as unsigned 32-bit, 0..4294967295.
    return value >= 0 && value <= std::numeric_limits<uint32_t>::max();
}

bool Matches(const char* pattern, const xstring& text)
{
    // The pattern is compiled on each call. An invalid pattern makes every value fail, and the
    // search is unanchored unless the pattern anchors itself.
    const platform::TRegex regex(pattern, 0);
    return regex.IsValid() && regex.Search(text);
}

bool InOptionList(const TConfigItemInfo& info, const xstring& text)
{
    // Copied because GetJson turns single quotes into double quotes in place. The list is an array
    // of arrays whose first element is the stored value, so [[1,'One']] accepts "1".
    xstring list = info.Parameter;
    Json::Value options;
    if (!GetJson(list, options) || !options.isArray())
        return false;
    for (const Json::Value& option : options) {
        if (!option.isArray() || option.empty())
            continue;
        const Json::Value& value = option[0];
        if (value.isIntegral()) {
            int64_t number = 0;
            if (ReadWhole(text, number) && number == value.asInt64())
                return true;
        } else if (value.isString() && value.asString() == text) {
            return true;
        }
    }
    return false;
}

bool CheckRange(const TConfigItemInfo& info, double value, xstring& reason)
{
    // Equal Min and Max mean no range: with Min 1 and Max 10 the value 12 fails, while Min 0 and
    // Max 0 accept any number.
    if (info.Min != info.Max && (value < info.Min || value > info.Max)) {
        reason = "out of range " + std::to_string(info.Min) + ".." + std::to_string(info.Max);
        return false;
    }
    return true;
}

} // namespace

bool CheckConfigValue(const TFormEntry& entry, const xstring& text, xstring& reason)
{
    const TConfigItemInfo info = ReadConfigItem(*entry.Definition);
    // Kind 8 counts as required whatever the definition says.
    const bool required = info.Required || info.Kind == 8;
    if (text.empty()) {
        // An empty number falls back to its default; switches and lists need a value.
        if (required || info.Kind == 3 || info.Kind == 4 || info.Kind == 5) {
            reason = "required";
            // The range is appended only for kind 2, which reaches here only when it is required.
            if (info.Kind == 2 && info.Min != info.Max)
                reason += " (" + std::to_string(info.Min) + ".." + std::to_string(info.Max) + ")";
            return false;
        }
        return true;
    }
    switch (info.Kind) {
    // Kinds 1 and 6 take any non-empty text; only the tab's pattern below can still refuse it.
    case 1:
    case 6:
        break;
    case 2: {
        int64_t number = 0;
        if (!ReadWhole(text, number)) {
            reason = "not a whole number";
            return false;
        }
        // The value must fit the type of the entry's default before the definition's own range is
        // checked.
        if (!FitsVariant(entry.Default, number)) {
            reason = "out of range";
            return false;
        }
        if (!CheckRange(info, double(number), reason))
            return false;
        break;
    }
    case 3:
        if (text != "0" && text != "1") {
            reason = "not a switch";
            return false;
        }
        break;
    case 4:
    case 5:
        if (!InOptionList(info, text)) {
            reason = "not in the list";
            return false;
        }
        break;
    case 7:
    case 8:
        if (!Matches(DecimalPattern, text)) {
            reason = "not a decimal number";
            return false;
        }
        // Kind 7 also checks the range; kind 8 is checked against the pattern only.
        if (info.Kind == 7 && !CheckRange(info, std::strtod(text.c_str(), nullptr), reason))
            return false;
        break;
    default:
        reason = "unknown kind";
        return false;
    }
    // The tab's pattern runs after every kind check, and the reason quotes ErrorText when it is
    // set, otherwise the pattern itself.
    if (entry.Pattern && !Matches(entry.Pattern, text)) {
        reason = "does not match " + xstring(entry.ErrorText ? entry.ErrorText : entry.Pattern);
        return false;
    }
    return true;
}
