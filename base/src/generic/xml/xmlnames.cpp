#include "generic/xml/xmlnames.h"

#include <cstdint>

#include "generic/xml/xmlwalk.h"

namespace {

enum : uint8_t { kNameStart = 1, kNameChar = 2 };

constexpr auto kNameClasses = [] {
    struct Table {
        uint8_t flags[256] = {};
    } table;
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        table.flags[c] = static_cast<uint8_t>((start ? kNameStart : 0) | (inner ? kNameChar : 0));
    }
    return table;
}();

bool HasClass(char c, uint8_t kind)
{
    return (kNameClasses.flags[static_cast<unsigned char>(c)] & kind) != 0;
}

bool ElementValid(const rapidxml::xml_node<char>& element)
{
    if (!IsXmlName({element.name(), element.name_size()}))
        return false;
    for (const auto* attribute = element.first_attribute(); attribute; attribute = attribute->next_attribute())
        if (!IsXmlName({attribute->name(), attribute->name_size()}))
            return false;
    return true;
}

} // namespace

bool IsXmlName(std::string_view name)
{
    if (name.empty() || !HasClass(name.front(), kNameStart))
        return false;
    // Without a branch per byte: the bit stays only when every byte has it.
    unsigned common = kNameChar;
    for (size_t i = 1; i < name.size(); ++i)
        common &= kNameClasses.flags[static_cast<unsigned char>(name[i])];
    return common != 0;
}

bool XmlNamesValid(const rapidxml::xml_node<char>& node)
{
    return EveryNodeBelow(node, [](const rapidxml::xml_node<char>& child) { return child.type() != rapidxml::node_element || ElementValid(child); });
}
