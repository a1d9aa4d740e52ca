#pragma once
// Tariff of a distance zone for call charging (CallCalculation.Pricings and .Charges).
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

class TCallPricing {
public:
    // TimeUnits and Charge of the zone's charge rows, in Rule order.
    std::vector<int32_t> ChargeUnits;
    std::vector<TDecimal> Charges;
    xstring DistanceZone;
    xstring TimeZone;
    // No charge rows are read when set.
    bool BaseOnly = false;
    int32_t TimeUnits = 0;
    TDecimal BaseCharge;
};
