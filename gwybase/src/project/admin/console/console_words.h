#pragma once
// Reading the words and numbers of a typed command line.
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"

namespace console_words {

// The line lower-cased and split at blanks, empty pieces dropped.
std::vector<xstring> LowerWords(const xstring& line);
// One word equals text.
bool HasWord(const std::vector<xstring>& words, const xstring& text);
// One word begins with text.
bool HasPrefixWord(const std::vector<xstring>& words, const xstring& text);
// The text after the first occurrence of key; empty when key is absent.
xstring After(const xstring& text, const xstring& key);
// Blanks, tabs, line breaks, vertical tabs and back spaces skipped, an optional sign, then
// the digits up to the first other character; 0 without digits.
int64_t LenientNumber(const xstring& text);
// LenientNumber, but false when the number does not fit into 64 bits with its sign.
bool FittingNumber(const xstring& text, int64_t& value);
// Blanks skipped, then the decimal digits; 0 without digits.
uint64_t UnsignedNumber(const xstring& text);
// "0x" and at least six upper-case hexadecimal digits.
xstring HexId(uint64_t id);
// The text of a signed number.
xstring Decimal(int64_t value);

} // namespace console_words
