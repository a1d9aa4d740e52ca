/*
 * Tests the xstring text helpers: number parsing and hex conversion, random text, plain and
 * regular-expression search, hex and URL encoding, UTF-8-aware truncation and wildcard matching.
 * Most tests are tables of input, arguments and expected result, run through one call per row.
 * Flag value 8 gives case-insensitive regex matching in every row that uses it. A pattern that
 * fails to compile counts as no match, an empty text or an empty list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/src/generic/string/xstring_pieces.h"
#include "generic/string/xstring.h"

namespace {

// The 36 characters RandomText may produce: lower-case letters and digits.
constexpr const char* kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

} // namespace

TEST(XStringTextTest, ParseInt)
{
    // ParseInt reads digits until the first one outside the base and takes no sign. Base 0 means
    // decimal unless the text starts with 'x' or 'X', then hex. Results wrap in 32 bits, so
    // "FFFFFFFF" gives -1.
    const struct {
        const char* text;
        int base;
        int expected;
    } cases[] = {
        {"X10", 0, 16},
        {"10", 0, 10},
        {"x1F", 0, 31},
        {"0x1F", 0, 0},        // a leading zero is an ordinary digit
        {"fF", 16, 255},
        {"fFg1", 16, 255},     // stops at g
        {"0x1F", 16, 0},       // only base 0 knows the x
        {"12ab", 10, 12},
        {"-5", 10, 0},
        {"", 10, 0},
        {":", 16, 10},         // ":" to "?" count as 10 to 15 in base 16
        {"?", 16, 15},
        {"@", 16, 0},
        {":", 10, 0},
        {"zz", 36, 1295},
        {"101", 2, 5},
        {"12", 2, 1},
        {"4294967295", 10, -1}, // wraps silently
        {"FFFFFFFF", 16, -1},
        {"100000000", 16, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring::ParseInt(c.text, c.base), c.expected) << c.text << " base " << c.base;
    // A null text is accepted and gives 0.
    EXPECT_EQ(xstring::ParseInt(nullptr, 0), 0);
}

TEST(XStringTextTest, HexToDecimal)
{
    // HexToDecimal trims and lower-cases the text. When an 'x' is present, the whole text becomes
    // the signed 32-bit decimal value of the hex digits after it: "abc x10" gives "16" and
    // "0xFFFFFFFF" gives "-1".
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  0X1F  ", "31"},
        {"  ABC  ", "abc"},  // no x: only trimmed and lower-cased
        {"", ""},
        {"abc x10", "16"},
        {"0x", "0"},
        {"0xFFFFFFFF", "-1"},
        {"x80000000", "-2147483648"},
        {"0x7fffffff", "2147483647"},
    };
    for (const auto& c : cases) {
        xstring text(c.text);
        text.HexToDecimal();
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(XStringTextTest, ToHex)
{
    // ToHex reads the text as a signed 64-bit decimal after skipping whitespace and a '+'. It
    // prints upper-case hex after "0x", zero-padded to width digits. A non-number reads as 0, and
    // -1 shows all 16 F digits.
    const struct {
        const char* text;
        uint16_t width;
        const char* expected;
    } cases[] = {
        {"255", 6, "0x0000FF"},
        {"255", 0, "0xFF"},
        {"-1", 0, "0xFFFFFFFFFFFFFFFF"},
        {"0", 4, "0x0000"},
        {"\t +16", 2, "0x10"},
        {"4294967296", 0, "0x100000000"}, // read in 64 bits
        {"abc", 0, "0x0"},
        {"70000", 2, "0x11170"},          // width pads, never cuts
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring(c.text).ToHex(c.width), c.expected) << c.text << " width " << c.width;
    // Width 40 exceeds the 16 digits of a 64-bit value and still pads: 39 zeros then 'A'.
    EXPECT_EQ(xstring("10").ToHex(40), "0x" + std::string(39, '0') + "A");
}

TEST(XStringTextTest, RandomTextDrawsFromTheAlphabet)
{
    // Counts 0 and 1 are the edge cases; 32 and 48 show the appended length is exact.
    for (const uint16_t count : {0, 1, 32, 48}) {
        xstring text("ab");
        text.RandomText(count);
        ASSERT_EQ(text.size(), 2u + count);
        EXPECT_EQ(text.substr(0, 2), "ab") << "appends to the text already held";
        EXPECT_EQ(text.find_first_not_of(kRandomAlphabet, 2), std::string::npos) << text;
    }
}

TEST(XStringTextTest, RandomTextDiffersBetweenCallsInTheSameSecond)
{
    // Texts are log-in nonces: drawn from the system's random source, never time-seeded.
    std::set<std::string> seen;
    // Twenty texts of 32 characters from 36 symbols almost never repeat by chance, so a duplicate
    // points to the random source repeating within the run.
    for (int i = 0; i < 20; ++i) {
        xstring text;
        text.RandomText(32);
        EXPECT_TRUE(seen.insert(text).second) << "repeated text " << text;
    }
}

TEST(XStringTextTest, RandomTextUsesEveryCharacter)
{
    xstring text;
    // 18000 characters give about 500 per symbol, so an absent character shows part of the
    // alphabet cannot be drawn.
    text.RandomText(36 * 500);
    const std::set<char> used(text.begin(), text.end());
    EXPECT_EQ(used.size(), 36u);
}

TEST(XStringTextTest, FindText)
{
    // FindText returns the byte offset of the first full, case-sensitive match, or -1. An empty
    // pattern matches at 0 in non-empty text, but empty text gives -1 for every pattern.
    const struct {
        const char* text;
        const char* pattern;
        int expected;
    } cases[] = {
        {"ab\rc\r\nx", "\r\n", 4}, // a CR without LF comes first
        {"HTTP/1.1 200\r\n\r\nbody", "\r\n\r\n", 12},
        {"aab", "ab", 1},
        {"abc", "", 0},
        {"", "a", -1},
        {"", "", -1},
        {"abc", "d", -1},
        {"abc", "abcd", -1},
        {"abAB", "AB", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring::FindText(c.text, c.pattern), c.expected) << c.text;
    // A null text gives -1.
    EXPECT_EQ(xstring::FindText(nullptr, "a"), -1);
}

TEST(XStringTextTest, RegexMatch)
{
    // RegexMatch succeeds if the pattern matches anywhere unless anchors say otherwise; an empty
    // pattern matches only empty text.
    const struct {
        const char* text;
        const char* pattern;
        int flags;
        bool expected;
    } cases[] = {
        {"Hello", "hello", 8, true},
        {"Hello", "hello", 0, false},
        {"", "", 0, true},
        {"x", "", 0, false},
        {"abc", "b", 0, true},     // found anywhere, not a whole match
        {"abc", "^b", 0, false},
        {"abc", "(", 0, false},    // does not compile: no match
        {"", "a*", 0, true},
        {"FE80::1", "^[0-9a-f:]+$", 8, true},
        {"FE80::1", "^[0-9a-f:]+$", 0, false},
        {"log_2024.txt", "\\d{4}\\.txt$", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring(c.text).RegexMatch(c.pattern, c.flags), c.expected) << c.text << " ~ " << c.pattern;
}

TEST(XStringTextTest, RegexMatchStopsRunawayBacktracking)
{
    // Patterns reach the engine from the web; the match limit ends this in time.
    const xstring text(std::string(40, 'a') + "!");
    // Forty 'a' then '!' make the nested quantifiers try a huge number of splits before failing;
    // false must come from the match limit ending the search, and the test must finish.
    EXPECT_FALSE(text.RegexMatch("^(a+)+$", 0));
    EXPECT_FALSE(text.RegexMatch("^(a|aa)+$", 0));
}

TEST(XStringTextTest, RegexFind)
{
    // RegexFind returns the first matched text, or empty when nothing matches or the pattern is
    // invalid; an empty pattern returns the whole text.
    const struct {
        const char* text;
        const char* pattern;
        int flags;
        const char* expected;
    } cases[] = {
        {"abc123def456", "[0-9]+", 0, "123"},
        {"abc", "[0-9]+", 0, ""},
        {"", "[0-9]+", 0, ""},
        {"abc", "", 0, "abc"}, // empty pattern gives the text itself
        {"ABC", "b", 8, "B"},
        {"abc", "(", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring(c.text).RegexFind(c.pattern, c.flags), c.expected) << c.text << " ~ " << c.pattern;
}

TEST(XStringTextTest, RegexFindAll)
{
    using Pieces = std::vector<std::string>;
    // RegexFindAll returns every match in order of position; unlike RegexFind, an empty pattern
    // returns no pieces at all.
    EXPECT_EQ(Plain(xstring("a1b22c333").RegexFindAll("[0-9]+", 0)), (Pieces{"1", "22", "333"}));
    EXPECT_EQ(Plain(xstring("Ab aB ab").RegexFindAll("ab", 8)), (Pieces{"Ab", "aB", "ab"}));
    EXPECT_EQ(Plain(xstring("abc").RegexFindAll("[0-9]", 0)), Pieces{});
    EXPECT_EQ(Plain(xstring("").RegexFindAll("a", 0)), Pieces{});
    EXPECT_EQ(Plain(xstring("abc").RegexFindAll("", 0)), Pieces{});
    EXPECT_EQ(Plain(xstring("abc").RegexFindAll("(", 0)), Pieces{});
    // A pattern that matches the empty text still ends.
    EXPECT_EQ(Plain(xstring("baa").RegexFindAll("a*", 0)), (Pieces{"", "aa", ""}));
}

TEST(XStringTextTest, BytesToHex)
{
    // Four bytes including 0x00, built with an explicit length so the zero stays. BytesToHex
    // writes two upper-case digits per byte, and a count limits the bytes, capped at the text's
    // length.
    const xstring bytes(std::string("\x01\xAB\xFF\x00", 4));
    EXPECT_EQ(bytes.BytesToHex(), "01ABFF00");
    EXPECT_EQ(bytes.BytesToHex(2), "01AB");
    EXPECT_EQ(bytes.BytesToHex(10), "01ABFF00");
    EXPECT_EQ(xstring().BytesToHex(), "");
}

TEST(XStringTextTest, UrlEncode)
{
    // UrlEncode keeps letters, digits and -._~ and writes every other byte as %XX in upper-case
    // hex, '+' and bytes above 0x7F included.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"azAZ09-._~", "azAZ09-._~"},
        {"a b&c/d?e=f", "a%20b%26c%2Fd%3Fe%3Df"},
        {"\xE4\x7F+", "%E4%7F%2B"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring(c.text).UrlEncode(), c.expected) << c.text;
}

TEST(XStringTextTest, TruncateUtf8)
{
    // TruncateUtf8 cuts to at most length bytes and drops a sequence that would be split.
    // "a\xC3\xA4" at 2 loses the lone lead byte and gives "a"; the four-byte emoji at 3 leaves
    // nothing.
    const struct {
        const char* text;
        unsigned length;
        const char* expected;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"abc", 0, ""},
        {"a\xC3\xA4", 2, "a"},
        {"a\xC3\xA4", 3, "a\xC3\xA4"},
        {"ab\xE2\x82\xAC", 4, "ab"},
        {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80x", 3, ""},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 7, "\xC3\xA4\xC3\xA4\xC3\xA4"},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 6, "\xC3\xA4\xC3\xA4\xC3\xA4"},
    };
    for (const auto& c : cases) {
        xstring text(c.text);
        text.TruncateUtf8(c.length);
        EXPECT_EQ(text, c.expected) << c.text << " to " << c.length;
    }
}

TEST(XStringTextTest, WildcardMatch)
{
    // WildcardMatch must cover the whole text, case-insensitively: '*' stands for any run
    // including none, '?' for exactly one character.
    const struct {
        const char* text;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"file.txt", "*.txt", true},
        {"FILE.TXT", "*.txt", true},
        {"file.txt", "f?le.*", true},
        {"file.txt", "*.doc", false},
        {"_restart_dev_1", "_restart_dev_*", true},
        {"abc", "*b*", true},
        {"ab", "a*b*", true},
        {"abc", "a?", false},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "a", false},
        {"abc", "abc", true},
        {"abd", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstring::WildcardMatch(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
}
