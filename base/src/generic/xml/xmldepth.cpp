#include "generic/xml/xmldepth.h"

#include <cstdint>
#include <cstring>

namespace {

// Character classes of rapidxml's lookup tables.
bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNodeNameChar(char c)
{
    return c != '\0' && !IsWhitespace(c) && c != '/' && c != '>' && c != '?';
}

bool IsAttributeNameChar(char c)
{
    return IsNodeNameChar(c) && c != '<' && c != '=' && c != '!';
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
        ++p;
        while (*p != quote) {
            if (*p == '\0')
                return -1;
            ++p;
        }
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
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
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
