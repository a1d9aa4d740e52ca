/*
 * Tests TFlagsXml, a flag document that keeps keyed elements under one root, through its public
 * calls only. Each test builds a document from text, writes with the Add and Set calls, then
 * checks either ToString or the Get readers. Many tests parse the printed text again with a new
 * TFlagsXml, which shows that what the writers print the reader takes back unchanged. Text that is
 * invalid or unbalanced gives an empty document that ignores writes until Clear; after that it
 * prints under the root Flags.
 */
#include "project/automate/flagsxml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Empty text prints as an empty string, not as an empty root; the first AddText creates the root
// Flags.
TEST(TFlagsXmlDocument, EmptyTextThenOneKey)
{
    TFlagsXml flags("");
    EXPECT_EQ(flags.ToString(), "");
    flags.AddText("RN", "5");
    EXPECT_EQ(flags.ToString(), "<Flags><RN>5</RN></Flags>");
    EXPECT_EQ(flags.GetText("RN"), "5");
    // Lookup ignores case: "rn" finds the element written as "RN".
    EXPECT_EQ(flags.GetText("rn"), "5");
}

TEST(TFlagsXmlDocument, KeepsTheRootOfAParsedText)
{
    TFlagsXml flags("<Reservation><RM>101</RM></Reservation>");
    flags.AddText("GS", "2");
    EXPECT_EQ(flags.ToString(), "<Reservation><RM>101</RM><GS>2</GS></Reservation>");
    EXPECT_EQ(flags.GetText("RM"), "101");
    // Clear empties the document but keeps the parsed root name: the AddInt after it writes under
    // Reservation, not Flags.
    flags.Clear();
    EXPECT_EQ(flags.ToString(), "");
    flags.AddInt("RN", 7);
    EXPECT_EQ(flags.ToString(), "<Reservation><RN>7</RN></Reservation>");
}

TEST(TFlagsXmlDocument, InvalidOrBlankTextReadsEmptyValues)
{
    // One text has an unclosed root and the other has a trailing fragment after a complete
    // element; both make the whole text invalid, not just cut short.
    for (const char* text : {"<Flags><RN>5</RN>", "<Other>1</Other><x"}) {
        TFlagsXml flags(text);
        EXPECT_EQ(flags.ToString(), "") << text;
        EXPECT_EQ(flags.GetKeys(), "") << text;
        EXPECT_EQ(flags.GetText("RN"), "") << text;
        EXPECT_EQ(flags.GetInt("RN"), 0) << text;
        EXPECT_FALSE(flags.GetBool("RN")) << text;
        EXPECT_EQ(flags.GetPrevious("RN"), "") << text;
        // The list starts with a stale entry so that the check below shows GetList empties it even
        // when it fails.
        std::vector<xstring> list{"stale"};
        EXPECT_FALSE(flags.GetList("RN", list)) << text;
        EXPECT_TRUE(list.empty());
        // Writes to an invalid document are dropped, as the following read shows, until Clear is
        // called.
        flags.SetText("RN", "6");
        EXPECT_EQ(flags.GetText("RN"), "") << text;
        flags.Clear();
        flags.AddText("RN", "8");
        // After Clear the root is Flags, not the root named in the invalid text.
        EXPECT_EQ(flags.ToString(), "<Flags><RN>8</RN></Flags>") << text;
    }
}

// Element names that XML does not allow make the text invalid on reading, so no flag is written
// under a root that a path cannot name, and no second root is ever printed.
TEST(TFlagsXmlDocument, InvalidNamesMakeTheDocumentInvalid)
{
    for (const char* text : {"<\\!/>", "<\\Flags/>", "<1/>", "<Flags><R\\N>1</R\\N></Flags>", "<Flags a!='1'/>"}) {
        TFlagsXml flags(text);
        EXPECT_EQ(flags.ToString(), "") << text;
        EXPECT_EQ(flags.GetKeys(), "") << text;
        flags.AddText("RN", "5");
        EXPECT_EQ(flags.ToString(), "") << text;
        flags.Clear();
        flags.AddText("RN", "5");
        EXPECT_EQ(flags.ToString(), "<Flags><RN>5</RN></Flags>") << text;
        // Parsing the printed text again shows the cleared document now prints valid XML.
        EXPECT_EQ(TFlagsXml(flags.ToString()).GetText("RN"), "5") << text;
    }
}

