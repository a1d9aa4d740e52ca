/*
 * Masks card data in XML text for the log by searching for each listed element's open and close
 * tags, without parsing the XML. Id elements keep their last four characters through MaskId, and
 * non-empty key data becomes "***".
 */
#include "project/automate/log_mask.h"

#include <array>
#include <string_view>

namespace {

constexpr size_t kShownCharacters = 4;
constexpr std::array<std::string_view, 4> kIdElements{"GC", "Guestcard", "CI", "ChipID"};
constexpr std::array<std::string_view, 2> kKeyElements{"KD", "KeyData"};

// Replaces the text of every <name>text</name> in place by what mask makes of it.
template <class TMask> void MaskElements(xstring& text, std::string_view name, TMask mask)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    size_t at = 0;
    // at moves past the replaced text and the close tag, so the masked text is never scanned
    // again; an open tag without a close tag ends the scan and leaves the rest of the text as it
    // was.
    while ((at = text.find(open, at)) != std::string::npos) {
        const size_t start = at + open.size();
        const size_t end = text.find(close, start);
        if (end == std::string::npos)
            return;
        const xstring masked = mask(xstring(text.substr(start, end - start)));
        text.replace(start, end - start, masked);
        at = start + masked.size() + close.size();
    }
}

} // namespace

xstring MaskId(const xstring& id)
{
    // Example: "123" becomes "***", and "123456" becomes "**3456".
    if (id.size() <= kShownCharacters)
        return xstring(std::string(id.size(), '*'));
    return xstring(std::string(id.size() - kShownCharacters, '*') + id.substr(id.size() - kShownCharacters));
}

xstring MaskCardData(const xstring& text)
{
    xstring masked = text;
    for (const std::string_view name : kIdElements)
        MaskElements(masked, name, [](const xstring& id) { return MaskId(id); });
    for (const std::string_view name : kKeyElements)
        MaskElements(masked, name, [](const xstring& key) { return key.empty() ? key : xstring("***"); });
    return masked;
}
