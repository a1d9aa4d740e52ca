/*
 * Checks ChargeOfCall, which prices a call from a tariff, a threshold in seconds and a duration.
 * Each case builds its TCallPricing through Tariff and compares the result, printed by
 * ToString(true) with decimal commas, against the expected text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "project/callcalculation/call_charge.h"

namespace {

// A tariff from its seconds per unit, base charge and (units, price) steps.
TCallPricing Tariff(int32_t timeUnits, const char* baseCharge, bool baseOnly,
                    const std::vector<std::pair<int32_t, const char*>>& steps)
{
    TCallPricing pricing;
    pricing.TimeUnits = timeUnits;
    pricing.BaseCharge.FromString(std::string(baseCharge));
    pricing.BaseOnly = baseOnly;
    // ChargeUnits and Charges are filled together, so the unit count at one index belongs to the
    // price at the same index; the cases use a count of 0 for a final step.
    for (const auto& [units, price] : steps) {
        pricing.ChargeUnits.push_back(units);
        TDecimal amount;
        amount.FromString(std::string(price));
        pricing.Charges.push_back(amount);
    }
    return pricing;
}

} // namespace

TEST(TCallChargeTest, BaseChargeAndUnitSteps)
{
    // Prices of different magnitude show how many units each step charged.
    const TCallPricing fallingSteps = Tariff(10, "5,00", false, {{15, "0,50"}, {15, "0,30"}, {0, "0,10"}});
    // Counts here act as running totals: for 200 s, 60 units at 0,01 make 0,60, units 61 to 120 at
    // 1 make 60 and the other 80 at 100 make 8000, so 8060,60.
    const TCallPricing totals = Tariff(1, "0", false, {{60, "0,01"}, {120, "1"}, {0, "100"}});
    const TCallPricing ownCounts = Tariff(1, "0", false, {{10, "1"}, {5, "100"}, {0, "10000"}});
    const TCallPricing lastWithCount = Tariff(1, "0", false, {{10, "1"}, {20, "100"}});
    // Only seconds above the threshold are charged, in begun units: 41 s over 30 leave 11 s, two
    // units, so 1,00 plus 0,20; exactly 30 s drops the base as well.
    const TCallPricing afterThreshold = Tariff(10, "1,00", false, {{0, "0,10"}});
    const struct {
        const char* name;
        const TCallPricing& pricing;
        int32_t threshold;
        uint32_t duration;
        const char* charge;
    } cases[] = {
        {"600 s in 10 s units over three steps", fallingSteps, 0, 600, "20,00"},
        {"a count above the units charged ends at that total", totals, 0, 200, "8060,60"},
        {"fewer units than the first step", totals, 0, 30, "0,30"},
        {"a count not above the units charged is the step's own", ownCounts, 0, 30, "150510"},
        {"the last step charges the rest whatever its count", lastWithCount, 0, 25, "1510"},
        {"one second is one begun unit", fallingSteps, 0, 1, "5,50"},
        {"exactly the threshold costs nothing", afterThreshold, 30, 30, "0"},
        {"one second over the threshold", afterThreshold, 30, 31, "1,10"},
        {"a full unit over the threshold", afterThreshold, 30, 40, "1,10"},
        {"a unit begun over the threshold", afterThreshold, 30, 41, "1,20"},
        {"base only ignores steps", Tariff(10, "2,50", true, {{0, "1"}}), 0, 600, "2,50"},
        {"no seconds per unit charges the base", Tariff(0, "2,50", false, {{0, "1"}}), 0, 600, "2,50"},
        {"no steps charges the base", Tariff(10, "2,50", false, {}), 0, 600, "2,50"},
        {"places of the finest amount", Tariff(60, "5", false, {{0, "0,125"}}), 0, 120, "5,250"},
        {"a negative threshold", Tariff(10, "1", false, {{0, "1"}}), -5, 10, "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChargeOfCall(c.pricing, c.threshold, c.duration).ToString(true), c.charge) << c.name;
}
