#include <gtest/gtest.h>

#include "project/postings/prorating.h"

namespace {

TDecimal Amount(const char* text)
{
    TDecimal amount;
    amount.FromString(text);
    return amount;
}

} // namespace

TEST(TProratingTest, RoundsEachShareAtItsPlacesAndLeavesTheRestToTheLast)
{
    TProrating prorating;
    EXPECT_EQ(prorating.Share(Amount("3,333"), false).ToString(true), "3,333");
    prorating.Start(Amount("10,00"), Amount("9,99"));
    EXPECT_EQ(prorating.Share(Amount("3,33"), false).ToString(true), "3,33");
    EXPECT_EQ(prorating.Share(Amount("3,33"), false).ToString(true), "3,33");
    EXPECT_EQ(prorating.Share(Amount("3,33"), true).ToString(true), "3,34");
}

// A share or remainder that rounds to zero is written without a sign.
TEST(TProratingTest, NoNegativeZero)
{
    EXPECT_EQ(TProrating::Rounded(TDecimal(-0.001, 2)).ToString(true), "0,00");
    TProrating prorating;
    prorating.Start(Amount("-2,00"), Amount("1,00"));
    EXPECT_EQ(prorating.Share(Amount("0,00"), false).ToString(true), "0,00");
    EXPECT_EQ(prorating.Share(Amount("1,00"), true).ToString(true), "-2,00");
}

// Shares that are exact halves of a cent, worked out by hand: a half goes away from zero, and
// the last line takes the other cent.
struct THalfCase {
    const char* target;
    const char* lineSum;
    const char* line;
    const char* share;
    const char* last;
};

class TProratingHalves : public testing::TestWithParam<THalfCase> {};

TEST_P(TProratingHalves, RoundHalfAwayFromZero)
{
    const THalfCase& c = GetParam();
    TProrating prorating;
    prorating.Start(Amount(c.target), Amount(c.lineSum));
    EXPECT_EQ(prorating.Share(Amount(c.line), false).ToString(true), c.share);
    EXPECT_EQ(prorating.Share(Amount("0,00"), true).ToString(true), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TProratingHalves,
    testing::Values(THalfCase{"1,15", "2,30", "1,15", "0,58", "0,57"},     // 0,575
                    THalfCase{"63,30", "90,64", "22,66", "15,83", "47,47"}, // 15,825
                    THalfCase{"0,01", "0,02", "0,01", "0,01", "0,00"},      // 0,005
                    THalfCase{"0,03", "0,06", "0,03", "0,02", "0,01"},      // 0,015
                    THalfCase{"0,05", "0,10", "0,05", "0,03", "0,02"},      // 0,025
                    THalfCase{"0,07", "0,14", "0,07", "0,04", "0,03"},      // 0,035
                    THalfCase{"1,01", "2,02", "1,01", "0,51", "0,50"},      // 0,505
                    THalfCase{"2,45", "4,90", "2,45", "1,23", "1,22"},      // 1,225
                    THalfCase{"10,05", "20,10", "10,05", "5,03", "5,02"},   // 5,025
                    THalfCase{"-1,15", "2,30", "1,15", "-0,58", "-0,57"},   // -0,575
                    THalfCase{"1,15", "-2,30", "1,15", "-0,58", "1,73"},    // -0,575
                    THalfCase{"3,00", "8,00", "0,02", "0,01", "2,99"},      // 0,0075 is no half
                    THalfCase{"1,0", "4,0", "0,1", "0,0", "1,0"},           // 0,025 at one place: 0,0
                    THalfCase{"1,0", "4,0", "0,2", "0,1", "0,9"}));         // 0,05 at one place

// Every odd number of cents halved ends on half a cent: it is rounded up to the next cent.
TEST(TProratingTest, EveryHalfCentUpToTwentyRoundsUp)
{
    for (int cents = 1; cents < 4000; cents += 2) {
        const std::string line = std::to_string(cents / 100) + "," + (cents % 100 < 10 ? "0" : "") +
                                 std::to_string(cents % 100);
        TProrating prorating;
        prorating.Start(Amount("1,00"), Amount("2,00"));
        const TDecimal share = prorating.Share(Amount(line.c_str()), false);
        const int up = (cents + 1) / 2;
        const std::string expected = std::to_string(up / 100) + "," + (up % 100 < 10 ? "0" : "") +
                                     std::to_string(up % 100);
        EXPECT_EQ(share.ToString(true), expected) << line;
    }
}
