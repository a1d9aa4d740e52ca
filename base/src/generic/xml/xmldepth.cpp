#include "generic/xml/xmldepth.h"

#include <cstdint>
#include <cstring>

#include "generic/xml/xmlnames.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsAttributeNameChar(char c)
{
    return (XmlNameClass(c) & kRapidxmlAttributeName) != 0;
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

// The next '<' from p on, or null at the text's end or its first zero byte; end is the end
// of the text. The next tag is mostly near: the first bytes are looked at one by one.
const char* NextTagStart(const char* p, const char* end)
{
    for (int i = 0; i < 8 && p < end; ++i, ++p) {
        if (*p == '<')
            return p;
        if (*p == '\0')
            return nullptr;
    }
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<');
    const __m128i zero = _mm_setzero_si128();
    for (; p + 16 <= end; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, open), _mm_cmpeq_epi8(block, zero)));
        if (mask != 0) {
            p += __builtin_ctz(static_cast<unsigned>(mask));
            return *p == '<' ? p : nullptr;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p == '<')
            return p;
        if (*p == '\0')
            return nullptr;
    }
    return nullptr;
}

// p stands on the first character of an element name. Returns 1 for an opening tag,
// 0 for an empty-element tag, -1 on an error. Adds the element and its attributes to nodes;
// clears namesValid when a name is not an XML name.
int SkipStartTag(const char*& p, size_t& nodes, bool& namesValid)
{
    ++nodes;
    const char* name = p;
    if (!SkipXmlName(p, kRapidxmlElementName))
        namesValid = false;
    if (p == name)
        return -1;
    SkipWhitespace(p);
    while (IsAttributeNameChar(*p)) {
        ++nodes;
        if (!SkipXmlName(p, kRapidxmlAttributeName))
            namesValid = false;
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
    SkipXmlName(p, kRapidxmlElementName);
    SkipWhitespace(p);
    if (*p != '>')
        return false;
    ++p;
    return true;
}

// XmlCheckShape over the length bytes at text, which end with a zero byte at text[length].
XmlTextCheck CheckShape(const char* text, size_t length, size_t depthLimit, size_t nodeLimit)
{
    XmlTextCheck check;
    const char* const end = text + length;
    const char* p = text;
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    size_t depth = 0;
    size_t nodes = 0;
    // Any error below is one where rapidxml stops too, so nothing after it is nested deeper
    // and no element after it is made.
    while ((p = NextTagStart(p, end)) != nullptr) {
        ++p;
        if (*p == '/') {
            if (depth == 0)
                return check;
            ++p;
            if (!SkipEndTag(p))
                return check;
            --depth;
        } else if (*p == '?') {
            ++p;
            if (!SkipPast(p, "?>"))
                return check;
        } else if (*p == '!') {
            ++p;
            if (!SkipBang(p))
                return check;
        } else {
            const int kind = SkipStartTag(p, nodes, check.namesValid);
            if (nodes > nodeLimit || (kind == 1 && ++depth > depthLimit)) {
                check.within = false;
                return check;
            }
            if (kind < 0)
                return check;
        }
    }
    return check;
}

} // namespace

bool XmlDepthWithin(const char* text, size_t limit)
{
    return XmlShapeWithin(text, limit, SIZE_MAX);
}

XmlTextCheck XmlCheckShape(const char* text, size_t depthLimit, size_t nodeLimit)
{
    return text ? CheckShape(text, std::strlen(text), depthLimit, nodeLimit) : XmlTextCheck{};
}

bool XmlShapeWithin(const char* text, size_t depthLimit, size_t nodeLimit)
{
    return XmlCheckShape(text, depthLimit, nodeLimit).within;
}
