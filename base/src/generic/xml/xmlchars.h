#pragma once
// XML characters: rapidxml turns a character reference such as &#0; or &#3; into its byte, and
// a text may hold such bytes raw. XML has no such characters: a strict document holding them is
// refused, and a writer replaces them.
#include <string>
#include <string_view>

#include "generic/xml/rapidxml_config.h"

// A byte that XML cannot carry in a text: a control character other than tab, line feed and
// carriage return.
bool IsXmlForbiddenByte(unsigned char byte);

// True when no element text or attribute value below node holds such a byte.
bool XmlTextsValid(const rapidxml::xml_node<char>& node);

// The text with every such byte replaced by '?'.
std::string XmlPrintableText(std::string_view text);
