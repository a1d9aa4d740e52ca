#pragma once
// The amount of a call under one tariff: the base charge and the unit steps.
#include <cstdint>

#include "project/automate/callpricing.h"
#include "project/automate/decimal.h"

// A call not longer than the threshold (seconds) costs nothing. A longer one costs the base
// charge and, unless the tariff is base only, one unit per begun TimeUnits seconds after the
// threshold, priced by the steps in order: a step with a count charges that many units
// (counts above the units already charged read as the running total where the step ends),
// the last step or one with count 0 charges the rest. Places are the largest of the amounts
// that went in; nothing is rounded.
TDecimal ChargeOfCall(const TCallPricing& pricing, int32_t threshold, uint32_t duration);
