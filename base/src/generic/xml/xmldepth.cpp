#include "generic/xml/xmldepth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Character classes of rapidxml's lookup tables.
enum : uint8_t { kWhitespace = 1, kNodeName = 2, kAttributeName = 4 };

constexpr auto kClasses = [] {
    struct Table {
        uint8_t flags[256] = {};
    } table;
    for (int c = 0; c < 256; ++c) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool node = c != '\0' && !space && c != '/' && c != '>' && c != '?';
        const bool attribute = node && c != '<' && c != '=' && c != '!';
        table.flags[c] = static_cast<uint8_t>((space ? kWhitespace : 0) | (node ? kNodeName : 0) |
                                              (attribute ? kAttributeName : 0));
    }
    return table;
}();

bool Is(char c, uint8_t kind)
{
    return (kClasses.flags[static_cast<unsigned char>(c)] & kind) != 0;
}

bool IsWhitespace(char c)
{
    return Is(c, kWhitespace);
}

bool IsNodeNameChar(char c)
{
    return Is(c, kNodeName);
}

bool IsAttributeNameChar(char c)
{
    return Is(c, kAttributeName);
}

void SkipWhitespace(const char*& p)
{
    while (IsWhitespace(*p))
        ++p;
}

// Moves p behind the next occurrence of end; false when the text ends first.
bool SkipPast(const char*& p, const char* end)
{
    const char* found = std::strstr(p, end);
    if (!found)
        return false;
    p = found + std::strlen(end);
    return true;
}

bool SkipDoctype(const char*& p)
{
    while (*p != '>') {
        if (*p == '\0')
            return false;
        if (*p == '[') {
            ++p;
            int depth = 1;
            while (depth > 0) {
                if (*p == '\0')
                    return false;
                if (*p == '[')
                    ++depth;
                else if (*p == ']')
                    --depth;
                ++p;
            }
        } else {
            ++p;
        }
    }
    ++p;
    return true;
}

// p stands after "<!"; false on an error that ends rapidxml's parse.
bool SkipBang(const char*& p)
{
    if (std::strncmp(p, "--", 2) == 0) {
        p += 2;
        return SkipPast(p, "-->");
    }
    if (std::strncmp(p, "[CDATA[", 7) == 0) {
        p += 7;
        return SkipPast(p, "]]>");
    }
    if (std::strncmp(p, "DOCTYPE", 7) == 0 && IsWhitespace(p[7])) {
        p += 8;
        return SkipDoctype(p);
    }
    while (*p != '>') {
        if (*p == '\0')
            return false;
        ++p;
    }
    ++p;
    return true;
}

// p stands on the first character of an element name. Returns 1 for an opening tag,
// 0 for an empty-element tag, -1 on an error. Adds the element and its attributes to nodes.
int SkipStartTag(const char*& p, size_t& nodes)
{
    ++nodes;
    const char* name = p;
    while (IsNodeNameChar(*p))
        ++p;
    if (p == name)
        return -1;
    SkipWhitespace(p);
    while (IsAttributeNameChar(*p)) {
        ++nodes;
        while (IsAttributeNameChar(*p))
            ++p;
        SkipWhitespace(p);
        if (*p != '=')
            return -1;
        ++p;
        SkipWhitespace(p);
        const char quote = *p;
        if (quote != '\'' && quote != '"')
            return -1;
        p = std::strchr(p + 1, quote);
        if (!p)
            return -1;
        ++p;
        SkipWhitespace(p);
    }
    if (*p == '>') {
        ++p;
        return 1;
    }
    if (p[0] == '/' && p[1] == '>') {
        p += 2;
        return 0;
    }
    return -1;
}

// p stands after "</"; false on an error.
bool SkipEndTag(const char*& p)
{
    while (IsNodeNameChar(*p))
        ++p;
    SkipWhitespace(p);
    if (*p != '>')
        return false;
    ++p;
    return true;
}

// Occurrences of c in text, counted in blocks until there are limit or more.
size_t CountUpTo(const std::string& text, char c, size_t limit)
{
    constexpr size_t kBlock = 256;
    size_t count = 0;
    for (size_t start = 0; start < text.size() && count < limit; start += kBlock) {
        const size_t end = std::min(text.size(), start + kBlock);
        for (size_t i = start; i < end; ++i)
            count += text[i] == c;
    }
    return count;
}

} // namespace

bool XmlDepthWithin(const char* text, size_t limit)
{
    return XmlShapeWithin(text, limit, SIZE_MAX);
}

bool XmlShapeWithin(const char* text, size_t depthLimit, size_t nodeLimit)
{
    if (!text)
        return true;
    const char* p = text;
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    size_t depth = 0;
    size_t nodes = 0;
    // Any error below is one where rapidxml stops too, so nothing after it is nested deeper.
    while (*p) {
        if (*p++ != '<')
            continue;
        if (*p == '/') {
            if (depth == 0)
                return true;
            ++p;
            if (!SkipEndTag(p))
                return true;
            --depth;
        } else if (*p == '?') {
            ++p;
            if (!SkipPast(p, "?>"))
                return true;
        } else if (*p == '!') {
            ++p;
            if (!SkipBang(p))
                return true;
        } else {
            const int kind = SkipStartTag(p, nodes);
            if (nodes > nodeLimit)
                return false;
            if (kind < 0)
                return true;
            if (kind == 1 && ++depth > depthLimit)
                return false;
        }
    }
    return true;
}

bool XmlTextShapeWithin(const std::string& text)
{
    // Every element and attribute takes three characters or more of the text but for the
    // last one or two the scan counts, and every level of nesting takes a '<'.
    const bool fewNodes = text.size() / 3 + 2 <= XmlMaxNodes;
    if (fewNodes && CountUpTo(text, '<', XmlMaxDepth + 1) <= XmlMaxDepth)
        return true;
    return XmlShapeWithin(text.c_str(), XmlMaxDepth, fewNodes ? SIZE_MAX : XmlMaxNodes);
}
