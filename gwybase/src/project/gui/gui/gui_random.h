#pragma once
// Secrets of the web interface from the system's random source.
#include <cstdint>

#include "generic/string/xstring.h"

// A random id above 0 that reads back as a signed 64-bit decimal number.
uint64_t RandomId();
// count random characters of lower-case letters and digits.
xstring RandomNonce(uint16_t count);
