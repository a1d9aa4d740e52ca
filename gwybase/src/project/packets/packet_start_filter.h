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
    // The first position from from on where a packet may start; count when there is none.
    uint32_t Next(const uint8_t* data, uint32_t from, uint32_t count) const;

private:
    // Up to this many start bytes are looked for with one memchr each, more through the table.
    static constexpr uint32_t kMemchrStarts = 4;

    std::array<bool, 256> starts_{};
    std::array<uint8_t, kMemchrStarts> few_{};
    uint32_t startCount_ = 0;
    bool anywhere_ = false;
};
