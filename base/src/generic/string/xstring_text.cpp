// Smaller text tools of xstring: number reading, hexadecimal, random text, searching,
// wildcard and regular-expression matching.
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "generic/exception/myexception.h"
#include "generic/string/utf8.h"
#include "generic/string/xstring.h"
#include "platform/regex.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kRandomAlphabetSize = sizeof(kRandomAlphabet) - 1;

// Fills the buffer from the operating system's cryptographic random source.
void RandomBytes(unsigned char* buffer, size_t length)
{
    // getrandom may return fewer bytes than asked, so the loop advances through the buffer until
    // it is full. An interrupted call is retried, and any other failure throws through XTHROW.
    while (length > 0) {
        const ssize_t got = getrandom(buffer, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            XTHROW("getrandom failed");
        }
        buffer += got;
        length -= static_cast<size_t>(got);
    }
}

void AppendHexByte(std::string& out, unsigned char byte)
{
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
}

} // namespace

// Reads digits up to the first character that is not a digit in base; no sign or whitespace is
// accepted. Base 0 means 10, or 16 when the text starts with "x" or "X", so a leading "0x" reads
// as 0. The value wraps in 32 bits and is returned as signed, so "xFFFFFFFF" gives -1.
int xstring::ParseInt(const char* text, int base)
{
    if (text == nullptr)
        return 0;
    if (base == 0) {
        base = 10;
        if (*text == 'x' || *text == 'X') {
            base = 16;
            ++text;
        }
    }
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        const int ch = static_cast<unsigned char>(*text);
        int digit = ch - '0';
        // Uppercase letters map to 10 and up. A lowercase letter first lands 32 too high and is
        // brought down by the next step, so 'f' gives 47 and then 15.
        if (digit > 16)
            digit = ch - 'A' + 10;
        if (digit >= base)
            digit -= 32;
        if (digit < 0 || digit >= base)
            break;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

// Turns the hex number after the first "x" into decimal text. For example, " 0X1F " is trimmed,
// lowercased to "0x1f" and cut to "x1f", which ParseInt reads in base 16, giving "31". Text
// without an "x" is only trimmed and lowercased.
void xstring::HexToDecimal()
{
    if (empty())
        return;
    Trim(' ');
    ToLower();
    const size_t x = find('x');
    if (x == npos)
        return;
    erase(0, x);
    *this = std::to_string(ParseInt(c_str(), 0));
}

// The text, read as a 64-bit number, is printed in uppercase hex after "0x" and padded with zeros
// to width digits, so 255 with width 4 gives "0x00FF". A negative value shows its 64-bit two's
// complement.
xstring xstring::ToHex(uint16_t width) const
{
    const auto value = static_cast<unsigned long long>(ToNumber<long long>());
    char digits[24];
    const int length = std::snprintf(digits, sizeof(digits), "%llX", value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(digits))
        return {};
    std::string out("0x");
    if (width > length)
        out.append(width - static_cast<size_t>(length), '0');
    out.append(digits, static_cast<size_t>(length));
    return xstring(std::move(out));
}

void xstring::RandomText(uint16_t count)
{
    // Bytes at or above the largest multiple of the alphabet size are drawn again,
    // so that every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kRandomAlphabetSize;
    // count characters are appended to the existing text. A 64-byte batch may yield fewer than
    // needed, so batches are drawn until count reaches 0.
    reserve(size() + count);
    unsigned char buffer[64];
    while (count > 0) {
        RandomBytes(buffer, sizeof(buffer));
        for (const unsigned char byte : buffer) {
            if (count == 0)
                break;
            if (byte >= kLimit)
                continue;
            push_back(kRandomAlphabet[byte % kRandomAlphabetSize]);
            --count;
        }
    }
}

int xstring::FindText(const char* text, const char* pattern)
{
    // Null or empty text never matches, not even an empty pattern; a null pattern counts as empty
    // and so matches at 0.
    if (text == nullptr || *text == '\0')
        return -1;
    const char* hit = std::strstr(text, pattern != nullptr ? pattern : "");
    return hit != nullptr ? static_cast<int>(hit - text) : -1;
}

bool xstring::RegexMatch(const xstring& pattern, int flags) const
{
    // An empty pattern matches only empty text.
    if (pattern.empty())
        return empty();
    return platform::TRegex(pattern, flags).Search(*this);
}

xstring xstring::RegexFind(const xstring& pattern, int flags) const
{
    // Empty text or an empty pattern returns the text itself, while no match returns an empty
    // string.
    if (empty() || pattern.empty())
        return *this;
    size_t start = 0;
    size_t end = 0;
    if (!platform::TRegex(pattern, flags).Find(*this, 0, start, end))
        return {};
    return substr(start, end - start);
}

std::vector<xstring> xstring::RegexFindAll(const xstring& pattern, int flags) const
{
    std::vector<xstring> matches;
    if (empty() || pattern.empty())
        return matches;
    const platform::TRegex regex(pattern, flags);
    size_t offset = 0;
    size_t start = 0;
    size_t end = 0;
    // After an empty match at the end, offset can pass size(), which ends the loop.
    while (offset <= size() && regex.Find(*this, offset, start, end)) {
        matches.emplace_back(substr(start, end - start));
        // After an empty match go on one byte further, else the search would stand still.
        offset = end > start ? end : end + 1;
    }
    return matches;
}

xstring xstring::BytesToHex(unsigned count) const
{
    // A count of 0 or beyond the length means the whole text. Each byte becomes two uppercase
    // digits, so "A\n" gives "410A".
    const size_t length = (count == 0 || count > size()) ? size() : count;
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i)
        AppendHexByte(out, static_cast<unsigned char>((*this)[i]));
    return xstring(std::move(out));
}

