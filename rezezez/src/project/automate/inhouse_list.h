#pragma once
// The guest list for the tills ("HOTEL.IMP"): a header line, then one line per guest in house
// in a real room, Latin-1 text with CR LF line ends.
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"

class TSQLInhouseState;
class TSQLMappings;

namespace inhouse_list {

constexpr const char* kHeader = "9100,0,1,1;\r\n";

// Room text or guest name as the tills read it: UTF-8 to Latin-1 ("?" outside), without "'"
// and ";", which delimit the fields.
xstring FieldText(xstring text);

// Empties out and writes the list for the clients (in their order; a 0 entry ends the list).
// Without mappings every room shows its own name.
void Build(xstring& out, const std::vector<int32_t>& clients, TSQLInhouseState& store, TSQLMappings* mappings);

} // namespace inhouse_list
