/*
 * Tests TRemoteWaits, which numbers the requests sent on web connections that are still waiting
 * for an answer. Add takes a connection, a close flag and a deadline and returns a nonzero number.
 * Take hands the wait back once for that number and afterwards returns an invalid connection. The
 * predicate given at construction marks connections as gone, and Add and Sweep then drop their
 * waits without an answer. The late callback gets the waits that pass their deadline in a Sweep,
 * or that are pushed out when the table reaches MaxWaits.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "project/gui/gui/gui_remote_waits.h"

namespace {

// The waits handed to the late callback, in their order.
struct TLateWaits {
    // Holds the waits in the order the callback got them, so tests can match each index to the
    // order of the Add calls.
    std::vector<TRemoteWait> Answered;
    TRemoteWaits::TLate Callback()
    {
        // The lambda captures this, so the TLateWaits must outlive the table it feeds; each test
        // declares it before the table, so it is destroyed after the table.
        return [this](const TRemoteWait& wait) { Answered.push_back(wait); };
    }
};

// A deadline that no test run reaches, in the same unit that Sweep uses to report the time left.
constexpr uint32_t Patient = 600000;

TEST(TRemoteWaitsTest, ANumberNamesItsConnectionOnceAndNeverZero)
{
    TLateWaits late;
    // The predicate always returns false, so no connection counts as gone here and only Take
    // removes waits.
    TRemoteWaits waits([](const TWebConnection&) { return false; }, late.Callback());
    const TWebConnection first{7, 1};
    const TWebConnection second{7, 2};
    // Both connections use descriptor 7 and differ only in their generation.
    const uint32_t a = waits.Add(first, false, Patient);
    const uint32_t b = waits.Add(second, true, Patient);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b) << "two requests on one descriptor number get numbers of their own";
    const TRemoteWait taken = waits.Take(b);
    EXPECT_EQ(taken.Connection, second);
    EXPECT_TRUE(taken.Close) << "the close asked with the request goes with its answer";
    EXPECT_EQ(waits.Take(a).Connection, first);
    // The second Take of a finds nothing and returns a default connection.
    EXPECT_FALSE(waits.Take(a).Connection.IsValid()) << "an answer is used once";
    // Zero is never handed out as a number, so it names no wait.
    EXPECT_FALSE(waits.Take(0).Connection.IsValid());
    EXPECT_EQ(waits.Count(), 0u);
    EXPECT_TRUE(late.Answered.empty());
}

TEST(TRemoteWaitsTest, WaitsOfGoneConnectionsGoAtTheNextWaitAndTheTableIsBounded)
{
    std::set<uint64_t> gone;
    TLateWaits late;
    // A connection is gone once its generation is in the set; the set is captured by reference, so
    // later inserts change the answer.
    TRemoteWaits waits([&](const TWebConnection& connection) { return gone.count(connection.Generation) > 0; },
                       late.Callback());
    const uint32_t left = waits.Add({5, 1}, false, Patient);
    const uint32_t staying = waits.Add({6, 2}, false, Patient);
    gone.insert(1);
    // Adding this wait drops the wait for generation 1, whose connection is now gone, so Count is
    // 2 rather than 3.
    const uint32_t next = waits.Add({5, 3}, false, Patient);
    EXPECT_EQ(waits.Count(), 2u);
    EXPECT_FALSE(waits.Take(left).Connection.IsValid()) << "its connection went before the answer came";
    EXPECT_EQ(waits.Take(staying).Connection, (TWebConnection{6, 2}));
    EXPECT_EQ(waits.Take(next).Connection, (TWebConnection{5, 3}));
    EXPECT_TRUE(late.Answered.empty()) << "a gone connection is answered nothing";

    // Connections that stay but never get their answer: the oldest waits give way, answered late.
    std::vector<uint32_t> numbers;
    // The Takes above left the table empty, so MaxWaits plus 3 adds push out exactly three waits,
    // oldest first: generations 10, 11 and 12.
    for (uint64_t generation = 10; generation < 10 + TRemoteWaits::MaxWaits + 3; ++generation)
        numbers.push_back(waits.Add({8, generation}, false, Patient));
    EXPECT_EQ(waits.Count(), TRemoteWaits::MaxWaits);
    ASSERT_EQ(late.Answered.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(waits.Take(numbers[i]).Connection.IsValid()) << i;
        EXPECT_EQ(late.Answered[i].Connection, (TWebConnection{8, 10 + i})) << i;
    }
    // The newest wait, generation 10 + MaxWaits + 2, is still held.
    EXPECT_EQ(waits.Take(numbers.back()).Connection, (TWebConnection{8, 10 + TRemoteWaits::MaxWaits + 2}));
}

// A sweep answers the waits past their deadline once, drops those whose connection went and
// tells how long the next one has left; an answer coming after the deadline finds nothing.
TEST(TRemoteWaitsTest, ASweepAnswersTheWaitsPastTheirDeadlineAndDropsTheGoneOnes)
{
    std::set<uint64_t> gone;
    TLateWaits late;
    TRemoteWaits waits([&](const TWebConnection& connection) { return gone.count(connection.Generation) > 0; },
                       late.Callback());
    // With the table empty there is no deadline to report.
    EXPECT_EQ(waits.Sweep(), TRemoteWaits::NoDeadline);
    // A deadline of 0 makes the wait due at the next sweep.
    const uint32_t due = waits.Add({4, 1}, true, 0);
    const uint32_t patient = waits.Add({4, 2}, false, Patient);
    const uint32_t leaving = waits.Add({4, 3}, false, 0);
    gone.insert(3);

    // Only patient is left after the sweep, so the returned time is what remains before its
    // deadline: more than 0 and at most Patient.
    const uint32_t left = waits.Sweep();
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, Patient);
    // Both due and leaving are past their deadline, but only due is answered late, together with
    // its close flag; leaving's connection is gone.
    ASSERT_EQ(late.Answered.size(), 1u) << "the gone connection's wait is dropped unanswered";
    EXPECT_EQ(late.Answered[0].Connection, (TWebConnection{4, 1}));
    EXPECT_TRUE(late.Answered[0].Close);
    EXPECT_FALSE(waits.Take(due).Connection.IsValid()) << "the answer that comes later is dropped";
    EXPECT_FALSE(waits.Take(leaving).Connection.IsValid());
    EXPECT_EQ(waits.Count(), 1u);

    // Once patient's connection is gone too, the sweep drops the last wait and no deadline
    // remains.
    gone.insert(2);
    EXPECT_EQ(waits.Sweep(), TRemoteWaits::NoDeadline);
    EXPECT_FALSE(waits.Take(patient).Connection.IsValid());
    EXPECT_EQ(late.Answered.size(), 1u);
}

} // namespace
