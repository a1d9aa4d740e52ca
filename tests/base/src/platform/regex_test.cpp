/*
 * Tests platform::TRegex end to end: match positions from a start offset, the case flag,
 * byte-exact matching, patterns that fail to compile, an input that would backtrack without end,
 * and POSIX classes written without outer brackets. Each test builds its regex inline and checks
 * only the result of IsValid, Find or Search.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/regex.h"

TEST(TRegexTest, FindGivesMatchPositions)
{
    const platform::TRegex regex("[0-9]+", 0);
    ASSERT_TRUE(regex.IsValid());
    size_t start = 0;
    size_t end = 0;
    ASSERT_TRUE(regex.Find("xx123yy45", 0, start, end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 5u);
    // Searching again from 5, where the first match ended, skips "123" and finds "45" at 7..9.
    ASSERT_TRUE(regex.Find("xx123yy45", 5, start, end));
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(end, 9u);
    // An offset at the text's end, or past it, gives false rather than failing.
    EXPECT_FALSE(regex.Find("xx123yy45", 9, start, end));
    EXPECT_FALSE(regex.Find("xx123yy45", 100, start, end));
}

TEST(TRegexTest, Flags)
{
    EXPECT_TRUE(platform::TRegex("abc", platform::TRegex::IgnoreCase).Search("xABCx"));
    EXPECT_FALSE(platform::TRegex("abc", 0).Search("xABCx"));
    EXPECT_FALSE(platform::TRegex("abc", 1).Search("xABCx")) << "other bits are ignored";
}

TEST(TRegexTest, TextsAreBytes)
{
    // The explicit length keeps the embedded NUL, so offsets count bytes: "b\xE4" starts at byte 2
    // and ends at 4.
    const std::string text("a\0b\xE4", 4);
    size_t start = 0;
    size_t end = 0;
    ASSERT_TRUE(platform::TRegex("b\xE4", 0).Find(text, 0, start, end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 4u);
}

TEST(TRegexTest, BadPatternMatchesNothing)
{
    // In turn these are an open group, an unfinished range, repeat bounds in reverse order and a
    // trailing backslash.
    for (const char* pattern : {"(", "[a-", "a{2,1}", "\\"}) {
        const platform::TRegex regex(pattern, 0);
        EXPECT_FALSE(regex.IsValid()) << pattern;
        // The text holds the patterns' own characters, so a bad pattern that matched them
        // literally would be caught.
        EXPECT_FALSE(regex.Search("anything ( [a- \\")) << pattern;
    }
}

TEST(TRegexTest, LimitsEndCatastrophicBacktracking)
{
    // The nested repetition with a trailing '!' that can never reach $ would backtrack without
    // end; the test expects plain false.
    const platform::TRegex regex("^(\\w+\\s?)*$", 0);
    ASSERT_TRUE(regex.IsValid());
    EXPECT_FALSE(regex.Search(std::string(5000, 'a') + "!"));
}

TEST(TRegexTest, BarePosixClasses)
{
    // Each case is checked with Search, so a pattern may match anywhere in the text.
    const struct {
        const char* pattern;
        const char* text;
        bool expected;
    } cases[] = {
        {"[:ascii:]*\\.log$", "main.log", true},
        {"[:ascii:]*\\.log$", "main.log.sik", false},
        {"[:ascii:]*\\.import$", "12.import", true},
        {"ab[:^digit:]x", "abcx", true},
        {"ab[:^digit:]x", "ab1x", false},
        {"[:digit:]+-[:alpha:]+", "x 12-ab", true},
        {"[[:alpha:]]+[:digit:]", "ab1", true},
        {"[:bogus:]", "b", false}, // unknown class: does not compile
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::TRegex(c.pattern, 0).Search(c.text), c.expected) << c.pattern << " ~ " << c.text;
}
