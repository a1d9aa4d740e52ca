/*
 * Tests TDecimal, a double paired with a count of decimal places, through table-driven cases for
 * writing text, reading text with a point or comma, and reading digits with implied places, then
 * through arithmetic, comparison and its two constants. Each table row gives the input and the
 * exact result, including how the input string is rewritten in place. The comparison and zero
 * cases pick values that differ only below the shown places, so they pin down that these checks
 * judge each amount as rounded to its own places.
 */
#include "project/automate/decimal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace {

// The comma flag selects ',' as the separator; text is the exact expected output, e.g. 0.125 at 2
// places gives "0.13" because 0.125 is an exact binary half, while 1.005 is stored just below the
// half and gives "1.00".
struct ToStringCase {
    double value;
    uint32_t places;
    bool comma;
    const char* text;
};

class TDecimalToString : public testing::TestWithParam<ToStringCase> {};

TEST_P(TDecimalToString, WritesExactlyItsPlaces)
{
    const ToStringCase& c = GetParam();
    // The streamed value and places name the failing row, since the table rows carry no names.
    EXPECT_EQ(TDecimal(c.value, c.places).ToString(c.comma), c.text) << c.value << " at " << c.places;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TDecimalToString,
    testing::Values(
        // exact binary halves go away from zero
        ToStringCase{0.125, 2, false, "0.13"}, ToStringCase{0.375, 2, false, "0.38"},
        ToStringCase{0.5, 0, false, "1"}, ToStringCase{-0.5, 0, false, "-1"}, ToStringCase{2.5, 0, false, "3"},
        ToStringCase{-2.5, 0, false, "-3"}, ToStringCase{999.5, 0, false, "1000"},
        ToStringCase{-0.125, 2, true, "-0,13"}, ToStringCase{0.0625, 3, false, "0.063"},
        // values just below a half stay below
        ToStringCase{1.005, 2, false, "1.00"}, ToStringCase{2.675, 2, false, "2.67"},
        ToStringCase{0.995, 2, false, "0.99"}, ToStringCase{1234.5678, 3, false, "1234.568"},
        // signs, zero, commas, big values
        ToStringCase{-0.004, 2, false, "-0.00"}, ToStringCase{-0.004, 2, true, "-0,00"},
        ToStringCase{0.0, 2, false, "0.00"}, ToStringCase{0.0, 0, true, "0"}, ToStringCase{12.5, 2, true, "12,50"},
        ToStringCase{3.375, 2, true, "3,38"}, ToStringCase{-1.0, 0, false, "-1"},
        ToStringCase{99.999, 2, true, "100,00"}, ToStringCase{1e20, 2, false, "100000000000000000000.00"},
        ToStringCase{5e-324, 2, false, "0.00"}, ToStringCase{0.1, 20, false, "0.10000000000000000555"}));

// Infinities come out as "inf" and "-inf"; 4000000000 places are capped so the text is "1." plus
// 255 digits, 257 characters in all.
TEST(TDecimalToString, NonFiniteAndHugePlacesStayBounded)
{
    EXPECT_EQ(TDecimal(std::numeric_limits<double>::infinity(), 2).ToString(false), "inf");
    EXPECT_EQ(TDecimal(-std::numeric_limits<double>::infinity(), 2).ToString(false), "-inf");
    const std::string text = TDecimal(1.5, 4000000000u).ToString(false);
    EXPECT_EQ(text.size(), 2u + 255u);
    EXPECT_EQ(text.substr(0, 4), "1.50");
}

TEST(TDecimalToString, IgnoresTheProcessLocale)
{
    // The returned name is copied at once because a later setlocale call may overwrite the buffer
    // it points to.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // Either name is tried; when neither exists the locale is unchanged and the test is skipped.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE"))
        GTEST_SKIP() << "no German locale installed";
    TDecimal amount;
    amount.FromString(std::string("12.50"));
    const std::string text = amount.ToString(false);
    // The locale is restored before any expectation so later tests never run under the German
    // locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "12.50");
    EXPECT_DOUBLE_EQ(amount.value, 12.5);
}

// The after field is the input as FromString leaves it: a comma becomes a point and surrounding
// blanks go, e.g. "1.234,56" becomes "1.234.56" and reads as 1.234 at 3 places, the reading
// stopping at the second point.
struct FromStringCase {
    const char* input;
    double value;
    uint32_t places;
    const char* after;
};

