#pragma once
// xstring: the system's byte string with its text tools.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

class xstring : public std::string {
public:
    xstring() = default;
    xstring(const char* text) : std::string(text) {}
    xstring(const char* text, size_t length) : std::string(text, length) {}
    xstring(const std::string& text) : std::string(text) {}
    xstring(std::string&& text) : std::string(std::move(text)) {}
    xstring(const xstring&) = default;
    xstring(xstring&&) = default;
    // Decimal text of a signed / unsigned 32-bit number.
    explicit xstring(int value);
    explicit xstring(long value);
    explicit xstring(unsigned long value);
    virtual ~xstring() = default;

    xstring& operator=(const xstring&) = default;
    xstring& operator=(xstring&&) = default;
    using std::string::operator=;

    // --- string tools ---
    void ToLower();
    void TrimLeft(char ch);
    void TrimRight(char ch);
    void Trim(char ch);
    void Replace(const char* search, const char* replacement, unsigned start = 0);
    int FindChar(char ch, unsigned start, unsigned count) const;
    xstring Mid(unsigned start, unsigned count = 0) const;
    xstring After(const std::string& separator) const;
    xstring CutTail(const char* separator);
    xstring CutHead(const char* separator);
    void Delete(unsigned position, unsigned count);
    std::vector<xstring> Split(const std::string& separator) const;
    std::vector<xstring> SplitEscaped(char separator, char escape) const;
    xstring GetParameter(const std::string& key, const char* separator) const;
    xstring GetParameter(const std::string& key, const char* suffix, const char* separator) const;
    // T: bool, int, unsigned int, long, unsigned long, long long. int, unsigned int, long and
    // unsigned long are read in 32-bit arithmetic, long long in 64-bit; overflow wraps.
    template <typename T>
    T ToNumber(const char** end = nullptr) const;
    void FormatFloat(const std::string& format, float value, int size);
    xstring SqlQuote() const;

    // --- character conversion and entities ---
    // Modes of Convert; any other number leaves the text unchanged.
    enum : int {
        CONVERT_UTF8_TO_LATIN1 = 0,
        CONVERT_UTF8_TO_REFERENCES = 1,
        CONVERT_LATIN1_TO_UTF8 = 2,
        CONVERT_ESCAPE_AMPERSANDS = 3,
        CONVERT_ASCII_WINDOWS1252 = 4,
        CONVERT_ASCII_LATIN1 = 5,
        CONVERT_ASCII_LATIN9 = 6,
        CONVERT_ASCII_LATIN2 = 7,
        CONVERT_GREEK_WINDOWS1253 = 8,
        CONVERT_UTF8_TO_CP850 = 9,
        CONVERT_UTF8_TO_LATIN1_C1 = 10, // keeps 128 to 159
    };
    void Convert(int mode);
    static xstring Utf8Char(uint32_t codePoint);
    void DecodeEntities(int flags);
    static xstring DecodeNamedEntity(const xstring& name, int flags);
    static int EntityCode(const xstring& name, int table);

    // --- hex, numbers, random text, matching ---
    static int ParseInt(const char* text, int base);
    void HexToDecimal();
    xstring ToHex(uint16_t width) const;
    void RandomText(uint16_t count);
    static int FindText(const char* text, const char* pattern);
    bool RegexMatch(const xstring& pattern, int flags) const;
    xstring RegexFind(const xstring& pattern, int flags) const;
    std::vector<xstring> RegexFindAll(const xstring& pattern, int flags) const;
    xstring BytesToHex(unsigned count = 0) const;
    xstring UrlEncode() const;
    void TruncateUtf8(unsigned length);
    static bool WildcardMatch(const char* text, const char* pattern);
};

// Compares count bytes, ignoring case; the difference of the first differing pair, else 0.
int CompareNoCase(const char* a, const char* b, size_t count);

// printf into a growing buffer, appended to out; returns the number of characters appended.
int AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int AppendFormatV(std::string& out, const char* format, va_list args);

// A text and its tokens split at a separator (empty tokens left out).
class xtokens {
public:
    xtokens() = default;
    xtokens(int argc, const char* const* argv);
    xtokens(const char* text, const xstring& separator);
    xtokens(const xtokens&) = default;
    xtokens& operator=(const xtokens& other);
    ~xtokens();

    bool Contains(const std::string& text, bool exact) const;
    void Remove(const std::string& text);
    xstring GetValue(const std::string& text) const;

    xstring text;
    std::vector<xstring> tokens;
};
