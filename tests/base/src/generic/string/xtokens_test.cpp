/*
 * Checks xtokens, which keeps a source text together with the list of tokens split from it. It is
 * built either from an argument count and array or from a text and a separator string. The tests
 * also cover Contains, GetValue, Remove and copy assignment, and compare token lists through Plain
 * against Pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "base/src/generic/string/xstring_pieces.h"

TEST(XTokensTest, FromArguments)
{
    const char* argv[] = {"/opt/gwy/gwy", "-console", "-name", "two words", "", nullptr, "-x"};
    // The count of 7 includes the nullptr entry. Each non-null argument adds its text and one
    // blank, so the empty argument adds a lone blank (hence the double blank before -x) and the
    // null entry adds nothing.
    const xtokens tokens(7, argv);
    EXPECT_EQ(tokens.text, "/opt/gwy/gwy -console -name two words  -x ");
    // The program path stays first; blanks inside an argument split it; empty ones vanish.
    EXPECT_EQ(Plain(tokens.tokens), (Pieces{"/opt/gwy/gwy", "-console", "-name", "two", "words", "-x"}));
}

TEST(XTokensTest, EmptyArguments)
{
    const char* argv[] = {"prog"};
    // A count of zero yields nothing even though the array holds an entry. A null array with a
    // positive count is accepted and yields nothing.
    EXPECT_TRUE(xtokens(0, argv).tokens.empty());
    EXPECT_TRUE(xtokens(0, argv).text.empty());
    EXPECT_TRUE(xtokens(1, nullptr).tokens.empty());
    const char* nulls[] = {nullptr, nullptr};
    // Null entries add no text at all, not even the trailing blank that other arguments get.
    EXPECT_TRUE(xtokens(2, nulls).text.empty());
    EXPECT_TRUE(xtokens(2, nulls).tokens.empty());
}

TEST(XTokensTest, FromText)
{
    // The text is kept verbatim, double blank included, while the run of two separators produces
    // no empty token.
    const xtokens tokens("set  level 3", " ");
    EXPECT_EQ(tokens.text, "set  level 3");
    EXPECT_EQ(Plain(tokens.tokens), (Pieces{"set", "level", "3"}));

    const xtokens none(nullptr, " ");
    EXPECT_TRUE(none.text.empty());
    EXPECT_TRUE(none.tokens.empty());

    // Runs of other separators collapse the same way: "a;;b" gives two tokens.
    EXPECT_EQ(Plain(xtokens("a;;b", ";").tokens), (Pieces{"a", "b"}));
}

TEST(XTokensTest, Contains)
{
    // Tokens are "-console" and "-port=80". With exact set a token must equal the text; otherwise
    // a token matches when it starts with the text.
    const xtokens tokens("-console -port=80", " ");
    struct Case {
        const char* text;
        bool exact;
        bool expected;
    };
    const Case cases[] = {
        {"-console", true, true},
        {"-cons", true, false},
        {"-cons", false, true},
        {"-port=", false, true},
        {"-port=", true, false},
        {"-Console", false, false}, // case-sensitive
        {"port", false, false},     // begins with, not contains
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens.Contains(c.text, c.exact), c.expected) << c.text << " " << c.exact;
    // A default xtokens has no tokens, so not even an empty prefix is found.
    EXPECT_FALSE(xtokens().Contains("", false));
}

TEST(XTokensTest, GetValue)
{
    // GetValue returns the token that holds the key, with every occurrence of the key erased:
    // "-port=80" gives "80", "-name=a-name=b" gives "ab".
    const xtokens tokens("-console -port=80 -name=a-name=b", " ");
    EXPECT_EQ(tokens.GetValue("-port="), "80");
    EXPECT_EQ(tokens.GetValue("-name="), "ab"); // every occurrence removed
    EXPECT_EQ(tokens.GetValue("nothing"), "");
    // An empty key yields an empty result rather than a whole token.
    EXPECT_EQ(tokens.GetValue(""), "");
    EXPECT_EQ(tokens.GetValue("sole"), "-con"); // found anywhere in a token
}

TEST(XTokensTest, Remove)
{
    xtokens tokens("-a -service -b -service2 -c", " ");
    // Every token containing "service" anywhere is dropped from the list, and matched text is also
    // cut out of the kept text.
    tokens.Remove("service");
    EXPECT_EQ(Plain(tokens.tokens), (Pieces{"-a", "-b", "-c"}));
    EXPECT_EQ(tokens.text, "-a  -b 2 -c"); // "-service" removed first, leaving "2" of "-service2"

    xtokens same("x x y", " ");
    same.Remove("x"); // adjacent matches: the token that moves up is examined too
    EXPECT_EQ(Plain(same.tokens), (Pieces{"y"}));

    xtokens untouched("a b", " ");
    // An empty text matches nothing, so both tokens stay.
    untouched.Remove("");
    EXPECT_EQ(Plain(untouched.tokens), (Pieces{"a", "b"}));
}

TEST(XTokensTest, Assignment)
{
    xtokens target("old text", " ");
    const xtokens source("n1 n2 n3", " ");
    target = source;
    EXPECT_EQ(target.text, "n1 n2 n3");
    EXPECT_EQ(Plain(target.tokens), (Pieces{"n1", "n2", "n3"}));
    xtokens& alias = target;
    target = alias; // self-assignment keeps the tokens
    EXPECT_EQ(target.tokens.size(), 3u);
}
