/*
 * Tests the platform interlocked wrappers on std::atomic<uint32_t> for their return values and
 * 32-bit wrap-around, and for lost updates when 8 threads increment together. It also checks that
 * GetTickCount matches the low 32 bits of GetTickCount64.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/interlocked.h"
#include "platform/timing.h"

TEST(InterlockedTest, ReturnValues)
{
    // Add and exchange give the previous value, increment and decrement the new one.
    std::atomic<uint32_t> counter{5};
    // Trace: adding 3 to 5 returns 5 and leaves 8; exchange returns 8; incrementing 0xFFFFFFFF
    // wraps to 0; decrementing returns 0xFFFFFFFF; adding 2 to that wraps to 1.
    EXPECT_EQ(platform::InterlockedExchangeAdd(counter, 3), 5u);
    EXPECT_EQ(counter.load(), 8u);
    EXPECT_EQ(platform::InterlockedExchange(counter, 0xFFFFFFFF), 8u);
    EXPECT_EQ(platform::InterlockedIncrement(counter), 0u); // wraps
    EXPECT_EQ(platform::InterlockedDecrement(counter), 0xFFFFFFFFu);
    EXPECT_EQ(platform::InterlockedExchangeAdd(counter, 2), 0xFFFFFFFFu);
    EXPECT_EQ(counter.load(), 1u);
}

TEST(InterlockedTest, AddsFromManyThreadsLoseNothing)
{
    std::atomic<uint32_t> counter{0};
    // 8 threads times 10000 increments gives 80000, well within uint32_t, so any lost update shows
    // as a smaller count.
    constexpr int threads = 8, perThread = 10000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
                platform::InterlockedIncrement(counter);
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter.load(), uint32_t(threads * perThread));
}

TEST(TimingTest, TickCountIsTheLowHalfOfTheWideOne)
{
    const uint64_t before = platform::GetTickCount64();
    const uint32_t narrow = platform::GetTickCount();
    const uint64_t after = platform::GetTickCount64();
    // narrow is read between before and after, and unsigned subtraction modulo 2^32 keeps the
    // check valid even if the low half wraps between the reads.
    EXPECT_LE(narrow - static_cast<uint32_t>(before), static_cast<uint32_t>(after - before));
}
