#pragma once
// Prorating of the lines of an invoice to a target amount: every line but the last is
// multiplied by the factor and rounded at its places, the last takes what remains, so the
// lines add up to the target exactly.
#include "project/automate/decimal.h"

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
    bool on = false;
    TDecimal factor{1.0, 0};
    TDecimal remainder;
};
