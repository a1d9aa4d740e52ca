// xstring text tools, number reading and printf helpers.
#include "generic/string/xstring.h"

#include "generic/string/decimal_digits.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <type_traits>

namespace {

template <typename Integer>
std::string DecimalText(Integer value)
{
    // Digits are written backwards from the end of a stack buffer, and only the used tail is
    // copied out.
    char digits[decimal_digits::kMaxLength];
    char* const end = digits + sizeof(digits);
    const char* begin = decimal_digits::Write(end, value);
    return std::string(begin, static_cast<size_t>(end - begin));
}

bool IsSkippedSpace(char ch)
{
    // Only these six character codes are skipped before a number; std::isspace is not used.
    switch (ch) {
    case 8: case 9: case 10: case 11: case 13: case 32:
        return true;
    default:
        return false;
    }
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Reads the number at text in the unsigned arithmetic U; negative values wrap.
template <typename U>
U ReadUnsigned(const char* text, const char** end)
{
    const char* p = text;
    while (IsSkippedSpace(*p))
        ++p;
    // Example with U = uint32_t: "  -5" reads 5 and returns 0u - 5 = 4294967291; too many digits
    // wrap modulo the width of U.
    bool negative = false;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        negative = true;
        ++p;
    } else if (!IsDigit(*p)) {
        // With no sign and no digit, the result is 0 and end points at the first character after
        // the skipped spaces.
        if (end)
            *end = p;
        return 0;
    }
    U value = 0;
    for (; IsDigit(*p); ++p)
        value = static_cast<U>(value * 10u + static_cast<U>(*p - '0'));
    if (end)
        *end = p;
    return negative ? static_cast<U>(0u - value) : value;
}

// Reads the digits of a boolean: true when some digit is not "0".
bool ReadBool(const char* text, const char** end)
{
    const char* p = text;
    while (IsSkippedSpace(*p))
        ++p;
    if (*p == '+' || *p == '-') {
        ++p;
    } else if (!IsDigit(*p)) {
        if (end)
            *end = p;
        return false;
    }
    bool value = false;
    // For example, "000" reads false while "007" and "-1" read true.
    for (; IsDigit(*p); ++p)
        value = value || *p != '0';
    if (end)
        *end = p;
    return value;
}

} // namespace

// --- construction ---

xstring::xstring(int value) : std::string(DecimalText(static_cast<int32_t>(value))) {}

xstring::xstring(long value) : std::string(DecimalText(static_cast<int32_t>(value))) {}

xstring::xstring(unsigned long value) : std::string(DecimalText(static_cast<uint32_t>(value))) {}

// --- string tools ---

void xstring::ToLower()
{
    for (char& ch : *this)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
}

void xstring::TrimLeft(char ch)
{
    const size_type first = find_first_not_of(ch);
    // A text made only of ch becomes empty.
    erase(0, first == npos ? size() : first);
}

void xstring::TrimRight(char ch)
{
    const size_type last = find_last_not_of(ch);
    erase(last == npos ? 0 : last + 1);
}

void xstring::Trim(char ch)
{
    TrimLeft(ch);
    TrimRight(ch);
}

void xstring::Replace(const char* search, const char* replacement, unsigned start)
{
    const std::string what(search);
    const std::string with(replacement);
    // An empty search text or a start past the end leaves the text unchanged.
    if (empty() || start > size() || what.size() > size() || what.empty())
        return;
    // Searching resumes after the inserted text, so a replacement containing the search text is
    // not matched again: replacing "a" with "aa" in "aa" gives "aaaa".
    for (size_type pos = find(what, start); pos != npos; pos = find(what, pos + with.size()))
        replace(pos, what.size(), with);
}

int xstring::FindChar(char ch, unsigned start, unsigned count) const
{
    if (empty() || start > size())
        return -1;
    size_type stop = size();
    // A count of 0 or 0xFFFFFFFF, or one that runs past the end, searches to the end.
    if (count != 0 && count != 0xFFFFFFFFu && static_cast<size_type>(start) + count <= size())
        stop = static_cast<size_type>(start) + count;
    for (size_type i = start; i < stop; ++i)
        if ((*this)[i] == ch)
            return static_cast<int>(i);
    return -1;
}

xstring xstring::Mid(unsigned start, unsigned count) const
{
    if (start >= size())
        return xstring();
    // A count of 0 takes the rest of the text.
    return xstring(count == 0 ? substr(start) : substr(start, count));
}

xstring xstring::After(const std::string& separator) const
{
    if (separator.empty())
        return xstring();
    const size_type pos = find(separator);
    if (pos == npos)
        return xstring();
    return xstring(substr(pos + separator.size()));
}

xstring xstring::CutTail(const char* separator)
{
    // Keeps the text before the first separator; a copy of the result is returned.
    const size_type pos = find(separator);
    if (pos != npos)
        erase(pos);
    return *this;
}

xstring xstring::CutHead(const char* separator)
{
    *this = After(separator);
    return *this;
}

void xstring::Delete(unsigned position, unsigned count)
{
    if (count == 0 || position >= size())
        return;
    erase(position, count);
}

std::vector<xstring> xstring::Split(const std::string& separator) const
{
    std::vector<xstring> pieces;
    if (separator.empty())
        return pieces;
    try {
        size_type p = 0;
        while (p < size()) {
            const size_type hit = find(separator, p);
            const size_type stop = hit == npos ? size() : hit;
            // Empty pieces are dropped, so "a,,b," split on "," gives "a" and "b".
            if (stop > p)
                pieces.emplace_back(substr(p, stop - p));
            if (hit == npos)
                break;
            p = hit + separator.size();
        }
    } catch (const std::exception& e) {
        // On an exception the pieces collected so far are returned.
        std::cerr << "exception: " << e.what() << std::endl;
    }
    return pieces;
}

