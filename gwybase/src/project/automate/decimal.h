#pragma once
// TDecimal: a money amount or quantity: a binary value with its number of decimal places.
// Texts are read and written without regard to the process locale.
#include <cstdint>
#include <string>

#include "generic/string/xstring.h"

class TDecimal {
public:
    constexpr TDecimal() = default;
    constexpr TDecimal(double value, uint32_t places) : value(value), places(places) {}

    // Reads "12,50" or "12.50" (places from the digits after the separator). The caller's
    // text is left trimmed of blanks with its commas turned into points.
    void FromString(std::string& text);
    void FromString(const std::string& text);
    // Reads a number without separator and the given implied places: "1234", 2 is 12.34.
    // The caller's text is left trimmed of blanks and without commas and points.
    void Parse(std::string& text, uint32_t places);
    void Parse(const std::string& text, uint32_t places);
    // Exactly `places` decimals, halves rounded away from zero; "," instead of "." on request.
    xstring ToString(bool decimalComma) const;
    // The amount reads as zero at its own places.
    bool IsZero() const;

    // Arithmetic changes this amount; places become the larger of both.
    TDecimal& Assign(const TDecimal& other);
    TDecimal& Add(const TDecimal& other);
    TDecimal& Subtract(const TDecimal& other);
    TDecimal& Multiply(const TDecimal& other);
    // A divisor of exactly 0 leaves this amount unchanged.
    TDecimal& Divide(const TDecimal& other);

    // Comparisons of the difference written with the larger places and read back.
    bool Equal(const TDecimal& other) const;
    bool NotEqual(const TDecimal& other) const;
    bool Less(const TDecimal& other) const;
    bool SameSign(const TDecimal& other) const;

    double value = 0;
    uint32_t places = 0;

private:
    // The value of this amount minus other as it reads back from its text.
    double RoundedDifference(const TDecimal& other) const;
};

// Shared constants 0 and -1, both with 0 places (what Parse makes of "0" and "-1"); constant
// initialised, so they are ready before any other start-up code runs.
inline constexpr TDecimal DecimalZero(0.0, 0);
inline constexpr TDecimal DecimalMinusOne(-1.0, 0);
