/*
 * Collects the possible first bytes of incoming templates and finds the next such byte in a
 * buffer. It uses one memchr per start byte for up to four starts, and a 256-entry table beyond
 * that. A template with no fixed first byte turns filtering off.
 */
#include "project/packets/packet_start_filter.h"

#include <algorithm>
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
    // A repeat's first byte is its repeated code, two codes after the marker.
    const int32_t first = codes[0] == PT_REPEAT ? codes[2] : codes[0];
    if (first < 0 || first > 255 || starts_[static_cast<size_t>(first)])
        return; // a code above 255 never equals a received byte
    starts_[static_cast<size_t>(first)] = true;
    // Duplicates returned above, so each start byte is counted once; past four starts, few_ stays
    // unused and Next uses the table.
    if (startCount_ < kMemchrStarts)
        few_[startCount_] = static_cast<uint8_t>(first);
    ++startCount_;
}

uint32_t TPacketStartFilter::Next(TCursor& cursor, const uint8_t* data, uint32_t from, uint32_t count) const
{
    if (from >= count || anywhere_)
        return from;
    if (startCount_ <= kMemchrStarts) {
        uint32_t nearest = count;
        for (uint32_t i = 0; i < startCount_; ++i) {
            // A cached hit at or after from is still the next one, so that byte is not searched
            // again.
            if (!cursor.known[i] || cursor.found[i] < from) {
                const void* hit = std::memchr(data + from, few_[i], count - from);
                cursor.found[i] = hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data) : count;
                cursor.known[i] = true;
                // Counts the bytes up to and including the hit: from 10 with a hit at 14 adds 5.
                cursor.examined += std::min(cursor.found[i] + 1, count) - from;
            }
            nearest = std::min(nearest, cursor.found[i]);
        }
        return nearest;
    }
    const uint32_t first = from;
    while (from < count && !starts_[data[from]])
        ++from;
    cursor.examined += std::min(from + 1, count) - first;
    return from;
}
