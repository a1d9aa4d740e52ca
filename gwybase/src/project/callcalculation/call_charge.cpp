/*
 * Works out the charge of one call under one tariff. UnitsOf turns the seconds after the threshold
 * into begun time units. ChargeOfCall adds the base charge once the call is longer than the
 * threshold. It then prices those units step by step along Charges, using a working copy of the
 * ChargeUnits counts that it adjusts as it goes.
 */
#include "project/callcalculation/call_charge.h"

#include <algorithm>
#include <vector>

namespace {

// Units of the call after the threshold, in unsigned arithmetic; 0 when it is not charged
// by time.
uint32_t UnitsOf(const TCallPricing& pricing, int32_t threshold, uint32_t duration)
{
    // The comparison is done in 64 bits so that a negative threshold is not turned into a huge
    // unsigned value.
    if (pricing.BaseOnly || pricing.TimeUnits == 0 || static_cast<int64_t>(duration) <= threshold)
        return 0;
    const auto timeUnits = static_cast<uint32_t>(pricing.TimeUnits);
    // This rounds up to begun units. Example: duration 65, threshold 5, TimeUnits 30 gives
    // (65-5-1)/30+1 = 2 units, while duration 66 gives 60/30+1 = 3.
    return (duration - static_cast<uint32_t>(threshold) - 1) / timeUnits + 1;
}

} // namespace

TDecimal ChargeOfCall(const TCallPricing& pricing, int32_t threshold, uint32_t duration)
{
    TDecimal charge(0, 0);
    if (threshold < static_cast<int64_t>(duration))
        charge.Add(pricing.BaseCharge);

    uint32_t remaining = UnitsOf(pricing, threshold, duration);
    std::vector<uint32_t> counts(pricing.ChargeUnits.begin(), pricing.ChargeUnits.end());
    const size_t steps = std::min(counts.size(), pricing.Charges.size());
    uint32_t total = 0;
    for (size_t step = 0; remaining > 0 && step < steps; ++step) {
        uint32_t units = remaining;
        // A step takes only its own count when that count is non-zero, smaller than what is left,
        // and the step is not the last. Otherwise it takes everything that remains.
        if (counts[step] != 0 && counts[step] < remaining && step + 1 < steps) {
            units = counts[step];
            total += units;
        }
        remaining -= units;
        TDecimal price = pricing.Charges[step];
        charge.Add(price.Multiply(TDecimal(units, 0)));
        // This turns a running-total count into a per-step count. Example: counts {10,30,0} with
        // 50 units gives step 0 10 units, then step 1 30-10=20 units, then step 2 the last 20.
        if (step + 1 < steps && total < counts[step + 1])
            counts[step + 1] -= total;
    }
    return charge;
}
