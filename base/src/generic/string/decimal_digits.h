#pragma once
// Decimal digits of an integer, written backwards so no length is needed beforehand.
#include <type_traits>

namespace decimal_digits {

// Room enough for any 64-bit value with its sign.
constexpr int kMaxLength = 24;

// Writes the digits of the value so that they end at end; returns where they begin.
template <typename Integer>
char* Write(char* end, Integer value)
{
    using Unsigned = std::make_unsigned_t<Integer>;
    bool negative = false;
    Unsigned magnitude = static_cast<Unsigned>(value);
    if constexpr (std::is_signed_v<Integer>) {
        // Negated in unsigned arithmetic so the most negative value is exact.
        negative = value < 0;
        if (negative)
            magnitude = static_cast<Unsigned>(Unsigned(0) - magnitude);
    }
    char* p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    return p;
}

} // namespace decimal_digits
