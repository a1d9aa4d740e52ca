#include "generic/xml/xmlbounded.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Whether the text stays within limit levels of nesting, as the bounded parse reads it.
bool DepthWithin(const std::string& text, size_t limit = XmlMaxDepth)
{
    std::vector<char> parsed(text.begin(), text.end());
    parsed.push_back('\0');
    TXmlBoundedDocument document(limit);
    return document.Read(parsed.data()) != TXmlBoundedDocument::TResult::OverBounds;
}

struct DepthCase {
    std::string text;
    size_t limit;
    bool within;
};

class XmlDepthWithinTable : public testing::TestWithParam<DepthCase> {};

TEST_P(XmlDepthWithinTable, CountsElementLevelsAsRapidxmlReadsThem)
{
    EXPECT_EQ(DepthWithin(GetParam().text, GetParam().limit), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlDepthWithinTable,
    testing::Values(DepthCase{"", 0, true},
                    DepthCase{"<a/>", 0, true},
                    DepthCase{"<a></a>", 0, false},
                    DepthCase{"<a><b><c/></b></a>", 2, true},
                    DepthCase{"<a><b><c></c></b></a>", 2, false},
                    // siblings do not add up
                    DepthCase{Repeat("<a></a>", 50), 1, true},
                    DepthCase{"<r>" + Repeat("<a/>", 50) + "</r>", 1, true},
                    // "/>" and ">" inside quoted values do not end the tag
                    DepthCase{Repeat("<a x='/>'>", 3), 2, false},
                    DepthCase{Repeat("<a x=\"/>\" y='>'>", 3), 3, true},
                    // a quote in an element name is part of the name
                    DepthCase{Repeat("<a'>", 3), 2, false},
                    // tags inside comments, CDATA, PIs and DOCTYPE are not elements
                    DepthCase{"<r><!--<a><b><c>--></r>", 1, true},
                    DepthCase{"<r><![CDATA[<a><b><c>]]></r>", 1, true},
                    DepthCase{"<?pi <a><b>?><r/>", 0, true},
                    DepthCase{"<!DOCTYPE r [<!ELEMENT a (b)> [<x>]]><r/>", 0, true},
                    // an unknown "<!" ends at the first ">" as in rapidxml
                    DepthCase{"<!x [ > <a><b><c>", 2, false},
                    // closing tags with blanks still close
                    DepthCase{Repeat("<a></a >", 10), 1, true},
                    // a stray closing tag at top level ends the parse
                    DepthCase{"</x>" + Repeat("<a>", 10), 1, true},
                    DepthCase{"\xEF\xBB\xBF<a><b></b></a>", 1, false}));

TEST(XmlDepthWithin, DefaultLimitIs256)
{
    EXPECT_TRUE(DepthWithin(Repeat("<n>", 256) + Repeat("</n>", 256)));
    EXPECT_FALSE(DepthWithin(Repeat("<n>", 257) + Repeat("</n>", 257)));
}

} // namespace
