#pragma once
// Names and value texts shared by the console listings.
#include <cstdint>

#include "generic/string/xstring.h"

namespace console_names {

// "unknown", "file handler", "serial device", "socket client", "socket server", "socket
// client swarm", "socket server swarm"; "unknown" outside 0 to 6.
xstring DeviceTypeName(int32_t type);
// A processor-time duration of 100 ns ticks as "<days>d HH:MM:SS.mmm.uuu".
xstring ProcessorTime(uint64_t ticks);

} // namespace console_names
