#pragma once
// The stored PMS version ("System"/"HalvikVersion") against a wanted one. Major and minor
// are compared as integers, so 19.99 is older than 19.548.
#include <cstdint>

class TSQLConfig;

// False without a configuration store or with no stored version.
bool IsPmsVersionAtLeast(TSQLConfig* config, int32_t major, int32_t minor);
