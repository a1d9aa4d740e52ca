/*
 * ElementName writes each byte that cannot stand at its position in a name, and each "_" followed
 * by "x", as "_x00HH_". KeyOf scans a name for such tokens and turns each back into its byte,
 * copying everything else. Because every literal "_x" of a key is written as a token, any "_x" in
 * a name starts one, and the round trip holds. For example, "#A" becomes "_x0023_A" and reads back
 * as "#A".
 */
#include "project/automate/flag_names.h"

#include "generic/xml/xmlnames.h"

namespace {

constexpr size_t TokenLength = 7; // "_x" four digits "_"
constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsStartByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameByte(unsigned char c)
{
    return IsStartByte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool KeptAt(std::string_view key, size_t at)
{
    const auto c = static_cast<unsigned char>(key[at]);
    // The "_" is written as a token so that the "x" after it stays literal: "_x" becomes
    // "_x005F_x", which KeyOf turns back into "_x".
    if (c == '_' && at + 1 < key.size() && key[at + 1] == 'x')
        return false;
    return at == 0 ? IsStartByte(c) : IsNameByte(c);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte of a "_xHHHH_" token at name[at], or -1 when none starts there.
int TokenByte(std::string_view name, size_t at)
{
    // The length is checked first, so the fixed offsets never read past the end.
    if (name.size() - at < TokenLength || name[at] != '_' || name[at + 1] != 'x' || name[at + 6] != '_')
        return -1;
    int value = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = HexValue(name[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    // Values above 0xFF are refused because ElementName only ever writes one byte per token.
    return value <= 0xFF ? value : -1;
}

} // namespace

namespace flag_names {

std::string ElementName(std::string_view key)
{
    if (IsXmlName(key) && key.find("_x") == std::string_view::npos)
        return std::string(key);
    std::string name;
    for (size_t at = 0; at < key.size(); ++at) {
        if (KeptAt(key, at)) {
            name += key[at];
            continue;
        }
        const auto c = static_cast<unsigned char>(key[at]);
        name += "_x00";
        name += HexDigits[c >> 4];
        name += HexDigits[c & 0x0F];
        name += '_';
    }
    return name;
}

std::string KeyOf(std::string_view name)
{
    if (name.find("_x") == std::string_view::npos)
        return std::string(name);
    std::string key;
    for (size_t at = 0; at < name.size();) {
        const int byte = TokenByte(name, at);
        // Text that is not a whole valid token, such as "_x12_", is copied byte by byte.
        if (byte < 0) {
            key += name[at++];
            continue;
        }
        key += static_cast<char>(byte);
        at += TokenLength;
    }
    return key;
}

} // namespace flag_names
