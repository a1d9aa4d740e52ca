/*
 * Tests the lookups of TSQLCallCalc on the default call-calculation rows of TSchemaDatabase and on
 * rows the tests write themselves. GetDistanceZone finds the zone and threshold of a dialled
 * number by its longest matching prefix. GetFilters, GetFiltersOf and CountFilters read the number
 * filters and leave out rows that change nothing. PurgeCharges removes charges whose pricing no
 * longer exists. Built on a master without a connection, the lookups give false with emptied
 * outputs.
 */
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
    // The expected zones come from the schema's default prefix rows; for example, the "0800"
    // number gives CallThrough with threshold 120.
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
    // With no matching prefix the lookup gives false and empties the zone, but leaves the
    // threshold at 7.
    EXPECT_FALSE(callCalc.GetDistanceZone("1234", zone, threshold));
    EXPECT_EQ(zone, "");
    EXPECT_EQ(threshold, 7);
    // An empty number also gives false.
    EXPECT_FALSE(callCalc.GetDistanceZone("", zone, threshold));
}

TEST_F(TSQLCallCalcLookupTest, LongestPrefixWinsAndTheFirstOfEqualLength)
{
    // '01612345' is longer than "0161", so it cannot be its prefix. Of the two '016' rows, the one
    // with the lower rowid wins; here that is the one inserted first.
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
    // "0150" has no three-digit row, so the two-digit '01' prefix gives X.
    ASSERT_TRUE(callCalc.GetDistanceZone("0150", zone, threshold));
    EXPECT_EQ(zone, "X");
}

TEST_F(TSQLCallCalcLookupTest, FiltersLeaveOutRowsThatChangeNothing)
{
    SQLite::TSQLResult filters;
    // The default filters give 4 rows in the three named columns.
    ASSERT_TRUE(callCalc.GetFilters(filters));
    EXPECT_EQ(filters.RowCount(), 4);
    EXPECT_EQ(filters.ColumnNames(), (std::vector<std::string>{"DialledNumber", "DeleteChars", "ReplaceWith"}));
    EXPECT_STREQ(filters.Get("ReplaceWith"), "00");

    // A row that deletes one character and puts '0' back is expected to change nothing, so it is
    // left out and GetFilters returns false with no rows.
    Exec("DELETE FROM 'CallCalculation.Filters';"
         "INSERT INTO 'CallCalculation.Filters' VALUES('0',1,'0');");
    EXPECT_FALSE(callCalc.GetFilters(filters));
    EXPECT_EQ(filters.RowCount(), 0);
}

TEST_F(TSQLCallCalcLookupTest, PurgeChargesDropsChargesWithoutPricing)
{
    callCalc.PurgeCharges();
    // All 9 default charges have a pricing, so nothing is removed. After pricings 1 and 3 are
    // deleted, the 4 charges that referenced them go.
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
    // Without a connection the zone is still emptied.
    EXPECT_FALSE(callCalc.GetDistanceZone("0171", zone, threshold));
    EXPECT_EQ(zone, "");
    callCalc.PurgeCharges();
}

// Prefixes match as the bytes of their texts, whatever the value's type; among prefixes of
// equal length the row first in rowid order wins, not the one inserted first.
TEST_F(TSQLCallCalcLookupTest, PrefixesMatchAsBytesAndTheFirstRowidWins)
{
    // 49 is an integer, X'3031' a blob and 1.5 a real. Each is expected to match by the bytes of
    // its text: 49 matches "4912" but not "049", the blob matches "0123", and 1.5 matches "1.50"
    // but not the shorter "1". Of the two '016' rows, the one with rowid 4 wins over rowid 9.
    Exec("DELETE FROM 'CallCalculation.DistanceZones';"
         "INSERT INTO 'CallCalculation.DistanceZones'(rowid,DialledNumber,DistanceZone,Threshold) VALUES"
         "(10,49,'Int49',1),(3,X'3031','Blob01',2),(7,'\xC3\xA4','Umlaut',3),(9,'016','Late016',4),"
         "(4,'016','Early016',5),(20,1.5,'Real',6);");
    const struct {
        const char* number;
        const char* zone; // null: no zone
        int32_t threshold;
    } cases[] = {
        {"4912", "Int49", 1}, {"049", nullptr, 0},       {"0123", "Blob01", 2}, {"0169", "Early016", 5},
        {"\xC3\xA4" "b", "Umlaut", 3}, {"\xC3", nullptr, 0}, {"1.50", "Real", 6}, {"1", nullptr, 0},
    };
    // When the number holds only the first byte of the two-byte prefix, it is shorter than the
    // prefix and finds nothing. Every failed lookup leaves the threshold at its starting 0.
    for (const auto& c : cases) {
        xstring zone;
        int32_t threshold = 0;
        EXPECT_EQ(callCalc.GetDistanceZone(c.number, zone, threshold), c.zone != nullptr) << c.number;
        EXPECT_EQ(zone, c.zone ? c.zone : "") << c.number;
        EXPECT_EQ(threshold, c.threshold) << c.number;
    }
}

TEST_F(TSQLCallCalcLookupTest, FiltersOfANumberAreItsPrefixRowsInRowOrder)
{
    Exec("DELETE FROM 'CallCalculation.Filters';"
         "INSERT INTO 'CallCalculation.Filters' VALUES('99',1,''),('9',0,'0'),('8',0,'8'),('',0,'x'),('7',0,'');");
    // Of the five rows, one is left out: the '8' row, as the "81" lookup below also shows. The ''
    // row counts and is a prefix of every number.
    EXPECT_EQ(callCalc.CountFilters(), 4);
    SQLite::TSQLResult rows;
    // The rows whose prefix starts "991" are '99', '9' and '' in row order; '8' and '7' do not.
    ASSERT_TRUE(callCalc.GetFiltersOf("991", rows));
    std::vector<std::string> prefixes;
    for (const auto& row : rows.Rows())
        prefixes.push_back(row[0]);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"99", "9", ""}));
    EXPECT_EQ(rows.ColumnNames(), (std::vector<std::string>{"DialledNumber", "DeleteChars", "ReplaceWith"}));
    // The row that changes nothing is left out, as in GetFilters.
    ASSERT_TRUE(callCalc.GetFiltersOf("81", rows));
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_STREQ(rows.Get("DialledNumber"), "");
}
