// Reading the link's settings texts.
#include <gtest/gtest.h>

#include "project/halvik/halvik_settings.h"

namespace {

TEST(HalvikSettingsTest, StationPortGivesTheRangeWithBlanksRemovedAndEndsInOrder)
{
    const struct {
        const char* text;
        int32_t first;
        int32_t last;
    } cases[] = {
        {"7000 - 7002", 7000, 7002}, {"7005-7001", 7001, 7005}, {"", 0, 0},
        {"7010", 7010, 0},           {" 7 0 1 0 -", 7010, 0},   {"x-7003", 0, 7003},
    };
    for (const auto& c : cases) {
        // Both ends start at -1, so every case shows that PortRange writes both of them, with 0
        // where an end is missing or unreadable.
        int32_t first = -1, last = -1;
        // Example: "7005-7001" is read as 7005 and 7001 and then swapped into order, giving first
        // 7001 and last 7005; " 7 0 1 0 -" loses its blanks to become "7010-", which leaves last
        // at 0.
        halvik::PortRange(c.text, first, last);
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
    }
}

// A connect never blocks without bound: outside 1 to 30 seconds it waits 5 seconds.
TEST(HalvikSettingsTest, ConnectTimeoutOutsideOneToThirtySecondsIsFive)
{
    const struct {
        const char* text;
        int32_t seconds;
    } cases[] = {{"30", 30}, {"1", 1}, {"31", 5}, {"0", 5}, {"", 5}, {"-2", 5}, {"abc", 5}, {" 12s", 12}};
    // " 12s" gives 12 because the leading blank is skipped and reading stops at the 's'.
    for (const auto& c : cases)
        EXPECT_EQ(halvik::ConnectTimeout(c.text), c.seconds) << c.text;
}

TEST(HalvikSettingsTest, StationNumberMustBeInRangeWithoutMinus)
{
    const struct {
        const char* text;
        int32_t number;  // 0: the link must not start
    } cases[] = {{"11", 11}, {" \t\b+12", 12}, {"\r\n7 x", 7}, {"0", 0}, {"-3", 0},
                 {"", 0},    {"abc", 0},       {"+", 0},     {"65535", 65535}, {"65536", 0}};
    // An empty result and a returned 0 both compare as 0 here; "65536" is one past the highest
    // case that passes.
    for (const auto& c : cases)
        EXPECT_EQ(halvik::StationNumber(c.text).value_or(0), c.number) << c.text;
}

TEST(HalvikSettingsTest, PortWithoutLeadingNumberTakesTheFallback)
{
    EXPECT_EQ(halvik::PortNumber("8080", 90), 8080);
    EXPECT_EQ(halvik::PortNumber("http", 90), 90);
    EXPECT_EQ(halvik::PortNumber("", 90), 90);
    // FirstWord skips the leading blanks and stops at the next blank, so " backup" is dropped.
    EXPECT_EQ(halvik::FirstWord("  10.0.0.5 backup"), "10.0.0.5");
}

} // namespace
