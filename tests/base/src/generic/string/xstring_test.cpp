#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "base/src/generic/string/xstring_pieces.h"

TEST(XStringTest, DeletesThroughBasePointer)
{
    // The virtual destructor is what makes this sound.
    std::unique_ptr<xstring> owned = std::make_unique<xstring>("text");
    EXPECT_EQ(sizeof(xstring), sizeof(std::string) + sizeof(void*));
    EXPECT_EQ(*owned, "text");
}

TEST(XStringTest, NumberConstructors)
{
    EXPECT_EQ(xstring(0), "0");
    EXPECT_EQ(xstring(-42), "-42");
    EXPECT_EQ(xstring(INT_MAX), "2147483647");
    EXPECT_EQ(xstring(INT_MIN), "-2147483648");
    EXPECT_EQ(xstring(-7L), "-7");
    EXPECT_EQ(xstring(static_cast<long>(INT_MIN)), "-2147483648");
    EXPECT_EQ(xstring(0UL), "0");
    EXPECT_EQ(xstring(4294967295UL), "4294967295");
}

TEST(XStringTest, CaseAndTrim)
{
    xstring text("AbC-\xC4z");
    text.ToLower();
    EXPECT_EQ(text, "abc-\xC4z"); // bytes above 127 stay in the C locale

    struct Case {
        const char* text;
        char ch;
        const char* left;
        const char* right;
        const char* both;
    };
    const Case cases[] = {
        {"  a b  ", ' ', "a b  ", "  a b", "a b"},
        {"//path//", '/', "path//", "//path", "path"},
        {"''", '\'', "", "", ""},
        {"", '.', "", "", ""},
        {"x", '.', "x", "x", "x"},
    };
    for (const Case& c : cases) {
        xstring left(c.text), right(c.text), both(c.text);
        left.TrimLeft(c.ch);
        right.TrimRight(c.ch);
        both.Trim(c.ch);
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
        EXPECT_EQ(both, c.both) << c.text;
    }
}

TEST(XStringTest, Replace)
{
    struct Case {
        const char* text;
        const char* search;
        const char* with;
        unsigned start;
        const char* expected;
    };
    const Case cases[] = {
        {"a.b.c", ".", "::", 0, "a::b::c"},
        {"aaa", "a", "aa", 0, "aaaaaa"},        // replacement holding the search text: no loop
        {"abab", "ab", "", 0, ""},
        {"abab", "ab", "x", 1, "abx"},           // hits before start stay
        {"ab", "ab", "x", 3, "ab"},              // start past the end
        {"ab", "abc", "x", 0, "ab"},             // search longer than text
        {"", "a", "b", 0, ""},
        {"abc", "", "x", 0, "abc"},              // empty search: nothing
        {"It's", "'", "''", 0, "It''s"},
    };
    for (const Case& c : cases) {
        xstring text(c.text);
        text.Replace(c.search, c.with, c.start);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.search;
    }
}

