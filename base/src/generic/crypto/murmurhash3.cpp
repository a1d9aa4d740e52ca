/*
 * Computes MurmurHash3 x86_32. Each 4-byte block is mixed into h1, the 1 to 3 tail bytes are
 * folded in, the length is xored in, and a final avalanche mix spreads every input bit over the
 * result.
 */
#include "generic/crypto/murmurhash3.h"

namespace {

inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t FinalMix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

} // namespace

uint32_t XHash::MurmurHash3(const void* data, int32_t length, uint32_t seed) const
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int32_t blocks = length / 4;
    const uint32_t c1 = 0xCC9E2D51;
    const uint32_t c2 = 0x1B873593;
    uint32_t h1 = seed;

    for (int32_t i = 0; i < blocks; ++i) {
        const uint8_t* p = bytes + i * 4;
        // The block is assembled byte by byte as little-endian, so the hash does not depend on the
        // machine's byte order or on alignment.
        uint32_t k1 = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xE6546B64;
    }

    // The tail starts right after the last full block: for length 7 that is byte 4, with 3 bytes
    // left.
    const uint8_t* tail = bytes + (blocks > 0 ? blocks * 4 : 0);
    uint32_t k1 = 0;
    // length & 3 is the tail size. The cases fall through, so a 3-byte tail takes bytes 2, 1 and
    // 0, and the mixing runs once for any tail that is not empty.
    switch (length & 3) {
    case 3:
        k1 ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Mixing in the length keeps an empty input apart from a single zero byte, whose tail step
    // adds nothing to h1.
    h1 ^= static_cast<uint32_t>(length);
    return FinalMix(h1);
}
