#pragma once
// Reading PMS answers: fault codes and characters that XML does not allow.
#include <cstdint>
#include <string_view>

#include "generic/string/xstring.h"

namespace answer_text {

// The PMS busy faults, and the wait they ask for.
constexpr int32_t kBusyFirst = 99990;
constexpr int32_t kBusyLast = 99999;

// Like atoi, skipping only leading backspace, tab, line feed, vertical tab, carriage
// return and blank; 0 when no sign or digit follows. Saturates instead of overflowing.
int32_t ParseFaultCode(std::string_view text);

bool IsBusyFault(int32_t code);
// ((random mod 30) * 1000 + 5000) * (code - 99989) ms, for a busy fault code.
int32_t BusyWait(int32_t code, uint32_t random);
// A random number of the calling thread's own generator.
uint32_t ThreadRandom();

// True when the text holds a character that XML 1.0 does not allow (a control character
// other than tab, line feed and carriage return).
bool HasIllegalCharacters(std::string_view text);
// The one repair: every "&#" becomes "?", and so does every character XML does not allow.
xstring RepairIllegalCharacters(std::string_view text);

} // namespace answer_text
