#pragma once
// Amounts as whole numbers of units of their last decimal place, for arithmetic in which no
// binary rounding may decide a digit.
#include <cstdint>

#include "project/automate/decimal.h"

__extension__ typedef __int128 TDecimalUnits;

struct TScaledDecimal {
    TDecimalUnits units = 0;
    uint32_t places = 0;
};

namespace decimal_exact {

// The amount as its text with its own places reads; false for an amount that is not finite or
// too long to be held exactly.
bool ToScaled(const TDecimal& amount, TScaledDecimal& scaled);
// The amount of that text (never a negative zero).
TDecimal ToDecimal(const TScaledDecimal& scaled);
// The same amount with more places; false when it would not fit.
bool Widen(TScaledDecimal& value, uint32_t places);
// value - other at the larger places; false when it would not fit.
bool Subtract(TScaledDecimal& value, const TScaledDecimal& other);
// amount * numerator / denominator at the given places, the last place rounded half away from
// zero; false when a step would not fit or the denominator is zero.
bool Prorate(const TScaledDecimal& amount, const TScaledDecimal& numerator, const TScaledDecimal& denominator,
             uint32_t places, TScaledDecimal& result);
// amount * factor at the given places, rounded half away from zero; false when it would not fit.
bool Scale(const TScaledDecimal& amount, const TScaledDecimal& factor, uint32_t places, TScaledDecimal& result);

} // namespace decimal_exact
