/*
 * Table-driven tests of the call calculator from the shared fixture. Each case prices one call
 * from a line, a dialled number, a start time and a duration, then checks four things: the charge
 * string, the filtered number, the distance zone and the time zone. Further tests cover the
 * DefaultCharge setting. Empty, it yields "0"; a tariff whose amounts are all zero is charged the
 * default too. The last two tests cover a calculator over a master database it cannot use, and one
 * whose connection is closed after it became active.
 */
#include <gtest/gtest.h>

#include <string>

#include "gwybase/src/project/callcalculation/callcalc_fixture.h"

namespace {

class TCallCalculationTest : public TCallCalcTest {};

} // namespace

TEST_F(TCallCalculationTest, CallsPricedOverTheDefaultTariff)
{
    // Cases that find no usable tariff expect this default, so "0,99" in the table marks the
    // fallback rather than a priced result.
    Set("DefaultCharge", "0,99");
    // The expected time zones below show the first start time falls in the "Day" tariff and the
    // second in "Weekend".
    const xtime monday = At(0, "0700");
    const xtime saturday = At(5, "1200");
    // Threshold cases show the switch point: call-through at 120 still gets the default "0,99",
    // while 121 is priced at "5,00". A default-constructed xtime stands for an invalid start time
    // and gives the "Default" time zone.
    const struct {
        const char* name;
        uint32_t line;
        const char* number;
        xtime time;
        uint32_t duration;
        TCallResult expected;
    } cases[] = {
        {"mobile steps over 600 s", 0, "01711234", monday, 600, {"20,00", "01711234", "Mobile", "Day"}},
        {"international steps over 200 units", 0, "0044123", monday, 12000,
         {"192,50", "0044123", "International", "Day"}},
        {"call-through at its threshold", 0, "0800123", monday, 120, {"0,99", "0800123", "CallThrough", "Day"}},
        {"call-through past its threshold", 0, "0800123", monday, 121, {"5,00", "0800123", "CallThrough", "Day"}},
        {"national by day", 0, "0301234", monday, 60, {"4,20", "0301234", "National", "Day"}},
        {"national at the weekend", 0, "0301234", saturday, 60, {"0,70", "0301234", "National", "Weekend"}},
        {"line 1 has its own national tariff", 1, "0301234", monday, 60, {"0,50", "0301234", "National", "Day"}},
        {"line 5 falls back to line 0", 5, "0301234", monday, 60, {"4,20", "0301234", "National", "Day"}},
        {"filtered to a national number", 0, "+49301234", monday, 60, {"4,20", "0301234", "National", "Day"}},
        {"invalid time, tariff for any time zone", 0, "01711234", xtime(), 10,
         {"5,50", "01711234", "Mobile", "Default"}},
        {"invalid time, no tariff", 0, "0301234", xtime(), 60, {"0,99", "0301234", "National", "Default"}},
        {"no zone and no tariff", 0, "1234", monday, 60, {"0,99", "1234", "Default", "Day"}},
        {"empty number", 0, "", monday, 60, {"0,99", "", "Default", "Day"}},
    };
    // Each field is compared on its own and tagged with the case name, so a failing row names
    // itself instead of only the loop.
    for (const auto& c : cases) {
        const TCallResult result = Calculate(c.line, c.number, c.time, c.duration);
        EXPECT_EQ(result.Charge, c.expected.Charge) << c.name;
        EXPECT_EQ(result.Number, c.expected.Number) << c.name;
        EXPECT_EQ(result.DistanceZone, c.expected.DistanceZone) << c.name;
        EXPECT_EQ(result.TimeZone, c.expected.TimeZone) << c.name;
    }
}

TEST_F(TCallCalculationTest, ZeroChargeWithoutDefaultCharge)
{
    // With an empty default, the call-through call under its threshold gets no charge at all and
    // yields "0".
    Set("DefaultCharge", "");
    EXPECT_EQ(Calculate(0, "0800123", At(0, "0700"), 60).Charge, "0");
    // A tariff of zero amounts is charged the default as well.
    Set("DefaultCharge", "1,5");
    // Zeroing pricing 1 and all its charge rows makes the mobile call's tariff all-zero amounts.
    // The expectation of "1,5" shows such a tariff falls back to the default.
    Exec("UPDATE 'CallCalculation.Pricings' SET BaseCharge='0,00' WHERE Ref=1;"
         "UPDATE 'CallCalculation.Charges' SET Charge='0,00' WHERE PricingRef=1;");
    // Reset after the update, so the next Calculate builds a calculator that reads the changed
    // rows.
    calculator.reset();
    EXPECT_EQ(Calculate(0, "01711234", At(0, "0700"), 600).Charge, "1,5");
}

TEST_F(TCallCalculationTest, InactiveCalculatorTouchesNothing)
{
    TSqlTestFolder folder;
    // A database object that is never opened serves as the master, so the calculator built over it
    // cannot become active.
    TSQLBase closed(folder.File("closed.gwy"));
    host.Master = &closed;
    TCallCalculation& calculator = Calculator();
    EXPECT_FALSE(calculator.IsActive());
    // An inactive calculator leaves the result as it was: charge "0", the number unfiltered, and
    // both zones still holding "stale".
    const TCallResult result = Calculate(0, "+49301234", At(0, "0700"), 600);
    EXPECT_EQ(result.Charge, "0");
    EXPECT_EQ(result.Number, "+49301234");
    EXPECT_EQ(result.DistanceZone, "stale");
    EXPECT_EQ(result.TimeZone, "stale");
}

TEST_F(TCallCalculationTest, ClosedDatabaseGivesZero)
{
    ASSERT_TRUE(Calculator().IsActive());
    // Closed after activation, so the failure comes at query time. The charge is "0" and the
    // number is not filtered.
    db.Master->GetConnection()->Close();
    const TCallResult result = Calculate(0, "+49301234", At(0, "0700"), 600);
    EXPECT_EQ(result.Charge, "0");
    EXPECT_EQ(result.Number, "+49301234");
}
