/*
 * Finds and replaces control bytes that XML cannot carry. The strict check walks every node below
 * a root without recursion and tests each element text and attribute value; names are not tested
 * here. The printing helper copies a text and turns each such byte into '?'.
 */
#include "generic/xml/xmlchars.h"

#include "generic/xml/xmlwalk.h"

#include <algorithm>

namespace {

bool TextValid(const char* text, size_t size)
{
    return std::none_of(text, text + size, [](char c) { return IsXmlForbiddenByte(static_cast<unsigned char>(c)); });
}

bool NodeTextsValid(const rapidxml::xml_node<char>& node)
{
    if (!TextValid(node.value(), node.value_size()))
        return false;
    for (const auto* attribute = node.first_attribute(); attribute; attribute = attribute->next_attribute())
        if (!TextValid(attribute->value(), attribute->value_size()))
            return false;
    return true;
}

} // namespace

bool IsXmlForbiddenByte(unsigned char byte)
{
    // 0x09 passes and 0x00 or 0x1F fail; 0x7F and every byte from 0x80 up (UTF-8) pass, since only
    // bytes below 0x20 count.
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

bool XmlTextsValid(const rapidxml::xml_node<char>& node)
{
    return EveryNodeBelow(node, [](const rapidxml::xml_node<char>& child) { return NodeTextsValid(child); });
}

std::string XmlPrintableText(std::string_view text)
{
    std::string printable(text);
    std::replace_if(printable.begin(), printable.end(),
                    [](char c) { return IsXmlForbiddenByte(static_cast<unsigned char>(c)); }, '?');
    return printable;
}
