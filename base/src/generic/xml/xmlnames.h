#pragma once
// XML names: rapidxml takes any run of characters up to a blank, "/", ">" or "?" as an element
// name, so a text such as <\!/> parses. Such a document is not XML and is refused.
#include <string_view>

#include "generic/xml/rapidxml_config.h"

// A name after the XML rules: a letter, "_", ":" or a non-ASCII character first, then also
// digits, "-" and "."; non-ASCII bytes (UTF-8) are taken as name characters.
bool IsXmlName(std::string_view name);

// True when every element and attribute below node has a valid XML name.
bool XmlNamesValid(const rapidxml::xml_node<char>& node);
