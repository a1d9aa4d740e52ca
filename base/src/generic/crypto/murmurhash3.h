#pragma once
// MurmurHash3 x86_32; a stateless utility object, made as a temporary for each call.
#include <cstdint>

class XHash {
public:
    uint32_t MurmurHash3(const void* data, int32_t length, uint32_t seed) const;
};
