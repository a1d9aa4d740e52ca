#include "generic/xml/xmlnames.h"

#include "generic/xml/xmlwalk.h"

namespace {

bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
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
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name.front())))
        return false;
    for (const char c : name.substr(1))
        if (!IsNameChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool XmlNamesValid(const rapidxml::xml_node<char>& node)
{
    return EveryNodeBelow(node, [](const rapidxml::xml_node<char>& child) { return child.type() != rapidxml::node_element || ElementValid(child); });
}