// Text that is only whitespace counts as empty, not invalid: SetText works at once, with no Clear.
TEST(TFlagsXmlDocument, BlankTextIsAnEmptyFlagsDocument)
{
    TFlagsXml flags("  \r\n ");
    EXPECT_EQ(flags.ToString(), "");
    flags.SetText("RN", "6");
    EXPECT_EQ(flags.ToString(), "<Flags><RN>6</RN></Flags>");
}

// GetText reads the first of duplicate keys. SetText removes that first element and appends the
// new value at the end: CG1,RN5,CG2 becomes RN5,CG2,CG3, then RN6 moves last. SetInt on the
// missing key GS simply appends.
TEST(TFlagsXmlWriters, SetTextMovesTheFirstElementLast)
{
    TFlagsXml flags("");
    flags.AddText("CG", "1");
    flags.AddText("RN", "5");
    flags.AddText("CG", "2");
    EXPECT_EQ(flags.GetText("CG"), "1");
    flags.SetText("CG", "3");
    EXPECT_EQ(flags.ToString(), "<Flags><RN>5</RN><CG>2</CG><CG>3</CG></Flags>");
    flags.SetText("RN", "6");
    EXPECT_EQ(flags.ToString(), "<Flags><CG>2</CG><CG>3</CG><RN>6</RN></Flags>");
    flags.SetInt("GS", -4);
    EXPECT_EQ(flags.GetText("GS"), "-4");
}

// The limits of int32, uint32 and int64 print in full decimal. '<' and '&' are escaped on writing
// and restored on reading.
TEST(TFlagsXmlWriters, NumbersAndEscaping)
{
    TFlagsXml flags("");
    flags.AddInt("A", -2147483647 - 1);
    flags.AddUnsigned("B", 4294967295u);
    flags.AddInt64("C", -9223372036854775807LL - 1);
    flags.AddText("D", "a<b&c");
    EXPECT_EQ(flags.ToString(), "<Flags><A>-2147483648</A><B>4294967295</B><C>-9223372036854775808</C>"
                                "<D>a&lt;b&amp;c</D></Flags>");
    const TFlagsXml copy(flags.ToString());
    EXPECT_EQ(copy.GetInt("A"), -2147483647 - 1);
    EXPECT_EQ(copy.GetUnsigned("B"), 4294967295u);
    EXPECT_EQ(copy.GetInt64("C"), -9223372036854775807LL - 1);
    EXPECT_EQ(copy.GetText("D"), "a<b&c");
}

// One table row: the stored text, the expected 32-bit result, the expected GetBool result and the
// expected GetInt64 result.
struct NumberCase {
    const char* text;
    int32_t number;
    bool flag;
    int64_t wide;
};

class TFlagsXmlNumbers : public testing::TestWithParam<NumberCase> {};

// The number readers skip leading spaces, take a sign and stop at the first non-digit, so "
// +42abc" reads 42 and "x1" reads 0. GetBool is true exactly when the number is non-zero; "true"
// and "yes" read false.
TEST_P(TFlagsXmlNumbers, ReadsLikeToNumber)
{
    TFlagsXml flags("");
    flags.AddText("XX", GetParam().text);
    EXPECT_EQ(flags.GetInt("XX"), GetParam().number);
    EXPECT_EQ(flags.GetLong("XX"), GetParam().number);
    EXPECT_EQ(flags.GetInt64("XX"), GetParam().wide);
    // GetUnsigned is expected to equal the 32-bit result cast, so "-7" reads 4294967289.
    EXPECT_EQ(flags.GetUnsigned("XX"), static_cast<uint32_t>(GetParam().number));
    EXPECT_EQ(flags.GetBool("XX"), GetParam().flag);
}

