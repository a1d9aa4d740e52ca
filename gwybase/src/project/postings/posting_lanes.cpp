/*
 * Maps transfer numbers to lanes through a 16-entry table that the load balancer may refill.
 * Relaxed atomics are enough because each entry is read and written alone.
 */
#include "project/postings/posting_lanes.h"

#include <iostream>

TLaneTable::TLaneTable()
{
    for (auto& entry : entries)
        entry.store(0, std::memory_order_relaxed);
}

void TLaneTable::Fill(int32_t kind, uint32_t count)
{
    if (kind == 21)
        return;
    if (kind < 21 || kind > 23) {
        std::cerr << "load balancer: posting type: " << kind << " not yet defined" << std::endl;
        return;
    }
    const uint16_t lanes = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < Size; ++i) {
        // Example: count 3 fills the entries 1, 2, 3, 1, 2, 3, ..., ending on 1.
        const uint16_t lane = lanes == 0 ? 1 : static_cast<uint16_t>(i % lanes + 1);
        entries[i].store(lane, std::memory_order_relaxed);
    }
}

uint16_t TLaneTable::Lane(uint32_t transfer) const
{
    if (transfer == 0)
        return 0;
    // Example: transfer 15 reads entry 0 and transfer 1 reads entry 2. Before any Fill, every lane
    // is 0.
    return entries[(transfer + 1) % Size].load(std::memory_order_relaxed);
}
