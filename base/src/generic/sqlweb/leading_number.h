#pragma once
// Reads a header value as a decimal number the way the web server does: leading blanks
// (characters 8 to 11, 13 and space) skipped, one optional sign, digits up to the first other
// character.
#include <cstdint>
#include <string>

// The number; 0 and found false when no digit starts there. Saturates at the int64 bounds.
int64_t ParseLeadingNumber(const std::string& text, bool* found = nullptr);