// "4294967297" is 2^32+1: the 32-bit readers give 1, while GetInt64 keeps the full value.
INSTANTIATE_TEST_SUITE_P(Table, TFlagsXmlNumbers,
                         testing::Values(NumberCase{" +42abc", 42, true, 42}, NumberCase{"-7", -7, true, -7},
                                         NumberCase{"x1", 0, false, 0}, NumberCase{"1", 1, true, 1},
                                         NumberCase{"01", 1, true, 1}, NumberCase{"-1", -1, true, -1},
                                         NumberCase{"10", 10, true, 10}, NumberCase{"0", 0, false, 0},
                                         NumberCase{"00", 0, false, 0}, NumberCase{"", 0, false, 0},
                                         NumberCase{"true", 0, false, 0}, NumberCase{"yes", 0, false, 0},
                                         NumberCase{"4294967297", 1, true, 4294967297LL}));

// A missing key reads as empty text, zero and false, the same as the empty document above.
TEST(TFlagsXmlNumbers, MissingKeyReadsZero)
{
    const TFlagsXml flags("<Flags><RN>5</RN></Flags>");
    EXPECT_EQ(flags.GetText("RM"), "");
    EXPECT_EQ(flags.GetInt("RM"), 0);
    EXPECT_FALSE(flags.GetBool("RM"));
}

// SetPrevious stores its value in an element PREVIOUS_<key>, and a second call replaces it.
// GetKeys joins the keys in document order with '|' and leaves these elements out. An element
// named exactly PREVIOUS still counts as a key, while PREVIOUS_X does not.
TEST(TFlagsXmlKeys, LeavesOutPreviousValues)
{
    TFlagsXml flags("");
    flags.AddText("RN", "1");
    flags.SetPrevious("RN", "0");
    flags.AddText("RM", "101");
    EXPECT_EQ(flags.GetKeys(), "RN|RM");
    EXPECT_EQ(flags.GetPrevious("RN"), "0");
    EXPECT_EQ(flags.GetPrevious("RM"), "");
    flags.SetPrevious("RN", "1");
    EXPECT_EQ(flags.ToString(), "<Flags><RN>1</RN><RM>101</RM><PREVIOUS_RN>1</PREVIOUS_RN></Flags>");
    EXPECT_EQ(TFlagsXml("").GetKeys(), "");
    EXPECT_EQ(TFlagsXml("<Flags><PREVIOUS>1</PREVIOUS><PREVIOUS_X/></Flags>").GetKeys(), "PREVIOUS");
}

// AddChild nests each value under an element named after the key. The child is named after the key
// too, unless a third argument names it. GetList reads only the children with the expected name,
// so asking GP for children named GP finds none, returns false and empties the list.
TEST(TFlagsXmlLists, AddChildAndGetList)
{
    TFlagsXml flags("");
    flags.AddChild("GF", "A");
    flags.AddChild("GF", "B");
    flags.AddChild("GP", "x", "Item");
    EXPECT_EQ(flags.ToString(), "<Flags><GF><GF>A</GF><GF>B</GF></GF><GP><Item>x</Item></GP></Flags>");
    std::vector<xstring> list;
    EXPECT_TRUE(flags.GetList("GF", list));
    EXPECT_EQ(list, (std::vector<xstring>{"A", "B"}));
    EXPECT_TRUE(flags.GetList("GP", "Item", list));
    EXPECT_EQ(list, (std::vector<xstring>{"x"}));
    EXPECT_FALSE(flags.GetList("GP", list));
    EXPECT_TRUE(list.empty());
}

// Children with another name (X) are skipped, and the old list contents are replaced. A missing
// key returns false with an empty list.
TEST(TFlagsXmlLists, SkipsOtherNamesAndMissingKeys)
{
    const TFlagsXml flags("<Flags><GF><GF>a</GF><X>c</X><GF>d</GF></GF></Flags>");
    std::vector<xstring> list{"old"};
    EXPECT_TRUE(flags.GetList("GF", list));
    EXPECT_EQ(list, (std::vector<xstring>{"a", "d"}));
    EXPECT_FALSE(TFlagsXml("<Flags/>").GetList("GF", list));
    EXPECT_TRUE(list.empty());
}

