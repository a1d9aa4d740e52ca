/*
 * Checks the sales file record helpers on fixed strings: how SplitRecord finds the record type and
 * its items, what ItemValue, ItemCode, ItemNumber and ItemAmount read from one item, and how
 * CleanLine trims a raw line. Each check is a plain table or a direct call, with no files or
 * database.
 */
#include <gtest/gtest.h>

#include "project/automate2/salesfile_record.h"

using namespace SalesFile;

// One raw record line with the type and the item list SplitRecord must give for it.
struct TSplitCase {
    const char* Line;
    uint32_t Type;
    std::vector<xstring> Items;
};

class TSplitRecordTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(TSplitRecordTest, TypeAndItems)
{
    const TRecord record = SplitRecord(GetParam().Line);
    EXPECT_EQ(record.Type, GetParam().Type);
    EXPECT_EQ(record.Items, GetParam().Items);
}

// Empty items, between or after semicolons, are dropped, so "9300,5;;911,2;" gives two items. A
// first item without a numeric code gives type 0 and is kept whole, and an empty line gives type 0
// and no items.
INSTANTIATE_TEST_SUITE_P(
    Records, TSplitRecordTest,
    testing::Values(
        // The first item carries the record type and the first field.
        TSplitCase{"9301,102,17;11,'2/12,50';22,12,50;201,'Beer'",
                   9301,
                   {"102,17", "11,'2/12,50'", "22,12,50", "201,'Beer'"}},
        TSplitCase{"9300,911,5", 9300, {"911,5"}},
        // One comma: the item stays, its code is the type and no field.
        TSplitCase{"9300,5;;911,2;", 9300, {"9300,5", "911,2"}},
        // Only the last two parts of the first item remain.
        TSplitCase{"9300,1,911,5", 9300, {"911,5"}},
        TSplitCase{"abc;201,x", 0, {"abc", "201,x"}},
        TSplitCase{"", 0, {}}));

TEST(TSalesFileItemTest, ValuesCodesAndAmounts)
{
    // The value is everything after the first comma, with outer quotes removed, doubled ones too;
    // a quote inside the text stays, and an item without a comma has an empty value.
    EXPECT_EQ(ItemValue("201,'Beer'"), "Beer");
    EXPECT_EQ(ItemValue("201,''Bar''"), "Bar");
    EXPECT_EQ(ItemValue("201,it's"), "it's");
    EXPECT_EQ(ItemValue("11,a,b"), "a,b");
    EXPECT_EQ(ItemValue("201"), "");
    // An item without a comma has code 0, and a value that is not a number, or is empty, gives
    // number 0.
    EXPECT_EQ(ItemCode("201"), 0u);
    EXPECT_EQ(ItemCode("902,14:05:30"), 902u);
    EXPECT_EQ(ItemNumber("101,x"), 0u);
    EXPECT_EQ(ItemNumber("101,"), 0u);
    // A dot or a comma may separate the decimals, and ToString(true) prints a comma, so "12.5"
    // comes back as "12,5"; quotes around an amount are dropped.
    EXPECT_EQ(ItemAmount("111,12.5").ToString(true), "12,5");
    EXPECT_EQ(ItemAmount("111,'-3,00'").ToString(true), "-3,00");
}

TEST(TSalesFileItemTest, LinesLoseLineBreaksAndOuterBlanks)
{
    // Every CR and LF is removed, even one inside the line ("93\r01,1\n" gives "9301,1"), and
    // outer blanks are trimmed, but a leading tab stays.
    EXPECT_EQ(CleanLine("  9300,1 \r"), "9300,1");
    EXPECT_EQ(CleanLine("93\r01,1\n"), "9301,1");
    EXPECT_EQ(CleanLine("\t9300 "), "\t9300");
    EXPECT_EQ(CleanLine(" \r "), "");
}