TEST(XStringTest, FindChar)
{
    struct Case {
        const char* text;
        char ch;
        unsigned start;
        unsigned count;
        int expected;
    };
    const Case cases[] = {
        {"a;b;c", ';', 0, 0, 1},
        {"a;b;c", ';', 2, 0, 3},
        {"a;b;c", ';', 2, 1, -1},          // range [2,3) holds no ';'
        {"a;b;c", ';', 2, 2, 3},
        {"a;b;c", ';', 2, 0xFFFFFFFF, 3},  // all ones: to the end
        {"a;b;c", ';', 4, 100, -1},        // runs past the end: to the end
        {"a;b;c", ';', 5, 0, -1},          // start at the length
        {"a;b;c", ';', 6, 0, -1},          // start past the length
        {"", ';', 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xstring(c.text).FindChar(c.ch, c.start, c.count), c.expected)
            << c.text << " " << c.start << " " << c.count;
}

TEST(XStringTest, MidAndAfter)
{
    const xstring text("abcdef");
    EXPECT_EQ(text.Mid(2), "cdef");
    EXPECT_EQ(text.Mid(2, 0), "cdef");
    EXPECT_EQ(text.Mid(2, 2), "cd");
    EXPECT_EQ(text.Mid(4, 100), "ef");
    EXPECT_EQ(text.Mid(6, 0), "");
    EXPECT_EQ(text.Mid(60, 1), "");

    EXPECT_EQ(xstring("key=value=x").After("="), "value=x");
    EXPECT_EQ(xstring("key=value").After("::"), "");
    EXPECT_EQ(xstring("key=value").After(""), "");
    EXPECT_EQ(xstring("key=").After("="), "");
}

TEST(XStringTest, CutTailAndCutHead)
{
    struct Case {
        const char* text;
        const char* separator;
        const char* tail; // after CutTail
        const char* head; // after CutHead
    };
    const Case cases[] = {
        {"name=value=x", "=", "name", "value=x"},
        {"name", "=", "name", ""}, // absent: CutTail keeps, CutHead empties
        {"name", "", "", ""},      // empty separator found at 0 / After gives empty
        {"", "=", "", ""},
        {"a::b", "::", "a", "b"},
    };
    for (const Case& c : cases) {
        xstring tail(c.text), head(c.text);
        EXPECT_EQ(tail.CutTail(c.separator), c.tail) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
        EXPECT_EQ(head.CutHead(c.separator), c.head) << c.text;
        EXPECT_EQ(head, c.head) << c.text;
    }
}

TEST(XStringTest, Delete)
{
    struct Case {
        const char* text;
        unsigned position;
        unsigned count;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 0, 2, "cdef"},
        {"abcdef", 0, 100, ""},      // count larger than the text empties it
        {"abcdef", 0, 0, "abcdef"},  // count 0 changes nothing
        {"abcdef", 2, 2, "abef"},
        {"abcdef", 2, 100, "ab"},
        {"abcdef", 6, 1, "abcdef"},  // position at the end
        {"abcdef", 9, 1, "abcdef"},
        {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        xstring text(c.text);
        text.Delete(c.position, c.count);
        EXPECT_EQ(text, c.expected) << c.text << " " << c.position << " " << c.count;
    }
}

TEST(XStringTest, Split)
{
    struct Case {
        const char* text;
        const char* separator;
        Pieces expected;
    };
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {",,a,,b,,", ",", {"a", "b"}},    // no empty pieces
        {",,,", ",", {}},                 // only separators
        {"a::b:c", "::", {"a", "b:c"}},   // a long separator only as a whole
        {"abc", ",", {"abc"}},
        {"abc", "", {}},                  // empty separator
        {"", ",", {}},
        {"a b  c ", " ", {"a", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Plain(xstring(c.text).Split(c.separator)), c.expected) << c.text;
}

TEST(XStringTest, SplitEscaped)
{
    struct Case {
        const char* text;
        Pieces expected;
    };
    const Case cases[] = {
        {"a,b", {"a,b"}},                    // a plain comma does not split
        {"a\\,b", {"a", "b"}},               // backslash comma does
        {"a\\\\,b", {"a\\,b"}},              // two backslashes become one, no escape
        {"a\\\\\\,b", {"a\\", "b"}},         // escaped backslash then a split
        {"a\\,\\,b", {"a", "", "b"}},        // empty piece between two splits
        {"\\,a", {"", "a"}},
        {"a\\,", {"a"}},
        {"plain text", {"plain text"}},      // no backslash: one piece
        {"a\\xb", {"a\\xb"}},                // other escapes stay
        {"a\\\\", {"a\\"}},
        {"a\\,b\\", {"a", "b\\"}},           // trailing single escape keeps the piece
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Plain(xstring(c.text).SplitEscaped(',', '\\')), c.expected) << c.text;

    EXPECT_TRUE(xstring("a\\,b").SplitEscaped('\0', '\\').empty());
    EXPECT_TRUE(xstring("a\\,b").SplitEscaped(',', '\0').empty());
}

TEST(XStringTest, GetParameter)
{
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"a=1&b=2", "b=", "2"},
        {"a=1&b=2", "c=", ""},
        {"room=12&oom=7", "oom=", "r12"},    // a key inside an earlier piece matches first
        {"x=1=1", "=1", "x"},               // every occurrence removed
        {"", "a=", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xstring(c.text).GetParameter(c.key, "&"), c.expected) << c.text << " " << c.key;

    const xstring query("user=anna&pass=x&page=2");
    EXPECT_EQ(query.GetParameter("page", "=", "&"), "2");
    EXPECT_EQ(query.GetParameter("user", "=", "&"), "anna");
}

TEST(XStringTest, ToNumberInt)
{
    struct Case {
        const char* text;
        int expected;
        size_t end; // offset of the end pointer
    };
    const Case cases[] = {
        {"123", 123, 3},
        {"\t \b\n\v\r +42x", 42, 10},
        {"-17 ", -17, 3},
        {"\f12", 0, 0},                  // form feed is not skipped
        {"-", 0, 1},                     // end behind the "-"
        {"-x", 0, 1},
        {"+", 0, 1},
        {"abc", 0, 0},
        {"", 0, 0},
        {"2147483647", 2147483647, 10},
        {"2147483648", INT_MIN, 10},     // wraps
        {"4294967296", 0, 10},
        {"12345678901", -539222987, 11}, // 12345678901 mod 2^32, signed
        {"-2147483648", INT_MIN, 11},
    };
    for (const Case& c : cases) {
        const xstring text(c.text);
        const char* end = nullptr;
        EXPECT_EQ(text.ToNumber<int>(&end), c.expected) << c.text;
        EXPECT_EQ(end, text.c_str() + c.end) << c.text;
        EXPECT_EQ(text.ToNumber<int>(), c.expected) << c.text; // null end pointer
    }
}

TEST(XStringTest, ToNumberOtherTypes)
{
    EXPECT_EQ(xstring("-1").ToNumber<unsigned int>(), 4294967295u);
    EXPECT_EQ(xstring("4294967297").ToNumber<unsigned int>(), 1u);
    // long and unsigned long keep 32-bit arithmetic.
    EXPECT_EQ(xstring("-5").ToNumber<long>(), -5L);
    EXPECT_EQ(xstring("2147483648").ToNumber<long>(), static_cast<long>(INT_MIN));
    EXPECT_EQ(xstring("-1").ToNumber<unsigned long>(), 4294967295UL);
    EXPECT_EQ(xstring("4294967296").ToNumber<unsigned long>(), 0UL);
    // long long reads in 64 bits.
    EXPECT_EQ(xstring("12345678901").ToNumber<long long>(), 12345678901LL);
    EXPECT_EQ(xstring("-9223372036854775808").ToNumber<long long>(), LLONG_MIN);
    EXPECT_EQ(xstring("9223372036854775808").ToNumber<long long>(), LLONG_MIN);
    EXPECT_EQ(xstring("18446744073709551617").ToNumber<long long>(), 1LL);
}

TEST(XStringTest, ToNumberBool)
{
    struct Case {
        const char* text;
        bool expected;
        size_t end;
    };
    const Case cases[] = {
        {"0", false, 1},
        {"000", false, 3},
        {"1", true, 1},
        {"0010", true, 4},
        {"-3", true, 2},         // negative is true as well
        {"-0", false, 2},
        {"4294967296", true, 10}, // would be 0 in 32 bits, still true
        {" +1", true, 3},
        {"true", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const xstring text(c.text);
        const char* end = nullptr;
        EXPECT_EQ(text.ToNumber<bool>(&end), c.expected) << c.text;
        EXPECT_EQ(end, text.c_str() + c.end) << c.text;
    }
}

TEST(XStringTest, FormatFloat)
{
    xstring text("old");
    text.FormatFloat("%.3f kb", 1.5f, 256);
    EXPECT_EQ(text, "1.500 kb");
    text.FormatFloat("%.1f", -2.25f, 256);
    EXPECT_EQ(text, "-2.2");
    // A result longer than the given size is not cut.
    text.FormatFloat("%.20f", 3.0f, 4);
    EXPECT_EQ(text, "3.00000000000000000000");
}

TEST(XStringTest, SqlQuote)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"O'Brien", "O''Brien"},
        {"''", "''''"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const xstring text(c.text);
        EXPECT_EQ(text.SqlQuote(), c.expected);
        EXPECT_EQ(text, c.text); // unchanged
    }
}