xstring xstring::UrlEncode() const
{
    std::string out;
    out.reserve(size());
    for (const char ch : *this) {
        const auto byte = static_cast<unsigned char>(ch);
        // The 0x80 check keeps locale-dependent high letters out. Every other byte becomes %XX, so
        // a space gives %20 and a UTF-8 é gives %C3%A9.
        if (std::isalnum(byte) && byte < 0x80) {
            out += ch;
        } else if (ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            AppendHexByte(out, byte);
        }
    }
    return xstring(std::move(out));
}

void xstring::TruncateUtf8(unsigned length)
{
    // A length above the current size leaves the text unchanged.
    if (length > size())
        return;
    resize(length);
    if (empty() || static_cast<unsigned char>(back()) < 0x80)
        return;
    // After the cut, the last 6 bytes are scanned for a lead byte whose sequence reaches past the
    // new end, and the text is cut before that byte. For example, C3 A9 cut to 1 byte leaves the
    // text empty.
    const size_t from = size() > 6 ? size() - 6 : 0;
    for (size_t i = from; i < size(); ++i) {
        const size_t n = utf8::SequenceLength(static_cast<unsigned char>((*this)[i]));
        if (n >= 2 && i + n > size()) {
            resize(i);
            return;
        }
    }
}

// Matching ignores case; "?" matches any one character and "*" any run. A star first tries to
// match nothing, then uses one text character at a time, through recursion. When the text runs
// out, only a remaining pattern of exactly "*" still matches.
bool xstring::WildcardMatch(const char* text, const char* pattern)
{
    if (text == nullptr)
        text = "";
    if (pattern == nullptr)
        pattern = "";
    while (*pattern != '\0') {
        if (*text == '\0')
            return std::strcmp(pattern, "*") == 0;
        if (*pattern == '*') {
            if (WildcardMatch(text, pattern + 1))
                return true;
            ++text;
            continue;
        }
        if (*pattern != '?' &&
            std::toupper(static_cast<unsigned char>(*pattern)) != std::toupper(static_cast<unsigned char>(*text)))
            return false;
        ++pattern;
        ++text;
    }
    return *text == '\0';
}
