#include "generic/xml/xmldepth.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Character classes of rapidxml's lookup tables, and of XML names (a name's first character
// and the others).
enum : uint8_t { kWhitespace = 1, kNodeName = 2, kAttributeName = 4, kXmlNameStart = 8, kXmlNameChar = 16 };

constexpr auto kClasses = [] {
    struct Table {
        uint8_t flags[256] = {};
    } table;
    for (int c = 0; c < 256; ++c) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool node = c != '\0' && !space && c != '/' && c != '>' && c != '?';
        const bool attribute = node && c != '<' && c != '=' && c != '!';
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        table.flags[c] = static_cast<uint8_t>((space ? kWhitespace : 0) | (node ? kNodeName : 0) |
                                              (attribute ? kAttributeName : 0) | (start ? kXmlNameStart : 0) |
                                              (inner ? kXmlNameChar : 0));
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

uint8_t ClassOf(char c)
{
    return kClasses.flags[static_cast<unsigned char>(c)];
}

// Moves p over a name of the given rapidxml class; false when the name is not an XML name.
bool SkipName(const char*& p, uint8_t kind)
{
    const char* name = p;
    // Without a branch per character: the bit stays only when every character has it.
    unsigned common = kXmlNameChar;
    for (uint8_t flags = ClassOf(*p); (flags & kind) != 0; flags = ClassOf(*++p))
        common &= flags;
    return (ClassOf(*name) & kXmlNameStart) != 0 && common != 0;
}

// p stands on the first character of an element name. Returns 1 for an opening tag,
// 0 for an empty-element tag, -1 on an error. Adds the element and its attributes to nodes;
// clears namesValid when a name is not an XML name.
int SkipStartTag(const char*& p, size_t& nodes, bool& namesValid)
{
    ++nodes;
    const char* name = p;
    if (!SkipName(p, kNodeName))
        namesValid = false;
    if (p == name)
        return -1;
    SkipWhitespace(p);
    while (IsAttributeNameChar(*p)) {
        ++nodes;
        if (!SkipName(p, kAttributeName))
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
    SkipName(p, kNodeName);
    SkipWhitespace(p);
    if (*p != '>')
        return false;
    ++p;
    return true;
}

// Occurrences of c in text, counted in blocks until there are limit or more.
size_t CountUpTo(const std::string& text, char c, size_t limit)
{
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // 64 bytes a step: each byte lane counts its matches (at most 4), summed per step.
    const __m128i wanted = _mm_set1_epi8(c);
    for (; i + 64 <= text.size() && count < limit; i += 64) {
        __m128i lanes = _mm_setzero_si128();
        for (size_t k = 0; k < 64; k += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + k));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, wanted));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < text.size() && count < limit; ++i)
        count += text[i] == c;
    return count;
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

XmlTextCheck XmlCheckText(const std::string& text)
{
    // Every element and attribute takes three characters or more of the text but for the
    // last one or two the scan counts, and every level of nesting takes a '<'.
    const bool fewNodes = text.size() / 3 + 2 <= XmlMaxNodes;
    if (fewNodes && CountUpTo(text, '<', XmlMaxDepth + 1) <= XmlMaxDepth)
        return {true, false, true};
    XmlTextCheck check = CheckShape(text.c_str(), text.size(), XmlMaxDepth, fewNodes ? SIZE_MAX : XmlMaxNodes);
    check.namesChecked = true;
    return check;
}

bool XmlTextShapeWithin(const std::string& text)
{
    return XmlCheckText(text).within;
}
