#pragma once
// One record of the tills' sales file: items "code,value" separated by ";".
#include <cstdint>
#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

namespace SalesFile {

// Longest line the tills write.
constexpr size_t MaxLineLength = 1023;

// Carriage returns and line feeds removed anywhere, then blanks at both ends.
xstring CleanLine(const std::string& line);

struct TRecord {
    uint32_t Type = 0;
    // The first item rewritten to its last two comma-separated parts.
    std::vector<xstring> Items;
};

// Splits a cleaned line; empty items are left out.
TRecord SplitRecord(const xstring& line);

// The number before the first ","; 0 for an item without ",".
uint32_t ItemCode(const xstring& item);
// The text after the first ",", apostrophes removed at both ends; empty without ",".
xstring ItemValue(const xstring& item);
// The value as an unsigned decimal (0 when empty or no number).
uint32_t ItemNumber(const xstring& item);
// The value as an amount ("," and "." both read as the decimal point).
TDecimal ItemAmount(const xstring& item);

} // namespace SalesFile
