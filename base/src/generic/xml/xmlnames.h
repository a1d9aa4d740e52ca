#pragma once
// XML names: rapidxml takes any run of characters up to a blank, "/", ">" or "?" as an element
// name, so a text such as <\!/> parses. Such a document is not XML and is refused.
#include <cstdint>
#include <string_view>

// Character classes of names: the first character of an XML name and its others, and the
// characters rapidxml takes into an element name and into an attribute name.
enum : uint8_t { kXmlNameStart = 1, kXmlNameChar = 2, kRapidxmlElementName = 4, kRapidxmlAttributeName = 8 };

struct XmlNameClasses {
    uint8_t flags[256] = {};
};

inline constexpr XmlNameClasses kXmlNameClasses = [] {
    XmlNameClasses table;
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool element = c != '\0' && !space && c != '/' && c != '>' && c != '?';
        const bool attribute = element && c != '<' && c != '=' && c != '!';
        table.flags[c] = static_cast<uint8_t>((start ? kXmlNameStart : 0) | (inner ? kXmlNameChar : 0) |
                                              (element ? kRapidxmlElementName : 0) |
                                              (attribute ? kRapidxmlAttributeName : 0));
    }
    return table;
}();

inline uint8_t XmlNameClass(char c)
{
    return kXmlNameClasses.flags[static_cast<unsigned char>(c)];
}

// Moves p over the run of characters of class kind (rapidxml's element or attribute name);
// true when the run is an XML name.
template <typename Char>
inline bool SkipXmlName(Char*& p, uint8_t kind)
{
    Char* const name = p;
    // Without a branch per character: the bit stays only when every character has it.
    unsigned common = kXmlNameChar;
    for (uint8_t flags = XmlNameClass(*p); (flags & kind) != 0; flags = XmlNameClass(*++p))
        common &= flags;
    return (XmlNameClass(*name) & kXmlNameStart) != 0 && common != 0;
}

// A name after the XML rules: a letter, "_", ":" or a non-ASCII character first, then also
// digits, "-" and "."; non-ASCII bytes (UTF-8) are taken as name characters.
bool IsXmlName(std::string_view name);