TEST(XStringTest, CompareNoCase)
{
    struct Case {
        const char* a;
        const char* b;
        size_t count;
        int expected;
    };
    const Case cases[] = {
        {"Hello", "hELLO", 5, 0},
        {"abc", "abd", 3, 'c' - 'd'},
        {"abc", "abd", 2, 0},
        {"aBc", "ABx", 3, 'c' - 'x'},
        {"ab", "ab", 10, 0},    // stops at the common end
        {"ab", "abc", 3, -'c'},
        {"Z", "a", 1, 'Z' - 'a'}, // difference of the bytes as stored
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareNoCase(c.a, c.b, c.count), c.expected) << c.a << " " << c.b;
}

TEST(XStringTest, AppendFormat)
{
    std::string out("pre:");
    EXPECT_EQ(AppendFormat(out, "%02d-%s", 7, "x"), 4);
    EXPECT_EQ(out, "pre:07-x");
    EXPECT_EQ(AppendFormat(out, "%s", ""), 0);
    EXPECT_EQ(out, "pre:07-x");

    // Texts around and beyond the 1024 steps are appended whole, with the arguments intact.
    for (const size_t length : {1022u, 1023u, 1024u, 1025u, 3000u, 70000u}) {
        const std::string big(length, 'q');
        std::string result;
        EXPECT_EQ(AppendFormat(result, "%s|%d|%s", big.c_str(), 12345, "end"),
                  static_cast<int>(length + 10));
        EXPECT_EQ(result, big + "|12345|end") << length;
    }
}

TEST(XStringTest, AppendFormatKeepsEmbeddedNul)
{
    std::string out;
    EXPECT_EQ(AppendFormat(out, "a%cb", 0), 3);
    EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST(XStringTest, AppendFormatEncodingErrorAppendsNothing)
{
    // In the C locale a wide character above 127 cannot be printed; no endless retry.
    std::string out("kept");
    EXPECT_EQ(AppendFormat(out, "%ls", L"\u00e9x"), 0);
    EXPECT_EQ(out, "kept");
}
