#pragma once
// Hands out non-zero 32-bit tokens 1 .. 0xFFFFFFFE, then starts again at 1.
#include <atomic>
#include <cstdint>

template <typename T>
class TToken;

template <>
class TToken<unsigned long> {
public:
    virtual ~TToken() = default;

    // Returns the token produced by this call's own atomic step, so two threads
    // never receive the same token.
    unsigned long NextToken()
    {
        uint32_t current = counter_.load();
        uint32_t next;
        do {
            next = current >= 0xFFFFFFFEu ? 1u : current + 1u;
        } while (!counter_.compare_exchange_weak(current, next));
        return next;
    }

protected:
    std::atomic<uint32_t> counter_{0};
};