class TDecimalFromString : public testing::TestWithParam<FromStringCase> {};

TEST_P(TDecimalFromString, ReadsPointOrComma)
{
    const FromStringCase& c = GetParam();
    std::string text = c.input;
    // Starting from 99 at 9 places shows that an unreadable text such as "abc" resets both fields
    // to zero instead of keeping them.
    TDecimal amount(99, 9);
    amount.FromString(text);
    EXPECT_DOUBLE_EQ(amount.value, c.value);
    EXPECT_EQ(amount.places, c.places);
    EXPECT_EQ(text, c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, TDecimalFromString,
                         testing::Values(FromStringCase{"12,50", 12.5, 2, "12.50"},
                                         FromStringCase{"12.50", 12.5, 2, "12.50"},
                                         FromStringCase{"  7  ", 7, 0, "7"}, FromStringCase{"3.", 3, 0, "3."},
                                         FromStringCase{"1.234,56", 1.234, 3, "1.234.56"},
                                         FromStringCase{"abc", 0, 0, "abc"}, FromStringCase{"", 0, 0, ""},
                                         FromStringCase{"   ", 0, 0, ""}, FromStringCase{"-0,5", -0.5, 1, "-0.5"},
                                         FromStringCase{",5", 0.5, 1, ".5"},
                                         FromStringCase{"5,00 EUR", 5, 2, "5.00 EUR"},
                                         FromStringCase{" +12,345 ", 12.345, 3, "+12.345"},
                                         FromStringCase{"x1,5", 0, 0, "x1.5"}));

// Places here are implied: point and comma are removed from the text and the digits are scaled
// down, e.g. "12.3" at 2 places becomes "123" and 1.23.
struct ParseCase {
    const char* input;
    uint32_t places;
    double value;
    const char* after;
};

class TDecimalParse : public testing::TestWithParam<ParseCase> {};

TEST_P(TDecimalParse, ReadsImpliedPlaces)
{
    const ParseCase& c = GetParam();
    std::string text = c.input;
    TDecimal amount;
    amount.Parse(text, c.places);
    EXPECT_DOUBLE_EQ(amount.value, c.value);
    EXPECT_EQ(amount.places, c.places);
    EXPECT_EQ(text, c.after);
}

// The last row shows that 4000000000 implied places yield 0, keep the given place count and leave
// the text as it was.
INSTANTIATE_TEST_SUITE_P(Table, TDecimalParse,
                         testing::Values(ParseCase{"1234", 2, 12.34, "1234"}, ParseCase{"12,34", 2, 12.34, "1234"},
                                         ParseCase{"12.3", 2, 1.23, "123"}, ParseCase{"-1", 0, -1, "-1"},
                                         ParseCase{" 500 ", 2, 5, "500"}, ParseCase{"x", 2, 0, "x"},
                                         ParseCase{"1.000,50", 2, 1000.5, "100050"},
                                         ParseCase{"7", 4000000000u, 0, "7"}));

// Both constants must equal what Parse makes of "0" and "-1" at 0 places, and a default TDecimal
// is 0 at 0 places.
TEST(TDecimalConstants, AreWhatParseMakesOfZeroAndMinusOne)
{
    TDecimal zero;
    zero.Parse(std::string("0"), 0);
    TDecimal minusOne;
    minusOne.Parse(std::string("-1"), 0);
    EXPECT_EQ(DecimalZero.value, zero.value);
    EXPECT_EQ(DecimalZero.places, 0u);
    EXPECT_EQ(DecimalMinusOne.value, minusOne.value);
    EXPECT_EQ(DecimalMinusOne.places, 0u);
    EXPECT_EQ(TDecimal().value, 0.0);
    EXPECT_EQ(TDecimal().places, 0u);
}

// Each operation keeps the larger place count of its operands; Multiply returns the object itself,
// and 3.375 at 2 places writes as "3,38", rounded away from zero.
TEST(TDecimalArithmetic, PlacesBecomeTheLargerOfBoth)
{
    const TDecimal a(1.5, 1);
    const TDecimal b(2.25, 2);
    TDecimal sum = a;
    sum.Add(b);
    EXPECT_DOUBLE_EQ(sum.value, 3.75);
    EXPECT_EQ(sum.places, 2u);
    TDecimal product = a;
    EXPECT_EQ(&product.Multiply(b), &product);
    EXPECT_DOUBLE_EQ(product.value, 3.375);
    EXPECT_EQ(product.places, 2u);
    EXPECT_EQ(product.ToString(true), "3,38");
    TDecimal difference = b;
    difference.Subtract(TDecimal(5, 0));
    EXPECT_DOUBLE_EQ(difference.value, -2.75);
    EXPECT_EQ(difference.places, 2u);
    TDecimal quotient(10, 2);
    quotient.Divide(TDecimal(4, 0));
    EXPECT_DOUBLE_EQ(quotient.value, 2.5);
    EXPECT_EQ(quotient.places, 2u);
    TDecimal copy;
    copy.Assign(b);
    EXPECT_EQ(copy.value, 2.25);
    EXPECT_EQ(copy.places, 2u);
    TDecimal negated(12.5, 2);
    negated.Multiply(DecimalMinusOne);
    EXPECT_EQ(negated.ToString(true), "-12,50");
}

// A zero divisor, whatever its places, leaves both value and places as they were.
TEST(TDecimalArithmetic, DivideByZeroLeavesTheAmountUnchanged)
{
    TDecimal amount(7.25, 2);
    amount.Divide(TDecimal(0, 4));
    EXPECT_EQ(amount.value, 7.25);
    EXPECT_EQ(amount.places, 2u);
    amount.Divide(DecimalZero);
    EXPECT_EQ(amount.value, 7.25);
}

// Each side is judged at its own places: 9.996 at 2 places is 10.00 and so not less than 10, while
// 10.004 at 3 places differs from 10 at 2.
TEST(TDecimalCompare, ThroughTheTextForm)
{
    EXPECT_TRUE(TDecimal(0.1 + 0.2, 1).Equal(TDecimal(0.3, 1)));
    EXPECT_FALSE(TDecimal(0.1 + 0.2, 1).NotEqual(TDecimal(0.3, 1)));
    EXPECT_TRUE(TDecimal(10.004, 2).Equal(TDecimal(10, 2)));
    EXPECT_FALSE(TDecimal(9.996, 2).Less(TDecimal(10, 2)));
    EXPECT_FALSE(TDecimal(10.004, 3).Equal(TDecimal(10, 2)));
    EXPECT_TRUE(TDecimal(10.004, 3).NotEqual(TDecimal(10, 2)));
    EXPECT_FALSE(TDecimal(1.004, 2).Less(TDecimal(1, 2)));
    EXPECT_FALSE(TDecimal(1, 2).Less(TDecimal(1.004, 2)));
    EXPECT_TRUE(TDecimal(1, 2).Less(TDecimal(1.01, 2)));
    EXPECT_FALSE(TDecimal(1.01, 2).Less(TDecimal(1, 2)));
    EXPECT_TRUE(TDecimal(-5, 0).Less(TDecimal(0, 0)));
}

// Rounding decides zero: 0.004 at 2 places is 0.00, 0.005 rounds up to 0.01, and -0.5 at 0 places
// rounds to -1.
TEST(TDecimalCompare, IsZeroAtItsOwnPlaces)
{
    EXPECT_TRUE(TDecimal(0, 0).IsZero());
    EXPECT_TRUE(TDecimal(-0.004, 2).IsZero());
    EXPECT_TRUE(TDecimal(0.004, 2).IsZero());
    EXPECT_FALSE(TDecimal(0.005, 2).IsZero());
    EXPECT_TRUE(TDecimal(0.4, 0).IsZero());
    EXPECT_FALSE(TDecimal(0.5, 0).IsZero());
    EXPECT_FALSE(TDecimal(-0.5, 0).IsZero());
}

// Zero only matches zero here: 0 and 0 share a sign, 0 and 0.001 do not.
TEST(TDecimalCompare, SameSign)
{
    EXPECT_TRUE(TDecimal(-1, 0).SameSign(TDecimal(-0.001, 3)));
    EXPECT_TRUE(TDecimal(2, 0).SameSign(TDecimal(3, 0)));
    EXPECT_TRUE(TDecimal(0, 0).SameSign(TDecimal(0, 2)));
    EXPECT_FALSE(TDecimal(0, 0).SameSign(TDecimal(0.001, 3)));
    EXPECT_FALSE(TDecimal(-1, 0).SameSign(TDecimal(1, 0)));
}

} // namespace
