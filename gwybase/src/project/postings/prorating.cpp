/*
 * Start fixes the factor and the remainder. Each Share call then takes one line's share in order
 * and subtracts it, so the last call returns what remains. Exact scaled arithmetic runs beside the
 * TDecimal arithmetic until the first amount that does not fit; after that only the TDecimal
 * remainder is used until the next Start.
 */
#include "project/postings/prorating.h"

void TProrating::Start(const TDecimal& target_, const TDecimal& lineSum_)
{
    factor.Assign(target_);
    factor.Divide(lineSum_);
    remainder.Assign(target_);
    // Exact mode needs both the target and the line sum to convert.
    exact = decimal_exact::ToScaled(target_, target) && decimal_exact::ToScaled(lineSum_, lineSum);
    exactRemainder = target;
    on = true;
}

bool TProrating::ExactShare(const TDecimal& amount, uint32_t places, TScaledDecimal& share) const
{
    TScaledDecimal scaled;
    if (!exact || !decimal_exact::ToScaled(amount, scaled))
        return false;
    // A line sum that reads as zero leaves the factor at the target.
    if (lineSum.units == 0)
        return decimal_exact::Scale(scaled, target, places, share);
    return decimal_exact::Prorate(scaled, target, lineSum, places, share);
}

TDecimal TProrating::Share(const TDecimal& amount, bool last)
{
    if (!on)
        return amount;
    if (last)
        return exact ? decimal_exact::ToDecimal(exactRemainder) : Rounded(remainder);
    TDecimal share = amount;
    share.Multiply(factor);
    TScaledDecimal exactShare;
    if (ExactShare(amount, share.places, exactShare)) {
        share = decimal_exact::ToDecimal(exactShare);
        // A failed subtraction also turns exact mode off, so the last share falls back to the
        // TDecimal remainder.
        exact = decimal_exact::Subtract(exactRemainder, exactShare);
    } else {
        share = Rounded(share);
        exact = false;
    }
    // The TDecimal remainder is kept on both paths so the fallback always has it.
    remainder.Subtract(share);
    return share;
}

TDecimal TProrating::Rounded(const TDecimal& amount)
{
    TDecimal back;
    back.FromString(amount.ToString(false));
    // Assigning 0 over a zero value clears a negative zero.
    if (back.value == 0)
        back.value = 0;
    return back;
}
