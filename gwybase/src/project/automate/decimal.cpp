/*
 * Reads and writes TDecimal amounts as text and does their arithmetic on the binary value. Texts
 * are read through strtod_l in a "C" locale made once, so the process locale never changes the
 * separator. Writing goes through FormatFixed, which rounds on the exact binary digits.
 * Comparisons and IsZero write an amount at its places and read it back, so amounts that print the
 * same compare equal.
 */
#include "project/automate/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

// Amounts longer than 255 characters are outside the range; more places than that are
// never written.
constexpr uint32_t MaxPlaces = 255;

// Created on the first call and kept for the life of the process; every ReadNumber shares it.
locale_t CLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtod in the C locale; length receives the number of characters read.
double ReadNumber(const std::string& text, size_t& length)
{
    char* end = nullptr;
    // A text with no number leaves end at its start, so length is 0 and the value is 0, as for an
    // empty text.
    const double number = strtod_l(text.c_str(), &end, CLocale());
    length = static_cast<size_t>(end - text.c_str());
    return number;
}

void TrimBlanks(std::string& text)
{
    // Only spaces count as blanks; a text of nothing but spaces becomes empty. For example, "  1,5
    // " becomes "1,5".
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

// Fixed-point text of value with places decimals; a half is rounded away from zero on the
// exact binary value (printf would round an exact half to even).
std::string FormatFixed(double value, uint32_t places)
{
    char buffer[2048];
    // Infinity and NaN come back as to_chars writes them, with no places.
    if (!std::isfinite(value)) {
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }
    places = std::min(places, MaxPlaces);
    const double magnitude = std::fabs(value);
    int exponent = 0;
    // magnitude is m * 2^exponent with m in [0.5, 1); for 0.125 the exponent is -2.
    std::frexp(magnitude, &exponent);
    // A double has at most 53 - exponent binary, and so decimal, fraction digits.
    const int exact = std::max(0, 53 - exponent);
    // At least places + 1 digits, so one digit past the kept ones decides the rounding. At least
    // exact digits, so to_chars prints the exact binary value instead of rounding it first. For
    // 0.125 at 2 places, the digit after "12" is '5' and the result is "0.13".
    const int precision = std::max(static_cast<int>(places) + 1, exact);
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude, std::chars_format::fixed, precision);
    const std::string digits(buffer, result.ptr);

    const size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = digits.substr(point + 1, places);
    if (digits[point + 1 + places] >= '5') {
        std::string kept = whole + fraction;
        size_t at = kept.size();
        // The carry runs through trailing nines. For 99.5 at 0 places, "99" becomes "00", gets a
        // leading '1' and is written "100".
        while (at > 0 && kept[at - 1] == '9')
            kept[--at] = '0';
        if (at == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[at - 1];
        whole = kept.substr(0, kept.size() - places);
        fraction = kept.substr(kept.size() - places);
    }
    // The sign comes from signbit, so a negative zero, or a negative that rounds to zero, keeps
    // its minus: -0.001 at 2 places is "-0.00".
    std::string text = std::signbit(value) ? "-" : "";
    text += whole;
    if (places > 0)
        text += "." + fraction;
    return text;
}

} // namespace

void TDecimal::FromString(std::string& text)
{
    TrimBlanks(text);
    std::replace(text.begin(), text.end(), ',', '.');
    size_t length = 0;
    value = ReadNumber(text, length);
    const size_t point = text.find('.');
    // Places count only the characters strtod took after the point. In "12.50" the length is 5 and
    // the point is at 2, so places is 2. With no point, or a point after the number ends, places
    // is 0.
    places = point < length ? static_cast<uint32_t>(length - point - 1) : 0;
}

void TDecimal::FromString(const std::string& text)
{
    std::string copy = text;
    FromString(copy);
}

void TDecimal::Parse(std::string& text, uint32_t places_)
{
    places = places_;
    TrimBlanks(text);
    // Both separators are dropped before reading. "12.34" with places 2 reads as 1234 and is
    // divided by ten twice, which gives the binary value nearest 12.34.
    std::erase_if(text, [](char c) { return c == ',' || c == '.'; });
    size_t length = 0;
    value = ReadNumber(text, length);
    // A zero or a value that is not finite is left as read; dividing it would change nothing.
    for (uint32_t i = 0; i < places && value != 0 && std::isfinite(value); ++i)
        value /= 10;
}

void TDecimal::Parse(const std::string& text, uint32_t places_)
{
    std::string copy = text;
    Parse(copy, places_);
}

xstring TDecimal::ToString(bool decimalComma) const
{
    xstring text = FormatFixed(value, places);
    if (decimalComma)
        std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

bool TDecimal::IsZero() const
{
    if (value == 0)
        return true;
    TDecimal back;
    // A value that writes as zero counts as zero: 0.004 at 2 places writes "0,00", which reads
    // back as 0.
    back.FromString(ToString(true));
    return back.value == 0;
}

TDecimal& TDecimal::Assign(const TDecimal& other)
{
    value = other.value;
    places = other.places;
    return *this;
}

TDecimal& TDecimal::Add(const TDecimal& other)
{
    value += other.value;
    places = std::max(places, other.places);
    return *this;
}

TDecimal& TDecimal::Subtract(const TDecimal& other)
{
    value -= other.value;
    places = std::max(places, other.places);
    return *this;
}

TDecimal& TDecimal::Multiply(const TDecimal& other)
{
    value *= other.value;
    // Places stay the larger of the two, not their sum: 1.5 * 1.5 at 1 place is 2.25 but writes as
    // "2.3".
    places = std::max(places, other.places);
    return *this;
}

TDecimal& TDecimal::Divide(const TDecimal& other)
{
    if (other.value == 0)
        return *this;
    places = std::max(places, other.places);
    value /= other.value;
    return *this;
}

double TDecimal::RoundedDifference(const TDecimal& other) const
{
    // For example, 0.1 + 0.2 minus 0.3 leaves about 5.6e-17 in binary. At 1 place that writes
    // "0,0" and reads back 0, so Equal holds.
    const TDecimal difference(value - other.value, std::max(places, other.places));
    TDecimal back;
    back.FromString(difference.ToString(true));
    return back.value;
}

bool TDecimal::Equal(const TDecimal& other) const
{
    return RoundedDifference(other) == 0;
}

bool TDecimal::NotEqual(const TDecimal& other) const
{
    return RoundedDifference(other) != 0;
}

bool TDecimal::Less(const TDecimal& other) const
{
    return RoundedDifference(other) < 0;
}

bool TDecimal::SameSign(const TDecimal& other) const
{
    // Unlike the comparisons, this looks at the raw values: 0.001 at 2 places and 0 are not the
    // same sign.
    return (value < 0 && other.value < 0) || (value > 0 && other.value > 0) || (value == 0 && other.value == 0);
}
