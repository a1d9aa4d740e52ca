#pragma once
// Interlocked add and exchange on 32-bit counters.
#include <atomic>
#include <cstdint>

namespace platform {

// Adds value and returns the previous value.
inline uint32_t InterlockedExchangeAdd(std::atomic<uint32_t>& target, uint32_t value)
{
    return target.fetch_add(value);
}

// Stores value and returns the previous value.
inline uint32_t InterlockedExchange(std::atomic<uint32_t>& target, uint32_t value)
{
    return target.exchange(value);
}

// Adds 1 and returns the new value.
inline uint32_t InterlockedIncrement(std::atomic<uint32_t>& target)
{
    return target.fetch_add(1) + 1;
}

// Subtracts 1 and returns the new value.
inline uint32_t InterlockedDecrement(std::atomic<uint32_t>& target)
{
    return target.fetch_sub(1) - 1;
}

} // namespace platform
