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
