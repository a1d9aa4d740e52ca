#pragma once
// The guest flags as the PMS sends them, made into a flag document.
#include <vector>

#include "generic/string/xstring.h"

class TDispatcher;
class TFlagsXml;

namespace guest_flags {

// The registered command flags in list order, without empty pieces.
std::vector<xstring> Registered(TDispatcher& dispatcher);

// Adds one flag of a PMS answer: GF and RF split at "\," ("\\" stands for one backslash) into
// one child per value (no value: the flag with an empty text); RM goes under NG; any other
// flag under its own key.
void Add(TFlagsXml& flags, const xstring& flag, const xstring& text);

} // namespace guest_flags