std::vector<xstring> xstring::SplitEscaped(char separator, char escape) const
{
    std::vector<xstring> pieces;
    if (separator == '\0' || escape == '\0' || empty())
        return pieces;
    // q is where the current piece starts and r is where the next escape search starts; only an
    // escape followed by the separator splits the text, so with separator ',' and escape '\',
    // "a\,b" gives "a" and "b".
    size_type q = 0;
    size_type r = 0;
    for (;;) {
        const size_type i = find(escape, r);
        if (i == npos || i + 1 == size()) {
            // A trailing single escape ends the text like any other end: the pending piece is kept.
            if (q < size())
                pieces.emplace_back(substr(q));
            break;
        }
        const char next = (*this)[i + 1];
        if (next == separator) {
            pieces.emplace_back(substr(q, i - q));
            // The piece excludes both the escape and the separator.
            q = i + 2;
            r = i + 1;
        } else if (next == escape) {
            // A doubled escape is skipped as a pair, so its second half cannot escape the
            // character after it.
            r = i + 2;
            if (r >= size()) {
                pieces.emplace_back(substr(q));
                break;
            }
        } else {
            r = i + 1;
        }
    }
    // Each doubled escape left in a piece collapses to one escape.
    const char pair[] = {escape, escape, '\0'};
    const char single[] = {escape, '\0'};
    for (xstring& piece : pieces)
        piece.Replace(pair, single, 0);
    return pieces;
}

xstring xstring::GetParameter(const std::string& key, const char* separator) const
{
    // Takes the first piece that contains the key anywhere and removes every occurrence of the key
    // from it; "a=1;b=2" with key "b=" and separator ";" gives "2".
    for (xstring& piece : Split(separator)) {
        if (piece.find(key) != npos) {
            piece.Replace(key.c_str(), "", 0);
            return piece;
        }
    }
    return xstring();
}

xstring xstring::GetParameter(const std::string& key, const char* suffix, const char* separator) const
{
    return GetParameter(key + suffix, separator);
}

template <typename T>
T xstring::ToNumber(const char** end) const
{
    // Only long long is read in 64 bits; other signed types go through int32_t and unsigned types
    // through uint32_t, so "-1" read as unsigned int gives 4294967295.
    if constexpr (std::is_same_v<T, bool>) {
        return ReadBool(c_str(), end);
    } else if constexpr (std::is_same_v<T, long long>) {
        return static_cast<T>(ReadUnsigned<uint64_t>(c_str(), end));
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(static_cast<int32_t>(ReadUnsigned<uint32_t>(c_str(), end)));
    } else {
        return static_cast<T>(ReadUnsigned<uint32_t>(c_str(), end));
    }
}

// Only these instantiations exist, so ToNumber links for these six types alone.
template bool xstring::ToNumber<bool>(const char**) const;
template int xstring::ToNumber<int>(const char**) const;
template unsigned int xstring::ToNumber<unsigned int>(const char**) const;
template long xstring::ToNumber<long>(const char**) const;
template unsigned long xstring::ToNumber<unsigned long>(const char**) const;
template long long xstring::ToNumber<long long>(const char**) const;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void xstring::FormatFloat(const std::string& format, float value, int size)
{
    const double wide = value;
    // The scratch buffer holds at least size characters and never cuts the text.
    const int needed = std::snprintf(nullptr, 0, format.c_str(), wide);
    if (needed < 0)
        return;
    // The buffer holds at least size characters and always has room for the whole text and its
    // NUL.
    std::string buffer(static_cast<size_t>(std::max(size, needed + 1)), '\0');
    std::snprintf(buffer.data(), buffer.size(), format.c_str(), wide);
    assign(buffer.c_str(), static_cast<size_t>(needed));
}
#pragma GCC diagnostic pop

xstring xstring::SqlQuote() const
{
    xstring quoted;
    quoted.reserve(size());
    for (const char ch : *this) {
        quoted += ch;
        // Each single quote is doubled, so "it's" becomes "it''s".
        if (ch == '\'')
            quoted += '\'';
    }
    return quoted;
}

// --- free functions ---

int CompareNoCase(const char* a, const char* b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (std::toupper(x) != std::toupper(y))
            return x - y;
        if (x == 0)
            break; // both texts end here
    }
    return 0;
}

int AppendFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int appended = AppendFormatV(out, format, args);
    va_end(args);
    return appended;
}

int AppendFormatV(std::string& out, const char* format, va_list args)
{
    constexpr size_t step = 1024;
    size_t n = step;
    for (;;) {
        std::string buffer(n, '\0');
        va_list attempt;
        // Each attempt consumes a va_list, so it works on a copy and args stays usable for the
        // next try.
        va_copy(attempt, args);
        const int written = std::vsnprintf(buffer.data(), n, format, attempt);
        va_end(attempt);
        if (written < 0)
            return 0; // encoding error: nothing appended
        if (static_cast<size_t>(written) < n) {
            out.append(buffer.data(), static_cast<size_t>(written));
            return written;
        }
        // Grow in steps of 1024 to the first size that holds the text and its NUL.
        n = (static_cast<size_t>(written) / step + 1) * step;
    }
}
