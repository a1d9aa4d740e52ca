#pragma once
// The lanes of the POS posting orders: consecutive transfer numbers go to different
// queues (QueueClient) of the posting automates, so that several instances can work
// side by side.
#include <array>
#include <atomic>
#include <cstdint>

// What the dispatcher's load balancer calls on the posting engine when it starts.
class TPostingLaneTarget {
public:
    virtual ~TPostingLaneTarget() = default;
    // kind: the posting kind (22 and 23 share one table); count: the number of lanes.
    virtual void FillLanes(int32_t kind, uint32_t count) = 0;
};

// 16 entries, each read and written as one 16-bit value: the load balancer may refill
// the table while the posting object reads it.
class TLaneTable {
public:
    TLaneTable();

    // Kinds 22 and 23: lanes 1 to count, repeated (count 0: all 1). Kind 21: nothing.
    // Other kinds: a line on standard error, the table unchanged.
    void Fill(int32_t kind, uint32_t count);
    // The lane of a transfer number; 0 for transfer 0.
    uint16_t Lane(uint32_t transfer) const;

    static constexpr uint32_t Size = 16;

private:
    std::array<std::atomic<uint16_t>, Size> entries;
};
