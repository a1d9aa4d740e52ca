#include "generic/xml/xmlnames.h"

bool IsXmlName(std::string_view name)
{
    if (name.empty() || (XmlNameClass(name.front()) & kXmlNameStart) == 0)
        return false;
    // Without a branch per byte: the bit stays only when every byte has it.
    unsigned common = kXmlNameChar;
    for (const char c : name.substr(1))
        common &= XmlNameClass(c);
    return common != 0;
}
