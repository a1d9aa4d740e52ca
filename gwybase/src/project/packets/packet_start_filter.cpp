#include "project/packets/packet_start_filter.h"

#include <cstring>

void TPacketStartFilter::Add(const TPacketTemplate& packetTemplate)
{
    if (!packetTemplate.Legal)
        return; // matches nothing
    const std::vector<int32_t>& codes = packetTemplate.Codes;
    if (codes.empty() || codes[0] == PT_PARAMETER || codes[0] == PT_SKIP) {
        anywhere_ = true;
        return;
    }
    const int32_t first = codes[0] == PT_REPEAT ? codes[2] : codes[0];
    if (first < 0 || first > 255 || starts_[static_cast<size_t>(first)])
        return; // a code above 255 never equals a received byte
    starts_[static_cast<size_t>(first)] = true;
    if (startCount_ < kMemchrStarts)
        few_[startCount_] = static_cast<uint8_t>(first);
    ++startCount_;
}

uint32_t TPacketStartFilter::Next(const uint8_t* data, uint32_t from, uint32_t count) const
{
    if (from >= count || anywhere_)
        return from;
    if (startCount_ <= kMemchrStarts) {
        // Each memchr looks only up to the nearest start found so far.
        uint32_t nearest = count;
        for (uint32_t i = 0; i < startCount_; ++i) {
            const void* found = std::memchr(data + from, few_[i], nearest - from);
            if (found)
                nearest = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - data);
        }
        return nearest;
    }
    while (from < count && !starts_[data[from]])
        ++from;
    return from;
}
