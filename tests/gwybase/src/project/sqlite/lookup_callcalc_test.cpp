#include <gtest/gtest.h>

#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLCallCalcLookupTest : public testing::Test {
protected:
    TSchemaDatabase db;
    TSQLCallCalc& callCalc = *db.CallCalc;

    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
};

} // namespace

TEST_F(TSQLCallCalcLookupTest, DistanceZoneOfTheDefaultRows)
{
    struct TCase {
        const char* number;
        const char* zone;
        int32_t threshold;
    };
    const TCase cases[] = {
        {"01711234", "Mobile", 0},       {"08001234", "CallThrough", 120}, {"0049301234", "International", 0},
        {"0891234", "National", 0},      {"0", "National", 0},             {"-12", "Default", 0},
    };
    for (const TCase& c : cases) {
        xstring zone;
        int32_t threshold = -1;
        EXPECT_TRUE(callCalc.GetDistanceZone(c.number, zone, threshold)) << c.number;
        EXPECT_EQ(zone, c.zone) << c.number;
        EXPECT_EQ(threshold, c.threshold) << c.number;
    }
    xstring zone = "old";
    int32_t threshold = 7;
    EXPECT_FALSE(callCalc.GetDistanceZone("1234", zone, threshold));
    EXPECT_EQ(zone, "");
    EXPECT_EQ(threshold, 7);
    EXPECT_FALSE(callCalc.GetDistanceZone("", zone, threshold));
}

TEST_F(TSQLCallCalcLookupTest, LongestPrefixWinsAndTheFirstOfEqualLength)
{
    Exec("DELETE FROM 'CallCalculation.DistanceZones';"
         "INSERT INTO 'CallCalculation.DistanceZones' VALUES('0','National',0);"
         "INSERT INTO 'CallCalculation.DistanceZones' VALUES('01','X',0);"
         "INSERT INTO 'CallCalculation.DistanceZones' VALUES('016','Mobile',30);"
         "INSERT INTO 'CallCalculation.DistanceZones' VALUES('016','Later',40);"
         "INSERT INTO 'CallCalculation.DistanceZones' VALUES('01612345','TooLong',0);");
    xstring zone;
    int32_t threshold = 0;
    ASSERT_TRUE(callCalc.GetDistanceZone("0161", zone, threshold));
    EXPECT_EQ(zone, "Mobile");
    EXPECT_EQ(threshold, 30);
    ASSERT_TRUE(callCalc.GetDistanceZone("0150", zone, threshold));
    EXPECT_EQ(zone, "X");
}

TEST_F(TSQLCallCalcLookupTest, FiltersLeaveOutRowsThatChangeNothing)
{
    SQLite::TSQLResult filters;
    ASSERT_TRUE(callCalc.GetFilters(filters));
    EXPECT_EQ(filters.RowCount(), 4);
    EXPECT_EQ(filters.ColumnNames(), (std::vector<std::string>{"DialledNumber", "DeleteChars", "ReplaceWith"}));
    EXPECT_STREQ(filters.Get("ReplaceWith"), "00");

    Exec("DELETE FROM 'CallCalculation.Filters';"
         "INSERT INTO 'CallCalculation.Filters' VALUES('0',1,'0');");
    EXPECT_FALSE(callCalc.GetFilters(filters));
    EXPECT_EQ(filters.RowCount(), 0);
}

TEST_F(TSQLCallCalcLookupTest, PurgeChargesDropsChargesWithoutPricing)
{
    callCalc.PurgeCharges();
    EXPECT_EQ(db.Count("CallCalculation.Charges"), 9);
    Exec("DELETE FROM 'CallCalculation.Pricings' WHERE Ref IN (1,3);");
    callCalc.PurgeCharges();
    EXPECT_EQ(db.Count("CallCalculation.Charges"), 5);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'CallCalculation.Charges' WHERE PricingRef IN (1,3);"), "0");
}

TEST(TSQLCallCalcNeutralTest, NoConnectionGivesNeutralResults)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLCallCalc callCalc(&master);
    SQLite::TSQLResult filters;
    xstring zone = "old";
    int32_t threshold = 0;
    EXPECT_FALSE(callCalc.GetFilters(filters));
    EXPECT_FALSE(callCalc.GetDistanceZone("0171", zone, threshold));
    EXPECT_EQ(zone, "");
    callCalc.PurgeCharges();
}