// Keys that are no XML names (the registry's "#A" among them) are written so that the printed
// document reads back with every key and value; keys that are names print as they are.
class TFlagsXmlOddKeys : public testing::TestWithParam<const char*> {};

// Each key is used as a plain key, as a previous value and, with "L" appended, as a list key. The
// printed text must also parse on its own with XXML, and a reparsed copy must find every value
// under the original key.
TEST_P(TFlagsXmlOddKeys, PrintedDocumentReadsBackEveryKey)
{
    const std::string key = GetParam();
    TFlagsXml flags("");
    flags.AddText("RN", "5");
    flags.AddText(key, "1");
    flags.SetPrevious(key, "0");
    flags.AddChild(key + "L", "a");
    flags.AddChild(key + "L", "b");
    const std::string printed = flags.ToString();
    ASSERT_NE(printed, "");
    EXPECT_NE(XXML(printed).GetText(0), "") << printed;

    const TFlagsXml copy(printed);
    EXPECT_EQ(copy.GetText("RN"), "5") << printed;
    EXPECT_EQ(copy.GetText(key), "1") << printed;
    EXPECT_EQ(copy.GetPrevious(key), "0") << printed;
    // GetKeys returns the keys as they were given, not in their printed form, and still leaves out
    // the previous value.
    EXPECT_EQ(copy.GetKeys(), "RN|" + key + "|" + key + "L") << printed;
    std::vector<xstring> list;
    EXPECT_TRUE(copy.GetList(key + "L", list)) << printed;
    EXPECT_EQ(list, (std::vector<xstring>{"a", "b"}));
}

// Keys that are not XML names (leading '#' or digit, a space, markup, a backslash, two non-ASCII
// bytes) are mixed with name keys that contain underscores or digits. All of them must read back
// unchanged.
INSTANTIATE_TEST_SUITE_P(Table, TFlagsXmlOddKeys,
                         testing::Values("#A", "#M", "1A", "A B", "a<b>", "x\\y", "_x0023_A", "A_x", "_x", "N1",
                                         "GP1", "\xC3\xA4"));

TEST(TFlagsXmlKeys, NameKeysPrintUnchangedAndHashKeysReadBack)
{
    TFlagsXml flags("");
    flags.AddText("GP1", "2");
    flags.AddText("#A", "1");
    // The first 20 characters end exactly after "<GP1>2</GP1><", so only the name key's printed
    // form is fixed; the form of "#A" is left open.
    EXPECT_EQ(flags.ToString().substr(0, 20), "<Flags><GP1>2</GP1><");
    const TFlagsXml copy(flags.ToString());
    EXPECT_EQ(copy.GetText("#A"), "1");
    EXPECT_TRUE(copy.GetBool("#A"));
    EXPECT_EQ(copy.GetKeys(), "GP1|#A");
}

// A character XML does not have makes a read document invalid, never a shorter one; a written
// text has such bytes replaced, so its document reads back.
TEST(TFlagsXmlDocument, ForbiddenCharactersInvalidateReadingAndAreReplacedInWriting)
{
    // Character references to code 0 and 3 make the whole text invalid, so B, which follows them,
    // is not read either.
    for (const char* text : {"<r><A>x&#0;y</A><B>2</B></r>", "<r><A>x&#3;y</A><B>2</B></r>"}) {
        TFlagsXml read(text);
        EXPECT_EQ(read.ToString(), "") << text;
        EXPECT_EQ(read.GetKeys(), "") << text;
        EXPECT_EQ(read.GetText("B"), "") << text;
    }
    TFlagsXml written("");
    // The length 7 is passed so the embedded NUL is kept. NUL and 0x03 print as '?', and the tab
    // stays.
    written.AddText("A", std::string("x\0y\x03z\tw", 7));
    written.AddText("B", "2");
    const std::string printed = written.ToString();
    EXPECT_EQ(printed, "<Flags><A>x?y?z\tw</A><B>2</B></Flags>");
    const TFlagsXml copy(printed);
    EXPECT_EQ(copy.GetText("A"), "x?y?z\tw");
    EXPECT_EQ(copy.GetText("B"), "2");
}

} // namespace
