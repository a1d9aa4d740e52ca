/*
 * Tests the POS master-data look-ups on a fresh schema database, adding rows with raw SQL: shift
 * by time of day, shift description, payment, outlet, article with its charge, and next article
 * device. Besides return values, the tests check what happens to the output parameters on a miss.
 * GetShiftDescription, GetArticle and GetNextArticleDevice reset theirs. GetPayment and GetOutlet
 * leave theirs as they were. A final test repeats the look-ups on a master that was never opened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLPOSMasterDataTest : public ::testing::Test {
protected:
    void Run(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    // A local time on Monday 6 January 2025.
    static xtime At(const std::string& hhmm) { return xtime("20250106" + hhmm, "YYYYMMDDhhmm"); }

    TSchemaDatabase db;
};

} // namespace

TEST_F(TSQLPOSMasterDataTest, ShiftByTimeOfDay)
{
    // Start and end are hhmm numbers, so 1359 is 13:59 and 14:05 falls in Evening's 1400-2159.
    Run("INSERT INTO 'Pos.Shifts' VALUES(1,600,1359,'Morning');"
        "INSERT INTO 'Pos.Shifts' VALUES(2,1400,2159,'Evening');"
        "INSERT INTO 'Pos.Shifts' VALUES(3,2200,559,'Night over midnight');"
        "INSERT INTO 'Pos.Shifts' VALUES(4,0,30,'Early');");
    const struct {
        const char* time;
        uint32_t shift;
    } cases[] = {{"0600", 1}, {"1359", 1}, {"1405", 2}, {"2159", 2},
                 // The window over midnight never matches: the all-day default shift 0 answers.
                 {"2330", 0}, {"0100", 0}, {"2200", 0},
                 // 00:00 reads as 0, inside every window that starts at 0.
                 {"0000", 4}, {"0030", 4}, {"0031", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(db.POS->GetShift(At(c.time)), c.shift) << c.time;
    // A default-constructed xtime gets shift 0.
    EXPECT_EQ(db.POS->GetShift(xtime()), 0u);

    // With the all-day row 0 gone, 23:30 still yields 0 because no row matches, and 07:00 still
    // finds Morning.
    Run("DELETE FROM 'Pos.Shifts' WHERE Shift=0;");
    EXPECT_EQ(db.POS->GetShift(At("2330")), 0u);
    EXPECT_EQ(db.POS->GetShift(At("0700")), 1u);
}

TEST_F(TSQLPOSMasterDataTest, ShiftDescriptionFallsBackToShiftZero)
{
    // The description holds multi-byte characters. With convert set, the expected text has one
    // byte per character, and a character without a single-byte form becomes '?'.
    Run("INSERT INTO 'Pos.Shifts' VALUES(1,600,1359,'Caf\xC3\xA9 \xE2\x82\xAC');");
    const struct {
        uint32_t shift;
        bool convert;
        const char* description;
    } cases[] = {{1, false, "Caf\xC3\xA9 \xE2\x82\xAC"}, {1, true, "Caf\xE9 ?"}, {9, false, "default Shift"},
                 {0, false, "default Shift"}};
    // Each case starts from "stale" to show the output is overwritten. Shifts 9 and 0 both get
    // shift 0's description.
    for (const auto& c : cases) {
        xstring description = "stale";
        EXPECT_TRUE(db.POS->GetShiftDescription(c.shift, description, c.convert)) << c.shift;
        EXPECT_EQ(description, c.description) << c.shift;
    }
    // With the table empty the look-up returns false and clears the description.
    Run("DELETE FROM 'Pos.Shifts';");
    xstring description = "stale";
    EXPECT_FALSE(db.POS->GetShiftDescription(1, description, false));
    EXPECT_EQ(description, "");
}

TEST_F(TSQLPOSMasterDataTest, PaymentAndOutlet)
{
    Run("INSERT INTO 'Pos.Payments' VALUES(4,2,'Karte \xC3\xBC');"
        "INSERT INTO 'Pos.Outlets' VALUES(3,7,'Bar');");
    xstring description;
    uint32_t type = 0;
    ASSERT_TRUE(db.POS->GetPayment(4, description, type, true));
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(description, "Karte \xFC");

    // A missed payment returns false and leaves both description and type untouched.
    description = "kept";
    type = 77;
    EXPECT_FALSE(db.POS->GetPayment(5, description, type, false));
    EXPECT_EQ(description, "kept");
    EXPECT_EQ(type, 77u);

    // The outlet row is found by its second value, 7, and the call returns its first value, 3.
    EXPECT_EQ(db.POS->GetOutlet(7, description, false), 3);
    EXPECT_EQ(description, "Bar");
    description = "kept";
    EXPECT_EQ(db.POS->GetOutlet(8, description, false), 0);
    EXPECT_EQ(description, "kept");
}

TEST_F(TSQLPOSMasterDataTest, ArticleWithItsCharge)
{
    // The charge is stored as the text '12,50' with a decimal comma and read back as 12.5 with 2
    // places, replacing the 3.0 with 4 places set before.
    Run("INSERT INTO 'Pos.Articles' VALUES(1,100,'12,50',77,'Beer');");
    TDecimal charge(3.0, 4);
    uint32_t taa = 5;
    xstring description = "stale";
    ASSERT_TRUE(db.POS->GetArticle(1, 100, charge, taa, description, false));
    EXPECT_DOUBLE_EQ(charge.value, 12.5);
    EXPECT_EQ(charge.places, 2u);
    EXPECT_EQ(taa, 77u);
    EXPECT_EQ(description, "Beer");

    // Outputs are reset before the search: zero charge without places.
    EXPECT_FALSE(db.POS->GetArticle(1, 101, charge, taa, description, false));
    EXPECT_EQ(charge.value, 0.0);
    EXPECT_EQ(charge.places, 0u);
    EXPECT_EQ(taa, 0u);
    EXPECT_EQ(description, "");
}

TEST_F(TSQLPOSMasterDataTest, NextArticleDevice)
{
    // The next device is the smallest device above the given one: 0 and 1 give 2, 2 and 4 give 5.
    // Device 5 appears twice but counts once. From 5 or 9 nothing follows, so the call returns
    // false and sets next to 0 from its starting 99.
    Run("INSERT INTO 'Pos.Articles' VALUES(2,1,'1',1,'a');"
        "INSERT INTO 'Pos.Articles' VALUES(5,1,'1',1,'b');"
        "INSERT INTO 'Pos.Articles' VALUES(5,2,'1',1,'c');");
    const struct {
        uint32_t from, next;
    } cases[] = {{0, 2}, {1, 2}, {2, 5}, {4, 5}, {5, 0}, {9, 0}};
    for (const auto& c : cases) {
        uint32_t next = 99;
        EXPECT_EQ(db.POS->GetNextArticleDevice(c.from, next), c.next != 0) << c.from;
        EXPECT_EQ(next, c.next) << c.from;
    }
}

// On a master never opened, every look-up misses, but each keeps its own output rule.
TEST(TSQLPOSMasterDataNoConnectionTest, LookUpsGiveNoneAndResetOutputs)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLPOS pos(&master);
    EXPECT_EQ(pos.GetShift(xtime(true)), 0u);

    xstring description = "stale";
    EXPECT_FALSE(pos.GetShiftDescription(1, description, false));
    EXPECT_EQ(description, "");

    // GetPayment and GetOutlet leave description and type as they were.
    description = "kept";
    uint32_t type = 7;
    EXPECT_FALSE(pos.GetPayment(1, description, type, false));
    EXPECT_EQ(pos.GetOutlet(1, description, false), 0);
    EXPECT_EQ(description, "kept");
    EXPECT_EQ(type, 7u);

    // GetArticle still resets charge places, TAA and description.
    TDecimal charge(1.0, 2);
    uint32_t taa = 3;
    EXPECT_FALSE(pos.GetArticle(1, 1, charge, taa, description, false));
    EXPECT_EQ(charge.places, 0u);
    EXPECT_EQ(taa, 0u);
    EXPECT_EQ(description, "");

    // next is set to 0 even without a connection.
    uint32_t next = 9;
    EXPECT_FALSE(pos.GetNextArticleDevice(0, next));
    EXPECT_EQ(next, 0u);
}
