#include <gtest/gtest.h>

#include <set>

#include "project/gui/gui/gui_remote_waits.h"

namespace {

TEST(TRemoteWaitsTest, ANumberNamesItsConnectionOnceAndNeverZero)
{
    TRemoteWaits waits([](const TWebConnection&) { return false; });
    const TWebConnection first{7, 1};
    const TWebConnection second{7, 2};
    const uint32_t a = waits.Add(first);
    const uint32_t b = waits.Add(second);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b) << "two requests on one descriptor number get numbers of their own";
    EXPECT_EQ(waits.Take(b), second);
    EXPECT_EQ(waits.Take(a), first);
    EXPECT_FALSE(waits.Take(a).IsValid()) << "an answer is used once";
    EXPECT_FALSE(waits.Take(0).IsValid());
    EXPECT_EQ(waits.Count(), 0u);
}

TEST(TRemoteWaitsTest, WaitsOfGoneConnectionsGoAtTheNextWaitAndTheTableIsBounded)
{
    std::set<uint64_t> gone;
    TRemoteWaits waits([&](const TWebConnection& connection) { return gone.count(connection.Generation) > 0; });
    const uint32_t left = waits.Add({5, 1});
    const uint32_t staying = waits.Add({6, 2});
    gone.insert(1);
    const uint32_t next = waits.Add({5, 3});
    EXPECT_EQ(waits.Count(), 2u);
    EXPECT_FALSE(waits.Take(left).IsValid()) << "its connection went before the answer came";
    EXPECT_EQ(waits.Take(staying), (TWebConnection{6, 2}));
    EXPECT_EQ(waits.Take(next), (TWebConnection{5, 3}));

    // Connections that stay but never get their answer: the oldest waits give way.
    std::vector<uint32_t> numbers;
    for (uint64_t generation = 10; generation < 10 + TRemoteWaits::MaxWaits + 3; ++generation)
        numbers.push_back(waits.Add({8, generation}));
    EXPECT_EQ(waits.Count(), TRemoteWaits::MaxWaits);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(waits.Take(numbers[i]).IsValid()) << i;
    EXPECT_EQ(waits.Take(numbers.back()), (TWebConnection{8, 10 + TRemoteWaits::MaxWaits + 2}));
}

} // namespace
