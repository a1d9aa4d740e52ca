#pragma once
// Prorating of the lines of an invoice to a target amount: every line but the last is
// multiplied by target / line sum and rounded at its places, halves away from zero, the last
// takes what remains, so the lines add up to the target exactly. Shares are computed in
// decimal units; amounts too long for that fall back to binary arithmetic.
#include "project/automate/decimal.h"
#include "project/automate/decimal_exact.h"

class TProrating {
public:
    // factor = target / lineSum (a zero line sum leaves the factor at the target).
    void Start(const TDecimal& target, const TDecimal& lineSum);
    bool IsOn() const { return on; }
    // The amount to post for a line; unchanged while prorating is off.
    TDecimal Share(const TDecimal& amount, bool last);

    // The amount as its text with its own places reads back; never a negative zero.
    static TDecimal Rounded(const TDecimal& amount);

private:
    // The share in decimal units; false when an amount is too long for them.
    bool ExactShare(const TDecimal& amount, uint32_t places, TScaledDecimal& share) const;

    bool on = false;
    TDecimal factor{1.0, 0};
    TDecimal remainder;
    // The exact form of target, line sum and remainder while every amount fits.
    bool exact = false;
    TScaledDecimal target;
    TScaledDecimal lineSum;
    TScaledDecimal exactRemainder;
};
