#pragma once
// The bytes at which a packet of any incoming template may start, so that a scan over junk
// skips to the next such byte instead of trying every template at every position.
#include <array>
#include <cstdint>

#include "project/packets/packet_template.h"

class TPacketStartFilter {
public:
    // Takes the first bytes of a legal template; one that starts with a parameter or skip
    // may start anywhere.
    void Add(const TPacketTemplate& packetTemplate);
    // Up to this many start bytes are looked for with one memchr each, more through the table.
    static constexpr uint32_t kMemchrStarts = 4;

    // What one scan over one run of bytes found so far: where each start byte looked for with
    // memchr occurs next, so that no byte is searched twice, and the bytes looked at.
    struct TCursor {
        std::array<uint32_t, kMemchrStarts> found{};
        std::array<bool, kMemchrStarts> known{};
        uint64_t examined = 0;
    };

    // The first position from from on where a packet may start; count when there is none.
    // One cursor serves the calls of one scan over the same data and count, with from rising.
    uint32_t Next(TCursor& cursor, const uint8_t* data, uint32_t from, uint32_t count) const;

private:
    std::array<bool, 256> starts_{};
    std::array<uint8_t, kMemchrStarts> few_{};
    uint32_t startCount_ = 0;
    bool anywhere_ = false;
};
