/*
 * Tests xstring's character-set work. Convert(mode) reads UTF-8 and writes Latin-1, UTF-8, numeric
 * references or transliterated text according to the mode number. DecodeEntities turns named and
 * numeric references back into bytes under flag bits, and Utf8Char builds sequences of one to six
 * bytes. Table rows go through ExpectConverted, which converts a copy in place and compares
 * escaped forms, so control and high bytes print readably when a row fails. Modes outside 0 to 10
 * and empty input must leave the text as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "generic/string/xstring.h"

namespace {

// One row: the Convert mode, the input bytes and the bytes expected afterwards.
struct ConvertCase {
    int mode;
    std::string input;
    std::string expected;
};

// Shows bytes readably in failure messages.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const unsigned char ch : text) {
        // Printable ASCII 0x20 to 0x7E is copied. Every other byte becomes a four-character \xNN
        // escape; the unsigned loop variable keeps bytes above 0x7F from turning negative.
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            // Eight bytes hold the four escape characters plus the NUL written by snprintf.
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\x%02X", ch);
            out += buffer;
        }
    }
    return out;
}

void ExpectConverted(const ConvertCase& c)
{
    xstring text(c.input);
    text.Convert(c.mode);
    // Both sides are escaped so a mismatch shows \xNN instead of raw control or high bytes.
    EXPECT_EQ(Escaped(text), Escaped(c.expected)) << "mode " << c.mode << " of " << Escaped(c.input);
}

// One DecodeEntities row; flags go to the call unchanged.
struct EntityCase {
    int flags;
    std::string input;
    std::string expected;
};

} // namespace

TEST(XStringConvertTest, Utf8ToLatin1Modes)
{
    // Mode 0 writes decoded values up to 0xFF as one byte and others as '?', and it also replaces
    // the C1 range 0x80 to 0x9F. Mode 10 keeps that range except value 0. Bytes that do not start
    // a sequence complete inside the text are left as they are.
    const ConvertCase cases[] = {
        {0, "\xC3\xA4", "\xE4"},
        {0, "Gr\xC3\xBC\xC3\x9F Gott", "Gr\xFC\xDF Gott"},
        {0, "\xE2\x82\xAC", "?"},           // euro sign, 0x20AC
        {0, "\xC2\x85", "?"},               // C1 control
        {0, "\xF0\x9F\x98\x80", "?"},       // four bytes
        {0, "\xC0\xA0", " "},               // overlong forms are not rejected
        {0, "a\tb\x01\x7F", "a\tb\x01\x7F"}, // bytes below 0x80 never change
        {0, "\x80\xBF\xFE\xFF", "\x80\xBF\xFE\xFF"},
        // Latin-1 read as UTF-8: 0xE4 leads three bytes, decoding stops at "a" (0x4000)
        {0, "\xE4" "ab", "?"},
        {0, "x\xE4" "a", "x\xE4" "a"}, // runs past the end: unchanged
        {0, "\xE4", "\xE4"},
        {0, "\xF0\x9F\x98", "\xF0\x9F\x98"},
        {10, "\xC2\x85", "\x85"},
        {10, "\xC2\x9F\xC3\xA4", "\x9F\xE4"},
        {10, "\xE2\x82\xAC", "?"},
        {10, "\xC2\x81" "ok", "\x81" "ok"},
        {10, "\xE4" "ab", "?"},
        {10, "ab\xE4", "ab\xE4"},
        {10, "\xC0\x80", "?"}, // value 0
    };
    for (const ConvertCase& c : cases)
        ExpectConverted(c);
}

TEST(XStringConvertTest, Latin1ToUtf8)
{
    // Mode 2 writes each byte at or above 0x80 as two UTF-8 bytes, e.g. 0xE4 becomes 0xC3 0xA4;
    // bytes below 0x80, '&' included, are untouched.
    const ConvertCase cases[] = {
        {2, "\xE4", "\xC3\xA4"},
        {2, "plain text", "plain text"},
        {2, "\x80\xFF", "\xC2\x80\xC3\xBF"},
        // not tested for UTF-8 already: a second pass encodes again
        {2, "\xC3\xA4", "\xC3\x83\xC2\xA4"},
        {2, "a&b", "a&b"},
    };
    for (const ConvertCase& c : cases)
        ExpectConverted(c);

    // Two passes chain: 0xE4 becomes 0xC3 0xA4, and each of those two bytes is then encoded again,
    // giving four.
    xstring twice("\xE4");
    twice.Convert(2);
    twice.Convert(2);
    EXPECT_EQ(twice, "\xC3\x83\xC2\xA4");
}

TEST(XStringConvertTest, NumericReferencesAndAmpersands)
{
    // Mode 1 writes each decoded non-ASCII value as a decimal &#...; reference and a bare '&' as
    // &#38;. An '&' stays only when it opens one of the five XML names or a numeric reference
    // closed by ';' soon enough; "&abcdefghij;" puts the ';' 11 bytes after the '&', so it is
    // escaped.
    const ConvertCase cases[] = {
        {1, "\xC3\xA4", "&#228;"},
        {1, "\xE2\x82\xAC!", "&#8364;!"},
        {1, "&amp;", "&amp;"},
        {1, "&lt;b&gt; &quot;x&quot; &apos;", "&lt;b&gt; &quot;x&quot; &apos;"},
        {1, "&#228;", "&#228;"},
        {1, "&#x41;", "&#x41;"},
        {1, "a&b", "a&#38;b"},          // no ";" within the next 10 bytes
        {1, "a & b", "a &#38; b"},
        {1, "&", "&#38;"},
        {1, "&a;", "&#38;a;"},          // reference shorter than 3 characters
        {1, "&#;", "&#38;#;"},
        {1, "&nbsp;", "&#38;nbsp;"},    // only the five XML names stay
        {1, "&abcdefghij;", "&#38;abcdefghij;"},
        {1, "<a href=\"x\">", "<a href=\"x\">"},
        {1, "x&amp;\xC3\xA4", "x&amp;&#228;"},
        {3, "a&b\xC3\xA4", "a&#38;b\xC3\xA4"}, // mode 3 touches only "&"
        {3, "&amp; & &#65;", "&amp; &#38; &#65;"},
        {3, "\xE4", "\xE4"},
    };
    for (const ConvertCase& c : cases)
        ExpectConverted(c);
}

TEST(XStringConvertTest, TransliterationTables)
{
    // Modes 4 to 7 transliterate letters into ASCII, e.g. 0xFC to "ue" and 0xDF to "ss", and the
    // 4, 5 and 6 rows show the same common replacements. Mode 8 maps its layout to Latin letters,
    // and mode 9 re-codes to single bytes. Across modes, values from 0x80 to 0x9F become '?'
    // unless a table lists them, as mode 4 does for 0x80.
    const ConvertCase cases[] = {
        // common table (mode 5: ISO 8859-1)
        {5, "\xC3\xBC", "ue"},
        {5, "\xC3\xA9\xC3\xA8", "ee"}, // two accented letters in a row
        {5, "Gr\xC3\xBC\xC3\x9F", "Gruess"},
        {5, "\xC3\x84\xC3\x96\xC3\x9C", "AEOEUE"},
        {5, "\xC3\x85\xC3\x98\xC3\xBD\xC3\xBF\xC3\xB0\xC2\xA5", "AOyydY"},
        {5, "\xC3\xB7", "\xF7"},  // unlisted Latin-1 stays
        {5, "\xC2\x80", "?"},      // Windows-1252 additions not in mode 5
        {5, "\xC2\xA4", "\xA4"},
        {5, "\xE2\x82\xAC", "?"},
        // Windows-1252 additions (mode 4)
        {4, "\xC2\x80", "E"},
        {4, "\xC2\x8A\xC2\x9A\xC2\x8E\xC2\x9E", "SsZz"},
        {4, "\xC2\x8C\xC2\x9C\xC2\x9F", "OEoeY"},
        {4, "\xC2\x83", "f"},
        {4, "\xC6\x92", "f"},
        {4, "\xC3\xA4", "ae"},
        {4, "\xC2\x81", "?"},
        // ISO 8859-15 additions (mode 6)
        {6, "\xC2\xA4\xC2\xA6\xC2\xA8", "ESs"},
        {6, "\xC2\xB4\xC2\xB8\xC2\xBC\xC2\xBD\xC2\xBE", "ZzOEoeY"},
        {6, "\xC3\x96", "OE"},
        {6, "\xC2\x80", "?"},
        // ISO 8859-2 (mode 7) uses its own table only
        {7, "\xC2\xA1\xC2\xA3\xC2\xA6\xC2\xAB\xC2\xAC", "ALSTZ"},
        {7, "\xC3\x84", "A"},
        {7, "\xC3\x9F", "ss"},
        {7, "\xC3\xBE\xC3\xA0\xC3\xB8", "trr"},
        {7, "\xC3\x88\xC3\xAF\xC3\xB2", "Cdn"},
        {7, "\xC3\x97", "\xD7"},
        {7, "\xC2\x80", "?"},
        // Greek, Windows-1253 layout (mode 8)
        {8, "\xC3\x81\xC3\x82\xC3\x83", "ABG"},
        {8, "\xC3\x88\xC3\x97\xC3\x98", "THCHPS"},
        {8, "\xC3\xA1\xC3\xA8\xC3\xB7\xC3\xB8\xC3\xB9", "ATHCHPSO"},
        {8, "\xC3\xB2\xC3\xB3", "SS"},                // final and plain sigma
        {8, "\xC2\xA2\xC2\xB8\xC2\xB9\xC2\xBC\xC2\x9F", "AEIOY"},
        {8, "\xC3\xBE\xC3\xBD\xC3\xBA", "OYI"},
        {8, "\xC3\x92", "?"},                        // unassigned 210
        {8, "\xC2\xA0", "?"},                        // unlisted above 126
        {8, "\xC0\xA0", "?"},                        // value 32 is not kept in mode 8
        {8, "\xC1\x81", "A"},                        // value 65 (overlong) is
        // code page 850 (mode 9)
        {9, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\x84\x94\x81\xE1"},
        {9, "\xC3\x84\xC3\x96\xC3\x9C", "\x8E\x99\x9A"},
        {9, "\xC3\xA9\xC3\xBF\xC2\xA3", "\x82\x98\x9C"},
        {9, "\xC2\xA0\xC2\xA4\xC2\xAB\xC3\x97\xC3\xBE", "\xA0\xA4\xAB\xD7\xFE"}, // kept values
        {9, "\xC2\x85", "?"},
        {9, "\xE2\x82\xAC", "?"},
    };
    for (const ConvertCase& c : cases)
        ExpectConverted(c);
}

TEST(XStringConvertTest, UnknownModesAndEmptyTextChangeNothing)
{
    // One value on each side of 0 to 10 and one far off. The input holds a UTF-8 pair and an '&',
    // which valid modes would change, so unchanged output shows the mode was ignored.
    for (const int mode : {-1, 11, 100}) {
        ExpectConverted({mode, "\xC3\xA4&x", "\xC3\xA4&x"});
    }
    // Every valid mode must accept empty text and leave it empty.
    for (int mode = 0; mode <= 10; ++mode)
        ExpectConverted({mode, "", ""});
}

TEST(XStringConvertTest, Utf8CharLengths)
{
    const struct {
        uint32_t codePoint;
        std::string expected;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE4, "\xC3\xA4"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(xstring::Utf8Char(c.codePoint)), Escaped(c.expected)) << std::hex << c.codePoint;
}

TEST(XStringConvertTest, Utf8CharDecodesBackToItsValue)
{
    // Encoding and mode 1 decoding must agree for every sequence length.
    for (uint64_t value = 0x80; value < 0x80000000; value = value * 3 + 1) {
        // Starting at 0x80, value * 3 + 1 gives 16 values from 128 to 1843834549: three each of
        // lengths 2 to 5 and four of length 6. uint64_t keeps the last step past 0x80000000 from
        // wrapping before the loop test.
        xstring text = xstring::Utf8Char(static_cast<uint32_t>(value));
        text.Convert(1);
        EXPECT_EQ(text, "&#" + std::to_string(value) + ";");
    }
}

TEST(XStringConvertTest, DecodeEntities)
{
    // The flags act as bits. Latin-1 names decode to one raw byte only with 2 or 4 set. Numeric
    // references give UTF-8 unless 4 is set and the value is 160 to 255 (128 under flag 4 still
    // gives UTF-8). Other names such as circ give UTF-8 except when 4 is set without 2. Numeric
    // values above 0xFFFF stay as text.
    const EntityCase cases[] = {
        {2, "&auml;", "\xE4"},
        {2, "&#228;", "\xC3\xA4"},       // numeric 160-255 only with flag 4
        {4, "&#228;", "\xE4"},
        {4, "&auml;", "\xE4"},
        {0, "&#65;", "A"},
        {0, "&#x41;&#X41;", "AA"},
        {0, "&amp;", "&"},
        {0, "a&lt;b&gt;&quot;&apos;", "a<b>\"'"},
        {2, "&foo;", "&foo;"},
        {2, "&;", "&;"},
        {2, "&Agrave;&yuml;&frac34;", "\xC0\xFF\xBE"},
        {2, "&AUML;", "&AUML;"},          // names are case-sensitive
        {0, "&auml;", "&auml;"},          // flags 0: Latin-1 names are not decoded
        {0, "&circ;&tilde;&loz;", "\xCB\x86\xCB\x9C\xE2\x97\x8A"},
        {2, "&circ;", "\xCB\x86"},
        {4, "&circ;&loz;", "&circ;&loz;"},
        {2, "&abcdefg;", "&abcdefg;"},    // ";" more than 7 after "&"
        {2, "&#xFFFF;", "\xEF\xBF\xBF"},
        {2, "&#x10000;", "&#x10000;"},
        {4, "&#128;", "\xC2\x80"},
        {0, "&#256;", "\xC4\x80"},
        {0, "&#0;", std::string(1, '\0')},
        {0, "&#;", std::string(1, '\0')},
        {0, "&#38;lt;", "&lt;"},          // the inserted "&" is not decoded again
        {0, "a & b &amp; c", "a & b & c"},
        {0, "&x&amp;", "&x&"},            // first ";" counts, even past another "&"
        {0, "&#65", "&#65"},
        {0, "no references", "no references"},
        {2, "x&nbsp;y&shy;z", "x\xA0y\xADz"},
    };
    for (const EntityCase& c : cases) {
        xstring text(c.input);
        text.DecodeEntities(c.flags);
        EXPECT_EQ(Escaped(text), Escaped(c.expected)) << "flags " << c.flags << " of " << c.input;
    }
}

TEST(XStringConvertTest, EntityNameTable)
{
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"nbsp", 160}, {"shy", 173}, {"middot", 183}, {"frac34", 190}, {"iquest", 191},
        {"Agrave", 192}, {"AElig", 198}, {"ETH", 208}, {"times", 215}, {"THORN", 222},
        {"szlig", 223}, {"auml", 228}, {"eth", 240}, {"divide", 247}, {"thorn", 254},
        {"yuml", 255}, {"foo", 0}, {"", 0}, {"Yuml", 0},
    };
    for (const auto& c : cases) {
        // With flags 4 each Latin-1 name gives its code from 160 to 255, and unknown, empty or
        // wrongly cased names give 0; with flags 0 every name gives 0.
        EXPECT_EQ(xstring::EntityCode(c.name, 4), c.code) << c.name;
        EXPECT_EQ(xstring::EntityCode(c.name, 0), 0) << c.name;
    }
}

TEST(XStringConvertTest, DecodeNamedEntityFlags)
{
    const struct {
        const char* name;
        int flags;
        std::string expected;
    } cases[] = {
        {"lt", 0, "<"},   {"gt", 4, ">"},   {"quot", 2, "\""}, {"apos", 0, "'"},
        {"amp", 6, "&"},  {"auml", 0, ""},  {"auml", 2, "\xE4"}, {"auml", 6, "\xE4"},
        {"loz", 4, ""},   {"loz", 6, "\xE2\x97\x8A"},            {"loz", 1, "\xE2\x97\x8A"},
        {"bogus", 2, ""}, {"bogus", 4, ""},
    };
    // An empty result means the name is not decoded under those flags; the five XML names decode
    // under every flag value tried.
    for (const auto& c : cases) {
        EXPECT_EQ(Escaped(xstring::DecodeNamedEntity(c.name, c.flags)), Escaped(c.expected))
            << c.name << " flags " << c.flags;
    }
}
