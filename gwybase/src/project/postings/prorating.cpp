#include "project/postings/prorating.h"

void TProrating::Start(const TDecimal& target, const TDecimal& lineSum)
{
    factor.Assign(target);
    factor.Divide(lineSum);
    remainder.Assign(target);
    on = true;
}

TDecimal TProrating::Share(const TDecimal& amount, bool last)
{
    if (!on)
        return amount;
    if (last)
        return Rounded(remainder);
    TDecimal share = amount;
    share.Multiply(factor);
    share = Rounded(share);
    remainder.Subtract(share);
    return share;
}

TDecimal TProrating::Rounded(const TDecimal& amount)
{
    TDecimal back;
    back.FromString(amount.ToString(false));
    if (back.value == 0)
        back.value = 0;
    return back;
}
