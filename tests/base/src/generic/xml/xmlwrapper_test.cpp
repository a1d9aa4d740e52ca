/*
 * Tests the XXML wrapper from parse to print. It covers the bounds on nesting, node count and
 * size, the output styles, path lookups written with backslash steps, calls on raw node handles,
 * and building and changing documents. A text that fails to parse leaves the document invalid:
 * printing yields an empty string and lookups return empty or false, though completed top-level
 * elements may stay reachable through the root calls. Select and SelectPath set a current node
 * that the one-argument GetTag and ExistTag read. A reparse or a failed select clears it, and
 * those calls then write an error line to stderr.
 */
#include "generic/xml/xmlwrapper.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "generic/exception/myexception.h"

namespace {

// An input and the single text that both style 0 and style 1 must print for it.
struct PrintCase {
    const char* input;
    const char* output;
};

class XXMLPrint : public testing::TestWithParam<PrintCase> {};

TEST_P(XXMLPrint, ParsesAndPrintsWithoutIndenting)
{
    // Style 1 must print exactly what style 0 does, so neither style adds indents or line breaks.
    const XXML xml(GetParam().input, true);
    EXPECT_EQ(xml.GetText(0), GetParam().output);
    EXPECT_EQ(xml.GetText(1), GetParam().output);
}

// Whitespace at the ends of text is trimmed, and text beside child elements is dropped.
// Declarations, comments, DOCTYPE, processing instructions and CDATA do not print. An attribute
// prints in double quotes unless its value holds one, and then in single quotes. &#65; prints A,
// while an unknown entity stays as text whose & prints as &amp;. A byte order mark is dropped, and
// a mismatched closing tag still closes.
INSTANTIATE_TEST_SUITE_P(
    Table, XXMLPrint,
    testing::Values(PrintCase{"", ""},
                    PrintCase{"<a><b>  x  </b></a>", "<a><b>x</b></a>"},
                    PrintCase{"<?xml version=\"1.0\"?>\r\n<!-- note <x> -->\n<a/>", "<a/>"},
                    PrintCase{"<!DOCTYPE a [<!ELEMENT a ANY>]><?pi data?><a></a>", "<a/>"},
                    PrintCase{"<a><![CDATA[x]]></a>", "<a/>"},
                    PrintCase{"<a>1<b/>2</a>", "<a><b/></a>"},
                    PrintCase{"<a> <b/> </a>", "<a><b/></a>"},
                    PrintCase{"<a x='1\"'/>", "<a x='1\"'/>"},
                    PrintCase{"<a x=\"it's &lt;\"/>", "<a x=\"it's &lt;\"/>"},
                    PrintCase{"<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&foo;</a>",
                              "<a>&lt;&gt;&amp;&quot;&apos;AB&amp;foo;</a>"},
                    PrintCase{"<a>&#233;</a>", "<a>\xC3\xA9</a>"},
                    PrintCase{"\xEF\xBB\xBF<a/>", "<a/>"},
                    PrintCase{"<a></b>", "<a/>"},
                    PrintCase{"<r/><s>t</s>", "<r/><s>t</s>"},
                    PrintCase{"<a>\t one two \r\n</a>", "<a>one two</a>"},
                    PrintCase{"<x:y_z-1.2 a:b='1' _c.d-e='2'/>", "<x:y_z-1.2 a:b=\"1\" _c.d-e=\"2\"/>"},
                    PrintCase{"<Z\xC3\xBCrich>1</Z\xC3\xBCrich>", "<Z\xC3\xBCrich>1</Z\xC3\xBCrich>"}));

class XXMLInvalid : public testing::TestWithParam<const char*> {};

// An invalid text must leave no message on stderr, and every read, Select of the first top-level
// element included, must come back empty or false.
TEST_P(XXMLInvalid, LeavesTheDocumentInvalidWithoutMessage)
{
    testing::internal::CaptureStderr();
    XXML xml(GetParam(), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(xml.GetText(0), "");
    EXPECT_EQ(xml.GetText(3), "");
    EXPECT_FALSE(xml.ExistTag("a", "b"));
    EXPECT_EQ(xml.Get("a", "b"), "");
    EXPECT_EQ(xml.GetNodeNames("", ","), "");
    EXPECT_FALSE(xml.Select("\\", nullptr));
}

// Cases: an unclosed element, a reference just past the highest Unicode code point, bare text, an
// unquoted attribute value, an unterminated comment and a trailing partial tag, then names that
// break the rules for XML names.
INSTANTIATE_TEST_SUITE_P(Table, XXMLInvalid,
                         testing::Values("<a><b/>", "<a>&#1114112;</a>", "text", "<a x=1/>", "<a><!-- x</a>",
                                         "<a/><b",
                                         // names that are not XML names
                                         "<\\!/>", "<1a/>", "<-a/>", "<a><b!c/></a>", "<a b\\c='1'/>",
                                         "<a 1='x'/>", "<a><.b></.b></a>"));

// Characters that XML has print and read back as they were; a document never prints a zero byte.
TEST(XXMLParse, AllowedCharacterReferencesReadBack)
{
    // Tab, line feed and carriage return given as references must survive a print and a reparse,
    // so printing keeps them in a form the parser reads back unchanged.
    const XXML xml("<r><A>a&#9;b&#10;c&#13;d&#65;</A><B>2</B></r>", true);
    EXPECT_EQ(xml.Get("r", "A"), "a\tb\nc\rdA");
    const std::string printed = xml.GetText(0);
    EXPECT_EQ(printed.find('\0'), std::string::npos);
    const XXML again(printed, true);
    EXPECT_EQ(again.Get("r", "A"), "a\tb\nc\rdA");
    EXPECT_EQ(again.Get("r", "B"), "2");
}

TEST(XXMLParse, EmptyTextIsAValidEmptyDocument)
{
    XXML xml("", true);
    EXPECT_EQ(xml.GetText(0), "");
    EXPECT_EQ(xml.GetRootName(), "");
    // A non-null sentinel shows that GetRoot writes nullptr rather than leaving the pointer as it
    // was.
    XNode* root = reinterpret_cast<XNode*>(1);
    EXPECT_TRUE(xml.GetRoot(&root));
    EXPECT_EQ(root, nullptr);
}

TEST(XXMLParse, FailedParseKeepsCompletedTopLevelElements)
{
    // The parse fails at "<b" after <a> completed, so a stays the root for the root calls while
    // printing refuses the invalid document.
    XXML xml("<a>1</a><b", true);
    EXPECT_EQ(xml.GetRootName(), "a");
    EXPECT_EQ(xml.GetRootText(), "1");
    EXPECT_EQ(xml.GetText(0), "");
}

TEST(XXMLParse, ReparseReplacesContentAndClearsCurrentNode)
{
    XXML xml("<a><b>1</b></a>", true);
    // Sets a current node, so the reparse below must clear it for GetTag to fail.
    ASSERT_TRUE(xml.Select("\\", nullptr));
    xml.Parse("<c><d>2</d></c>", true);
    EXPECT_EQ(xml.GetText(0), "<c><d>2</d></c>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml.GetTag("d"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Get Tag:d called, null pointer\n");
    // A failed parse between two good ones must not block the later one.
    xml.Parse("<broken", true);
    xml.Parse("<e/>", true);
    EXPECT_EQ(xml.GetText(0), "<e/>");
}

TEST(XXMLParse, CallerTextIsLeftUntouchedAndLengthFormCutsTheText)
{
    std::string text = "<a>&amp; x</a>";
    // With false the caller's string stays as it was, while Get still returns the decoded "& x".
    XXML xml(text, false);
    EXPECT_EQ(text, "<a>&amp; x</a>");
    EXPECT_EQ(xml.Get(xml.GetRootNode()), "& x");
    // The length form reads only the first 4 bytes, so <b/> is never seen.
    const XXML cut("<a/><b/>", 4, true);
    EXPECT_EQ(cut.GetText(0), "<a/>");
}

TEST(XXMLParse, RefusesNestingDeeperThanTheLimit)
{
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<n>";
        for (int i = 0; i < depth; ++i)
            text += "</n>";
        return text;
    };
    // 256 levels are the most accepted. 257 are refused without any stderr message, as are 100000
    // unclosed levels and levels whose quoted attribute holds "/>", which must not end the tag.
    EXPECT_NE(XXML(nested(256), true).GetText(0), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(XXML(nested(257), true).GetText(0), "");
    std::string open;
    for (int i = 0; i < 100000; ++i)
        open += "<a>";
    EXPECT_EQ(XXML(open, true).GetText(0), "");
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<n x='/>'>";
    EXPECT_EQ(XXML(deep, true).GetText(0), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A text of more than a few hundred tags has its names checked while its shape is scanned;
// the verdict is that of a short text with the same names. Names cross 16-byte steps.
TEST(XXMLParse, LongTextsCheckNamesAsShortOnes)
{
    // 300 empty tags on each side push the text past the length at which names are checked during
    // the shape scan.
    const std::string filler = [] {
        std::string tags;
        for (int i = 0; i < 300; ++i)
            tags += "<f/>";
        return tags;
    }();
    const struct {
        std::string element;
        bool valid;
    } cases[] = {
        {"<a/>", true},
        {"<x:y_z-1.2 a:b='1' _c.d-e=\"2\"/>", true},
        {"<Z\xC3\xBCrich>1</Z\xC3\xBCrich>", true},
        {"<" + std::string(40, 'n') + " " + std::string(33, 'k') + "='v'/>", true},
        {"<1a/>", false},
        {"<-a/>", false},
        {"<a><b!c/></a>", false},
        {"<a b\\c='1'/>", false},
        {"<a 1='x'/>", false},
        {"<a><.b></.b></a>", false},
        {"<" + std::string(17, 'n') + "!/>", false},
        {"<n " + std::string(31, 'k') + "\\='v'/>", false},
        {"<" + std::string(20, 'n') + "\x01n/>", false},
    };
    for (const auto& c : cases) {
        // The same element alone and inside the filler must get the same verdict.
        const XXML shortText("<r>" + c.element + "</r>", true);
        const XXML longText("<r>" + filler + c.element + filler + "</r>", true);
        EXPECT_EQ(!shortText.GetText(0).empty(), c.valid) << c.element;
        EXPECT_EQ(!longText.GetText(0).empty(), c.valid) << c.element;
    }
}

// The nesting bound holds with texts of any length between the tags, and with comments,
// quoted values and CDATA that hold tags.
TEST(XXMLParse, NestingBoundHoldsBetweenTextsOfAnyLength)
{
    // Lengths just below, at and above 8 and 16 shift where each tag falls in the text.
    for (const size_t textLength : {size_t(0), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16),
                                    size_t(17), size_t(40)}) {
        const std::string text(textLength, 't');
        const auto nested = [&](int depth) {
            std::string nest;
            // Each level holds a quoted '<x>', a commented <y> and a CDATA <z>. None of them may
            // count as a level, so 256 levels still pass and 257 fail.
            for (int i = 0; i < depth; ++i)
                nest += "<n a='<x>'>" + text + "<!--<y>--><![CDATA[<z>]]>";
            for (int i = 0; i < depth; ++i)
                nest += "</n>";
            return nest;
        };
        EXPECT_FALSE(XXML(nested(256), true).GetText(0).empty()) << textLength;
        EXPECT_TRUE(XXML(nested(257), true).GetText(0).empty()) << textLength;
    }
}

// A text from a peer costs at most 16 MiB and one million elements and attributes.
TEST(XXMLParse, RefusesTextsBeyondTheSizeAndNodeBounds)
{
    // Builds a root with count empty children; with "<r>" that is count + 1 elements.
    const auto siblings = [](const std::string& root, size_t count) {
        std::string text = root;
        for (size_t i = 0; i < count; ++i)
            text += "<a/>";
        return text + "</r>";
    };
    // "<r>" and "</r>" take 7 bytes between them, so the text is exactly bytes long.
    const auto sized = [](size_t bytes) { return "<r>" + std::string(bytes - 7, 'x') + "</r>"; };
    // 999999 children plus the root make exactly one million nodes and pass; one more child fails.
    // The root's attribute counts as a node, so 999999 children with it fail as well. 16 MiB is
    // 16777216 bytes, the largest size accepted.
    const struct {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"a million nodes", siblings("<r>", 999999), true},
        {"one node more", siblings("<r>", 1000000), false},
        {"attributes count", siblings("<r x='1'>", 999999), false},
        {"16 MiB", sized(size_t(16) << 20), true},
        {"one byte more", sized((size_t(16) << 20) + 1), false},
    };
    for (const auto& c : cases) {
        const XXML xml(c.text, true);
        EXPECT_EQ(xml.GetText(0).empty(), !c.valid) << c.what;
        // A child a can be found only when the text was accepted.
        EXPECT_EQ(xml.ExistTag("r", "a"), c.valid && c.text.find("<a/>") != std::string::npos) << c.what;
    }
    // Refused before any element is made.
    std::string empties;
    // 64 MiB of "<a/>" is 16777216 elements, four times the size bound.
    for (size_t i = 0; i < (size_t(64) << 20) / 4; ++i)
        empties += "<a/>";
    // No root name survives, unlike a malformed text whose completed top-level elements stay.
    EXPECT_EQ(XXML(empties, true).GetRootName(), "");
}

// ---------------------------------------------------------------- paths

TEST(XXMLPath, StepsAreExactAndTheFinalNameIgnoresCase)
{
    // Path steps match with exact case, so "A\\B" fails. Leading, trailing and doubled separators
    // are ignored, and the final name c finds C.
    const XXML xml("<a><b><C>1</C></b></a>", true);
    EXPECT_EQ(xml.Get("A\\B", "c"), "");
    EXPECT_EQ(xml.Get("a\\b", "c"), "1");
    EXPECT_EQ(xml.Get("a\\b\\", "C"), "1");
    EXPECT_EQ(xml.Get("\\a\\b", "c"), "1");
    EXPECT_EQ(xml.Get("a\\\\b", "c"), "1");
    EXPECT_EQ(xml.Get("a", "B"), "");  // b has children, so no text
    EXPECT_TRUE(xml.ExistTag("a", "B"));
    EXPECT_FALSE(xml.ExistTag("a\\x", "c"));
    // Neither the empty path nor "\\" gives text for a top-level name.
    EXPECT_EQ(xml.Get("", "a"), "");
    EXPECT_EQ(xml.Get("\\", "a"), "");
    EXPECT_FALSE(xml.ExistTag("\\", "a"));
}

TEST(XXMLPath, FirstTopLevelMatchIgnoringCaseMustMatchExactly)
{
    // Lookup takes the first top-level element matching ignoring case, <A>, then requires an exact
    // match, so "a" fails even though <a> follows.
    const XXML xml("<A><b>1</b></A><a><b>2</b></a>", true);
    EXPECT_EQ(xml.Get("a", "b"), "");
    EXPECT_EQ(xml.Get("A", "b"), "1");
}

TEST(XXMLPath, NullFinalNameTakesTheFirstChild)
{
    XXML xml("<a><x><v>1</v></x><y>2</y></a>", true);
    // A null final name takes the first child, here x under a.
    EXPECT_TRUE(xml.ExistTag("a", nullptr));
    ASSERT_TRUE(xml.SelectPath("a", nullptr));
    EXPECT_EQ(xml.GetTag("v"), "1");
    // y holds only text, so it has no first child. The failed SelectPath clears the current node,
    // and the one-argument ExistTag then writes its error line.
    EXPECT_FALSE(xml.SelectPath("a\\y", nullptr));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(xml.ExistTag("v"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exist Tag:v called, null pointer\n");
}

TEST(XXMLPath, NullNameThrowsOnValidDocumentOnly)
{
    // Get with a null name throws TMyException naming the check and the function, but only when
    // the document parsed.
    const XXML valid("<a/>", true);
    try {
        valid.Get("a", nullptr);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "Tag!=0");
        EXPECT_EQ(e.Function(), "Get");
    }
    const XXML invalid("<a", true);
    EXPECT_EQ(invalid.Get("a", nullptr), "");
}

TEST(XXMLPath, FindNodeSpecialForms)
{
    const XXML xml("<Root><k>v</k></Root>", true);
    XNode* node = nullptr;
    // With the empty path the name is matched among top-level elements ignoring case, so "root"
    // finds <Root>.
    EXPECT_TRUE(xml.FindNode("", "root", &node));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(xml.Get(node, "k"), "v");
    // A miss under "\\" sets the out pointer to nullptr.
    EXPECT_FALSE(xml.FindNode("\\", "other", &node));
    EXPECT_EQ(node, nullptr);
    // A miss under a real path leaves the out pointer untouched, as the sentinel 8 shows.
    XNode* kept = reinterpret_cast<XNode*>(8);
    EXPECT_FALSE(xml.FindNode("Root", "missing", &kept));
    EXPECT_EQ(kept, reinterpret_cast<XNode*>(8));
    EXPECT_TRUE(xml.FindNode("Root", "K", &node));
    EXPECT_EQ(xml.Get(node), "v");
}

TEST(XXMLPath, SelectForms)
{
    XXML xml("<Root><k>v</k></Root><Other/>", true);
    // "\\" selects the first top-level element, and GetTag then reads its child ignoring case.
    EXPECT_TRUE(xml.Select("\\", nullptr));
    EXPECT_EQ(xml.GetTag("K"), "v");
    EXPECT_TRUE(xml.ExistTag("k"));
    // "other" selects <Other> ignoring case, so k is no longer under the current node.
    EXPECT_TRUE(xml.Select("other", nullptr));
    EXPECT_FALSE(xml.ExistTag("k"));
    EXPECT_FALSE(xml.Select("", nullptr));
    EXPECT_FALSE(xml.Select("Root", "missing"));
    // The failed selects clear the current node, so the one-argument ExistTag writes its error
    // line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(xml.ExistTag("k"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exist Tag:k called, null pointer\n");
    EXPECT_TRUE(xml.Select("Root", "k"));
}

TEST(XXMLPath, GetNodeNames)
{
    const XXML xml("<r><a/><b><x/></b><c/></r><s/>", true);
    // The empty path and "\\" both list the top-level names. Any other path lists the children of
    // its element, and a leaf or a missing path gives an empty string.
    EXPECT_EQ(xml.GetNodeNames("", ","), "r,s");
    EXPECT_EQ(xml.GetNodeNames("\\", ","), "r,s");
    EXPECT_EQ(xml.GetNodeNames("r", "|"), "a|b|c");
    EXPECT_EQ(xml.GetNodeNames("r\\b", "|"), "x");
    EXPECT_EQ(xml.GetNodeNames("r\\a", "|"), "");
    EXPECT_EQ(xml.GetNodeNames("q", "|"), "");
}

// The empty path and "\\" mean different things to different operations.
TEST(XXMLPath, SpecialFormsPerOperation)
{
    XXML xml("<Root><k>v</k></Root><Other><j/></Other>", true);
    XNode* node = nullptr;
    const struct {
        const char* path;
        bool get;          // Get / ExistTag / SelectPath with "k"
        bool select;       // Select with "k"
        const char* child; // Select without a name: a child of the selected node, "" for none
        const char* names;
    } cases[] = {
        {"", false, false, "", "Root,Other"},
        {"\\", false, false, "k", "Root,Other"},
        {"\\\\", false, false, "", ""},
        {"Root", true, true, "k", "k"},
        {"root", false, false, "k", ""},
        {"OTHER", false, false, "j", ""},
    };
    // For each path, Get, ExistTag and SelectPath agree, and Select with a name needs the exact
    // step. Select without a name also takes "root" and "OTHER" ignoring case and lands on the
    // first child. The doubled separator matches nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(xml.Get(c.path, "k") == "v", c.get);
        EXPECT_EQ(xml.ExistTag(c.path, "k"), c.get);
        EXPECT_EQ(xml.SelectPath(c.path, "k"), c.get);
        EXPECT_EQ(xml.Select(c.path, "k"), c.select);
        EXPECT_EQ(xml.Select(c.path, nullptr), *c.child != 0);
        if (*c.child) {
            EXPECT_TRUE(xml.ExistTag(c.child));
        }
        EXPECT_EQ(xml.GetNodeNames(c.path, ","), c.names);
    }
    // FindNode: the empty path and "\\" look the name up among the top-level elements.
    EXPECT_TRUE(xml.FindNode("\\", "other", &node));
    // GetNodeXml prints the found element with its children.
    EXPECT_EQ(xml.GetNodeXml(node), "<Other><j/></Other>");
    // A null name fails and sets node to nullptr.
    EXPECT_FALSE(xml.FindNode("\\", nullptr, &node));
    EXPECT_EQ(node, nullptr);
}

// Path creation continues at the first child matching the step ignoring case, so an earlier
// sibling whose name differs only in case receives the rest of the path.
TEST(XXMLCreate, PathCreationContinuesAtAnEarlierSiblingIgnoringCase)
{
    XXML xml("<r><A/></r>", true);
    // Step a matches <A> ignoring case, so b and n are made inside <A>, and the expected text also
    // shows an empty <a/> appended to r.
    xml.AddTag("r\\a\\b", "n", "1");
    EXPECT_EQ(xml.GetText(0), "<r><A><b><n>1</n></b></A><a/></r>");
    // The second call reaches the existing b and appends m after n.
    xml.AddTag("r\\A\\b", "m", "2");
    EXPECT_EQ(xml.GetText(0), "<r><A><b><n>1</n><m>2</m></b></A><a/></r>");
}

TEST(XXMLCurrentNode, GetTagWithoutCurrentNodeWritesTheErrorLine)
{
    const XXML xml("", true);
    // With no current node, GetTag returns empty and writes exactly this line to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml.GetTag("x"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Get Tag:x called, null pointer\n");
}

// ---------------------------------------------------------------- node handles

TEST(XXMLHandles, NullHandlesThrow)
{
    XXML xml("<a/>", true);
    // Each call with a null node must throw TMyException carrying the given message and function
    // name; AddAttr's message differs from the others.
    const std::pair<std::function<void()>, std::pair<const char*, const char*>> cases[] = {
        {[&] { xml.Get(nullptr); }, {"Node!=0", "Get"}},
        {[&] { xml.Get(nullptr, "x"); }, {"Node!=0", "Get"}},
        {[&] { xml.Exist(nullptr, "x"); }, {"Node!=0", "Exist"}},
        {[&] { xml.GetAttr(nullptr, "x"); }, {"Node!=0", "GetAttr"}},
        {[&] { xml.ExistAttr(nullptr, "x"); }, {"Node!=0", "ExistAttr"}},
        {[&] { xml.AddAttr(nullptr, "x", "1"); }, {"NodePtr", "AddAttr"}},
    };
    // Whatever the calls write to stderr is captured and dropped.
    testing::internal::CaptureStderr();
    for (const auto& [call, expected] : cases) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << expected.second;
        } catch (const TMyException& e) {
            EXPECT_EQ(e.Message(), expected.first);
            EXPECT_EQ(e.Function(), expected.second);
            // The file recorded in the exception must be the wrapper's own source.
            EXPECT_NE(e.File().find("generic/xml/xmlwrapper"), std::string::npos);
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(XXMLHandles, WalksLikeNamedElementsIgnoringCase)
{
    const XXML xml("<r><item>1</item><x>-</x><ITEM>2</ITEM><item>3</item></r>", true);
    XNode* root = xml.GetRootNode();
    ASSERT_NE(root, nullptr);
    std::string seen;
    XNode* node = nullptr;
    // ExistTag finds the first child named item ignoring case. NextTag then moves to each later
    // sibling matching ignoring case, skipping x, which yields 1, 2, 3.
    for (bool found = xml.ExistTag(root, "Item", &node); found; found = xml.NextTag(node, &node, "item"))
        seen += xml.Get(node);
    EXPECT_EQ(seen, "123");
    // NextTag from nullptr fails and writes nullptr.
    EXPECT_FALSE(xml.NextTag(nullptr, &node, nullptr));
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(xml.ExistTag(root, "none", &node));
    EXPECT_EQ(node, nullptr);
    // Exist, Get and GetChildXml on a node match the name exactly: ITEM is the third child, and X
    // finds nothing.
    EXPECT_TRUE(xml.Exist(root, "ITEM"));
    EXPECT_FALSE(xml.Exist(root, "Item"));
    EXPECT_EQ(xml.Get(root, "ITEM"), "2");
    EXPECT_EQ(xml.GetChildXml(root, "x"), "<x>-</x>");
    EXPECT_EQ(xml.GetChildXml(root, "X"), "");
    EXPECT_EQ(xml.GetChildXml(nullptr, "x"), "");
    EXPECT_EQ(xml.GetNodeXml(root), "<r><item>1</item><x>-</x><ITEM>2</ITEM><item>3</item></r>");
    EXPECT_EQ(xml.GetNodeXml(nullptr), "");
}

TEST(XXMLHandles, Attributes)
{
    // The repeated attribute a is kept, and GetAttr returns the first. A null name means the first
    // attribute, and names match exactly.
    const XXML xml("<r a=\"1\" b='2' a=\"3\"/>", true);
    XNode* root = xml.GetRootNode();
    EXPECT_EQ(xml.GetAttr(root, "a"), "1");
    EXPECT_EQ(xml.GetAttr(root, "b"), "2");
    EXPECT_EQ(xml.GetAttr(root, nullptr), "1");
    EXPECT_EQ(xml.GetAttr(root, "A"), "");
    EXPECT_TRUE(xml.ExistAttr(root, nullptr));
    EXPECT_FALSE(xml.ExistAttr(root, "c"));
}

// ---------------------------------------------------------------- creating

TEST(XXMLCreate, AddNodeBuildsTheWholePath)
{
    XXML xml("", true);
    // The trailing separator is ignored, and R and S are created on the way.
    xml.AddNode("R\\S\\", "T", "v", true);
    EXPECT_EQ(xml.GetText(0), "<R><S><T>v</T></S></R>");
    // A null value gives an empty element, and a null name adds nothing.
    xml.AddNode("R\\S", "U", nullptr, true);
    xml.AddNode("R", nullptr, nullptr, true);
    EXPECT_EQ(xml.GetText(0), "<R><S><T>v</T><U/></S></R>");
    XNode* made = nullptr;
    xml.AddNode("R", std::string("V"), &made);
    ASSERT_NE(made, nullptr);
    // An empty name adds nothing and leaves made at V, so W lands inside V.
    xml.AddNode("R", std::string(), &made);
    xml.AddTag(made, "W", 7u);
    // The length 3 cuts abcdef to abc.
    xml.AddNode("R", "X", "abcdef", 3u);
    EXPECT_EQ(xml.GetText(0), "<R><S><T>v</T><U/></S><V><W>7</W></V><X>abc</X></R>");
}

TEST(XXMLCreate, PathNotMatchingTheRootExactlyAddsATopLevelElement)
{
    XXML xml("<r/>", true);
    // x does not match the root exactly, so a second top-level element x is made.
    xml.AddTag("x\\y", "n", "1");
    EXPECT_EQ(xml.GetText(0), "<r/><x><y><n>1</n></y></x>");
    // The empty path adds a top-level element at the end, while "\\" adds into the first top-level
    // element, r.
    xml.AddTag("", "top", "t");
    xml.AddTag("\\", "first", "f");
    EXPECT_EQ(xml.GetText(0), "<r><first>f</first></r><x><y><n>1</n></y></x><top>t</top>");
}

TEST(XXMLCreate, NumbersAndEscaping)
{
    XXML xml("", true);
    // Signed and unsigned extremes print in decimal, and < is escaped and reads back.
    xml.AddTag("r", "a", int32_t{-5});
    xml.AddTag("r", "b", uint32_t{4294967295u});
    xml.AddTag("r", "c", int32_t{INT_MIN});
    xml.AddTag("r", "d", "a<b");
    const std::string text = xml.GetText(0);
    EXPECT_EQ(text, "<r><a>-5</a><b>4294967295</b><c>-2147483648</c><d>a&lt;b</d></r>");
    const XXML back(text, true);
    EXPECT_EQ(back.Get("r", "d"), "a<b");
}

TEST(XXMLCreate, ChildrenAttributesAndContainers)
{
    XXML xml("<r/>", true);
    XNode* root = xml.GetRootNode();
    // AddChild returns nullptr for a null parent and returns the parent itself for an empty name,
    // adding nothing.
    EXPECT_EQ(xml.AddChild(nullptr, "a", "1"), nullptr);
    EXPECT_EQ(xml.AddChild(root, "", "1"), root);
    XNode* a = xml.AddChild(root, "a", "");
    // A second k is appended rather than replacing the first, and the value holding a double quote
    // prints in single quotes. A null attribute name adds nothing.
    xml.AddAttr(a, "k", "say \"hi\"");
    xml.AddAttr(a, "k", "2");
    xml.AddAttr(a, nullptr, "2");
    XNode* b = nullptr;
    xml.AddChild(root, "b", "x", &b);
    // AddContainer wraps b in a new box, so b appears only inside it.
    xml.AddContainer(root, "box", b);
    xml.AddTagAttr("r", "c", "t", "id", "7", true, nullptr);
    // With a null name, the attribute goes on the path's element r itself.
    xml.AddTagAttr("r", nullptr, nullptr, "top", "1", true, nullptr);
    // AddPathAttr creates d under r to hold p.
    xml.AddPathAttr("r\\d", "p", "q");
    EXPECT_EQ(xml.GetText(0),
              "<r top=\"1\"><a k='say \"hi\"' k=\"2\"/><box><b>x</b></box><c id=\"7\">t</c><d p=\"q\"/></r>");
}

TEST(XXMLCreate, SetTagMovesTheElementBehindItsSiblings)
{
    XXML xml("<r><a>1</a><b>2</b></r>", true);
    // SetTag on an existing child removes it and appends it anew with the new text, so a ends up
    // after b.
    xml.SetTag("r", "a", "3");
    EXPECT_EQ(xml.GetText(0), "<r><b>2</b><a>3</a></r>");
    xml.SetTag("r", "new", "4");
    EXPECT_EQ(xml.GetText(0), "<r><b>2</b><a>3</a><new>4</new></r>");
    XXML invalid("<r", true);
    // An invalid document still has no root after SetTag.
    invalid.SetTag("r", "a", "1");
    EXPECT_EQ(invalid.GetRootNode(), nullptr);
}

TEST(XXMLCreate, RemoveTag)
{
    XXML xml("<r><a>1</a><a>2</a><b/></r><S/>", true);
    // The name matches ignoring case, and only the first a goes.
    xml.RemoveTag("r", "A");
    EXPECT_EQ(xml.GetText(0), "<r><a>2</a><b/></r><S/>");
    // With a null name, "s" removes the top-level S, matched ignoring case.
    xml.RemoveTag("s", nullptr);
    EXPECT_EQ(xml.GetText(0), "<r><a>2</a><b/></r>");
    // With a null name and a trailing separator, the first child of r goes instead of r.
    xml.RemoveTag("r\\", nullptr);
    EXPECT_EQ(xml.GetText(0), "<r><b/></r>");
    xml.RemoveTag("r", "missing");
    EXPECT_EQ(xml.GetText(0), "<r><b/></r>");
}

// ---------------------------------------------------------------- text output styles

TEST(XXMLText, Styles)
{
    const XXML xml("<a>1</a>", true);
    // Style 2 wraps the element in this head and tail with CR line ends; the byte counts pin them
    // exactly.
    const std::string head = "<?xml version=\"1.0\"?>\r"
                             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\r"
                             "<SOAP-ENV:Body>\r";
    const std::string tail = "\r</SOAP-ENV:Body>\r</SOAP-ENV:Envelope>\r\n";
    EXPECT_EQ(head.size(), 117u);
    EXPECT_EQ(tail.size(), 40u);
    EXPECT_EQ(xml.GetText(2), head + "<a>1</a>" + tail);
    EXPECT_EQ(xml.GetText(3), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>1</a>");
    EXPECT_EQ(xml.GetText(4), "<?xml version=\"1.0\" encoding=\"iso8859-1\"?><a>1</a>");
    // Styles 5, 7 and -1 print nothing.
    EXPECT_EQ(xml.GetText(5), "");
    EXPECT_EQ(xml.GetText(7), "");
    EXPECT_EQ(xml.GetText(-1), "");
}

TEST(XXMLText, StoragePoolCarriesLargeDocuments)
{
    XXML xml("", true);
    const std::string big(5000, 'x');
    // Every 50th element (e0, e50, e100, e150) carries 5000 bytes, about 20 KB of text in all,
    // which must survive a print and a reparse.
    for (int i = 0; i < 200; ++i)
        xml.AddTag("r", "e" + std::to_string(i), i % 50 ? std::to_string(i) : big);
    const XXML back(xml.GetText(0), true);
    EXPECT_EQ(back.Get("r", "e0"), big);
    EXPECT_EQ(back.Get("r", "e199"), "199");
}

} // namespace
