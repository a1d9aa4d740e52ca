/*
 * Tests the call-calculation store's two look-ups against the default rows of the schema database.
 * GetTimeZone picks a time zone for a local time from weekday rows, and GetPricing fetches the
 * tariff of a distance zone for a line and a time zone. The fixture builds local times in one
 * known week and checks on every call that finding a zone and getting a non-empty zone go
 * together. Some tests change the default rows with plain SQL before looking up, and the last one
 * runs both look-ups on a database object that was never opened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLCallCalcTariffTest : public ::testing::Test {
protected:
    // The failed statement is streamed into the assertion message, so a broken set-up statement
    // names itself.
    void Run(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    // A local time in the week from Monday 6 January 2025 (day 0) to Sunday (day 6).
    static xtime At(int day, const std::string& hhmm)
    {
        // Days 0 to 3 are the 6th to the 9th and need the leading "0" of the day of month, while
        // day 4 gives "20250110" and day 6 "20250112".
        const std::string date = day < 4 ? "2025010" + std::to_string(6 + day) : "202501" + std::to_string(6 + day);
        // Date and "hhmm" together give the twelve digits the format expects, e.g. day 3 at "2200"
        // is "202501092200".
        return xtime(date + hhmm, "YYYYMMDDhhmm");
    }

    std::string ZoneAt(int day, const std::string& hhmm)
    {
        // Filled with text beforehand so the check below shows that the look-up overwrites the
        // zone even when it finds nothing.
        xstring zone = "stale";
        const bool found = db.CallCalc->GetTimeZone(At(day, hhmm), zone);
        // A found zone must be non-empty and a miss must leave the zone empty, for every case of
        // every test.
        EXPECT_EQ(found, !zone.empty()) << day << " " << hhmm;
        return zone;
    }

    TSchemaDatabase db;
};

// Pairs units and values by index and stops at the shorter vector, so a length mismatch shows up
// as missing steps instead of a read past the end.
std::vector<std::pair<int32_t, double>> Steps(const TCallPricing& pricing)
{
    std::vector<std::pair<int32_t, double>> steps;
    for (size_t i = 0; i < pricing.ChargeUnits.size() && i < pricing.Charges.size(); ++i)
        steps.emplace_back(pricing.ChargeUnits[i], pricing.Charges[i].value);
    return steps;
}

} // namespace

TEST_F(TSQLCallCalcTariffTest, TimeZonesOfTheDefaultRows)
{
    // Guards the helper: day index and xtime's DayOfWeek agree, with Monday as 0, otherwise the
    // cases below would probe the wrong weekdays.
    for (int day = 0; day < 7; ++day)
        ASSERT_EQ(At(day, "0700").DayOfWeek(), day);
    // The cases sit on the boundaries, e.g. Thursday 2159 is still Day while 2200 is Night, and
    // Friday 0600 is Day while Wednesday 0559 is still Night.
    const struct {
        int day;
        const char* time;
        const char* zone;
    } cases[] = {
        {0, "0700", "Day"},     {1, "2330", "Night"},   {2, "0559", "Night"},   {3, "2200", "Night"},
        {3, "2159", "Day"},     {4, "0600", "Day"},     {5, "0000", "Weekend"}, {5, "1200", "Weekend"},
        {6, "2359", "Weekend"}, {6, "0315", "Weekend"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZoneAt(c.day, c.time), c.zone) << c.day << " " << c.time;
}

TEST_F(TSQLCallCalcTariffTest, EveryDayGroupAppliesLastAndMayBeEmpty)
{
    // Without the DayOfWeek 9 rows, Saturday noon finds no zone at all.
    Run("DELETE FROM 'CallCalculation.TimeZones' WHERE DayOfWeek=9;");
    EXPECT_EQ(ZoneAt(5, "1200"), "");
    // Giving the DayOfWeek 10 rows the zone 'Always' fills that gap, while Monday morning keeps
    // 'Day', so these rows only count where nothing matched before.
    Run("UPDATE 'CallCalculation.TimeZones' SET TimeZone='Always' WHERE DayOfWeek=10;");
    EXPECT_EQ(ZoneAt(5, "1200"), "Always");
    EXPECT_EQ(ZoneAt(0, "0700"), "Day");
}

TEST_F(TSQLCallCalcTariffTest, OwnWeekdayRowWinsOverGroups)
{
    // Monday gets its own row for the whole day, and Tuesday one with an empty zone up to 1159.
    Run("INSERT INTO 'CallCalculation.TimeZones' VALUES(0,0,2359,'Monday');"
        "INSERT INTO 'CallCalculation.TimeZones' VALUES(1,0,1159,'');");
    EXPECT_EQ(ZoneAt(0, "0700"), "Monday");
    // Tuesday afternoon lies outside its own row, so the look-up falls through to the group rows
    // and finds Day.
    EXPECT_EQ(ZoneAt(1, "1300"), "Day");
    // An empty zone on the weekday's own row ends the look-up without a zone.
    EXPECT_EQ(ZoneAt(1, "0700"), "");
}

TEST_F(TSQLCallCalcTariffTest, InvalidTimeFindsNoZone)
{
    // A default-constructed time finds nothing, and the stale text must still be cleared.
    xstring zone = "stale";
    EXPECT_FALSE(db.CallCalc->GetTimeZone(xtime(), zone));
    EXPECT_EQ(zone, "");
}

TEST_F(TSQLCallCalcTariffTest, PricingsOfTheDefaultRows)
{
    const struct {
        const char* distanceZone;
        uint32_t line;
        const char* timeZone;
        int32_t timeUnits;
        double baseCharge;
        bool baseOnly;
        std::vector<std::pair<int32_t, double>> steps;
    } cases[] = {
        {"National", 0, "Day", 10, 1.50, false, {{0, 0.45}}},
        {"National", 1, "Night", 60, 0.50, true, {}},
        {"National", 1, "", 60, 0.50, true, {}},
        {"National", 2, "Weekend", 10, 0.10, false, {{0, 0.10}}},
        {"Mobile", 0, "Night", 10, 5.00, false, {{15, 0.50}, {15, 0.30}, {0, 0.10}}},
        {"CallThrough", 3, "Day", 0, 5.00, true, {}},
    };
    for (const auto& c : cases) {
        TCallPricing pricing;
        ASSERT_TRUE(db.CallCalc->GetPricing(c.line, c.distanceZone, c.timeZone, pricing)) << c.distanceZone;
        EXPECT_EQ(pricing.DistanceZone, c.distanceZone);
        EXPECT_EQ(pricing.TimeZone, c.timeZone);
        EXPECT_EQ(pricing.TimeUnits, c.timeUnits) << c.distanceZone << " " << c.line;
        EXPECT_DOUBLE_EQ(pricing.BaseCharge.value, c.baseCharge) << c.distanceZone << " " << c.line;
        // Every default row's base charge comes with two decimal places.
        EXPECT_EQ(pricing.BaseCharge.places, 2u);
        EXPECT_EQ(pricing.BaseOnly, c.baseOnly) << c.distanceZone << " " << c.line;
        EXPECT_EQ(Steps(pricing), c.steps) << c.distanceZone << " " << c.line;
    }
}

TEST_F(TSQLCallCalcTariffTest, NoPricingLeavesTheRecordUntouched)
{
    const struct {
        const char* distanceZone;
        const char* timeZone;
    } cases[] = {{"Nowhere", "Day"}, {"National", "Evening"}, {"national", "Day"}, {"x' OR '1'='1", "Day"}};
    for (const auto& c : cases) {
        // A fresh record for each case, so the checks below show that a miss writes none of its
        // fields.
        TCallPricing pricing;
        EXPECT_FALSE(db.CallCalc->GetPricing(0, c.distanceZone, c.timeZone, pricing)) << c.distanceZone;
        EXPECT_EQ(pricing.DistanceZone, "");
        EXPECT_EQ(pricing.TimeUnits, 0);
    }
}

TEST_F(TSQLCallCalcTariffTest, PricingOfAZoneWithAQuoteAndNoCharges)
{
    // The doubled quote stores the name O'Brien Net, and the row's time zone is empty.
    Run("INSERT INTO 'CallCalculation.Pricings' VALUES(20,0,'O''Brien Net','',30,'0,20',0);");
    TCallPricing pricing;
    // The empty time zone of the row serves the request for 'Night', and the quote in the name has
    // to survive the look-up.
    ASSERT_TRUE(db.CallCalc->GetPricing(0, "O'Brien Net", "Night", pricing));
    EXPECT_EQ(pricing.TimeUnits, 30);
    EXPECT_FALSE(pricing.BaseOnly);
    // The charge column of this row yields no steps at all, and both vectors stay empty together.
    EXPECT_TRUE(pricing.ChargeUnits.empty());
    EXPECT_TRUE(pricing.Charges.empty());
}

TEST(TSQLCallCalcTariffNoConnectionTest, LookUpsFindNothing)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    // A store on a database object that was never opened, so each look-up has no connection to
    // use.
    TSQLCallCalc callCalc(&master);
    xstring zone = "stale";
    // Even for the time built by xtime(true), the look-up fails and still clears the zone.
    EXPECT_FALSE(callCalc.GetTimeZone(xtime(true), zone));
    EXPECT_EQ(zone, "");
    TCallPricing pricing;
    EXPECT_FALSE(callCalc.GetPricing(0, "National", "Day", pricing));
    EXPECT_EQ(pricing.DistanceZone, "");
}
