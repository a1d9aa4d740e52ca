/*
 * Does the exact arithmetic on TScaledDecimal, whose units are signed 128-bit whole numbers.
 * ToScaled takes the digits of a TDecimal's own text, and ToDecimal builds that text back and
 * reads it. Widen, Subtract and Prorate multiply one step at a time with overflow checks, so a
 * result either fits or the call returns false. Prorate does all scaling by powers of ten in
 * integers and makes one rounded division at the end.
 */
#include "project/automate/decimal_exact.h"

#include "generic/string/xstring.h"

namespace {

// Digits an amount may have to be held; products of three such amounts and a power of ten
// are checked step by step.
constexpr size_t MaxDigits = 36;
constexpr uint32_t MaxPlaces = 30;

bool Multiply(TDecimalUnits& value, TDecimalUnits factor)
{
    // On overflow value holds the wrapped product, so every caller stops at false and never uses
    // it.
    return !__builtin_mul_overflow(value, factor, &value);
}

bool MultiplyByPowerOfTen(TDecimalUnits& value, uint32_t exponent)
{
    // One check per power of ten, so the overflow is caught at the step where it happens.
    for (uint32_t i = 0; i < exponent; ++i)
        if (!Multiply(value, 10))
            return false;
    return true;
}

// numerator / denominator, halves rounded away from zero; the denominator is not zero.
TDecimalUnits DivideRounded(TDecimalUnits numerator, TDecimalUnits denominator)
{
    const bool negative = (numerator < 0) != (denominator < 0);
    const TDecimalUnits top = numerator < 0 ? -numerator : numerator;
    const TDecimalUnits bottom = denominator < 0 ? -denominator : denominator;
    TDecimalUnits quotient = top / bottom;
    const TDecimalUnits rest = top % bottom;
    // rest >= bottom - rest means twice the rest reaches the divisor, so an exact half rounds away
    // from zero: 5 / 2 is 3 and -5 / 2 is -3.
    if (rest >= bottom - rest)
        ++quotient;
    return negative ? -quotient : quotient;
}

} // namespace

namespace decimal_exact {

bool ToScaled(const TDecimal& amount, TScaledDecimal& scaled)
{
    if (amount.places > MaxPlaces)
        return false;
    // Written without a comma so that only digits, a point and a leading minus are valid. The
    // texts "inf" and "nan" hit a letter and give false.
    const xstring text = amount.ToString(false);
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++at;
    TDecimalUnits units = 0;
    size_t digits = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.')
            continue;
        if (c < '0' || c > '9' || ++digits > MaxDigits)
            return false;
        units = units * 10 + (c - '0');
    }
    // An empty text, with no digit at all, is refused and not read as zero.
    if (digits == 0)
        return false;
    scaled.units = negative ? -units : units;
    scaled.places = amount.places;
    return true;
}

TDecimal ToDecimal(const TScaledDecimal& scaled)
{
    TDecimalUnits rest = scaled.units < 0 ? -scaled.units : scaled.units;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    // Leading zeros are added so that a digit stands before the point. Units 5 at 2 places become
    // "005", then "0.05".
    if (digits.size() <= scaled.places)
        digits.insert(0, scaled.places + 1 - digits.size(), '0');
    if (scaled.places > 0)
        digits.insert(digits.size() - scaled.places, 1, '.');
    // A zero amount never gets a minus, since only negative units add one.
    if (scaled.units < 0)
        digits.insert(digits.begin(), '-');
    TDecimal amount;
    amount.FromString(digits);
    return amount;
}

bool Widen(TScaledDecimal& value, uint32_t places)
{
    if (places <= value.places)
        return true;
    // For example, units 125 at 1 place widened to 3 places become 12500.
    if (!MultiplyByPowerOfTen(value.units, places - value.places))
        return false;
    value.places = places;
    return true;
}

bool Subtract(TScaledDecimal& value, const TScaledDecimal& other)
{
    TScaledDecimal right = other;
    const uint32_t places = value.places > right.places ? value.places : right.places;
    if (!Widen(value, places) || !Widen(right, places))
        return false;
    return !__builtin_sub_overflow(value.units, right.units, &value.units);
}

bool Prorate(const TScaledDecimal& amount, const TScaledDecimal& numerator, const TScaledDecimal& denominator,
             uint32_t places, TScaledDecimal& result)
{
    if (denominator.units == 0)
        return false;
    // amount * numerator / denominator = top / bottom * 10^(denominator places - amount places
    // - numerator places); the places wanted move that power into top or bottom.
    TDecimalUnits top = amount.units;
    TDecimalUnits bottom = denominator.units;
    // For 12.34 * 3 / 7 at 2 places, the exponent is 0 + 2 - 2 - 0 = 0. top is 3702 and bottom is
    // 7, which rounds to 529, or 5.29. For 1.5 * 2.25 / 1 at 0 places, the exponent is -3, so
    // bottom becomes 1000 and 3375 / 1000 rounds to 3.
    const int64_t exponent = int64_t(denominator.places) + places - amount.places - numerator.places;
    if (!Multiply(top, numerator.units))
        return false;
    if (exponent >= 0 ? !MultiplyByPowerOfTen(top, uint32_t(exponent))
                      : !MultiplyByPowerOfTen(bottom, uint32_t(-exponent)))
        return false;
    result.units = DivideRounded(top, bottom);
    result.places = places;
    return true;
}

bool Scale(const TScaledDecimal& amount, const TScaledDecimal& factor, uint32_t places, TScaledDecimal& result)
{
    // Prorating by one over one, at 0 places, adds no power of ten to bottom.
    const TScaledDecimal one{1, 0};
    return Prorate(amount, factor, one, places, result);
}

} // namespace decimal_exact
