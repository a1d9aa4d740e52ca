// The threads that run the lines of the console's sessions.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/socket/socket_test_support.h"
#include "base/src/generic/thread/wait_for.h"
#include "project/admin/console/session_threads.h"

namespace {

using TPosted = TSessionThreads::TPosted;

// What the work of the tests did, in order.
class TThreadsRecord {
public:
    // Work runs on the session threads while the test reads, so both sides take the lock.
    void Add(int step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }
    std::vector<int> Steps() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }

private:
    // mutable lets the const Steps take the lock.
    mutable std::mutex mutex_;
    std::vector<int> steps_;
};

// Post keys a session by address. Work of one session runs in order, and a held session does not
// keep another from running.
TEST(SessionThreadsTest, OneSessionRunsInOrderAndAHeldSessionHoldsNoOther)
{
    sockettest::TGate gate;
    TThreadsRecord record;
    std::atomic<bool> otherRan{false};
    // first and second hold the same value but have different addresses, so they are two sessions.
    const int first = 0;
    const int second = 0;
    TSessionThreads threads(1024);
    // With the gate closed, the first work blocks in Pass, so it records 1 only after Open.
    gate.Close();
    EXPECT_EQ(TPosted::Queued, threads.Post(&first, 1, [&] {
        gate.Pass();
        record.Add(1);
    }));
    EXPECT_EQ(TPosted::Queued, threads.Post(&first, 1, [&] { record.Add(2); }));
    // Once a waiter is at the gate the first work is running, so the work posted next is sure to
    // find that session held.
    ASSERT_TRUE(gate.WaitForWaiter());
    EXPECT_EQ(TPosted::Queued, threads.Post(&second, 1, [&] { otherRan = true; }));
    EXPECT_TRUE(WaitFor([&] { return otherRan.load(); })) << "the second session waited for the first";
    // Nothing is recorded yet: work 1 is held before its Add, and work 2 waits behind it.
    EXPECT_TRUE(record.Steps().empty());
    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return record.Steps().size() == 2; }));
    EXPECT_EQ(record.Steps(), (std::vector<int>{1, 2}));
    // A session whose thread has ended gets a new one.
    EXPECT_EQ(TPosted::Queued, threads.Post(&first, 1, [&] { record.Add(3); }));
    EXPECT_TRUE(WaitFor([&] { return record.Steps().size() == 3; }));
}

// Worked with a bound of 10: 6 waits; 6 + 5 = 11 is over and is the first refusal; the next 5 is
// refused plainly; 6 + 4 = 10 fits.
TEST(SessionThreadsTest, WaitingBytesAreBoundedAndTheFirstRefusalIsTold)
{
    sockettest::TGate gate;
    TThreadsRecord record;
    const int session = 0;
    const int other = 0;
    TSessionThreads threads(10);
    gate.Close();
    // The running work no longer counts: ten bytes may wait behind it.
    ASSERT_EQ(TPosted::Queued, threads.Post(&session, 10, [&] { gate.Pass(); }));
    ASSERT_TRUE(gate.WaitForWaiter());
    EXPECT_EQ(TPosted::Queued, threads.Post(&session, 6, [&] { record.Add(1); }));
    EXPECT_EQ(TPosted::FirstRefused, threads.Post(&session, 5, [&] { record.Add(2); }));
    EXPECT_EQ(TPosted::Refused, threads.Post(&session, 5, [&] { record.Add(3); }));
    EXPECT_EQ(TPosted::Queued, threads.Post(&session, 4, [&] { record.Add(4); }));
    EXPECT_EQ(TPosted::Queued, threads.Post(&other, 10, [&] { record.Add(5); })) << "each session has its own bound";
    // Only the other session's work, step 5, runs while the gate holds this session.
    EXPECT_TRUE(WaitFor([&] { return record.Steps().size() == 1; }));
    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return record.Steps().size() == 3; }));
    const std::vector<int> steps = record.Steps();
    // Refused work never runs, so after the other session's step only 1 and 4 follow.
    EXPECT_EQ(std::vector<int>(steps.begin() + 1, steps.end()), (std::vector<int>{1, 4}));
    // Once the queue was empty, a refusal is the first again.
    gate.Close();
    ASSERT_EQ(TPosted::Queued, threads.Post(&session, 1, [&] { gate.Pass(); }));
    ASSERT_TRUE(gate.WaitForWaiter());
    // 11 bytes exceed the bound of 10 on their own.
    EXPECT_EQ(TPosted::FirstRefused, threads.Post(&session, 11, [] {}));
    gate.Open();
}

TEST(SessionThreadsTest, StopWaitsForRunningWorkAndDropsWaitingWork)
{
    sockettest::TGate gate;
    TThreadsRecord record;
    const int session = 0;
    auto threads = std::make_unique<TSessionThreads>(1024);
    gate.Close();
    threads->Post(&session, 1, [&] {
        gate.Pass();
        record.Add(1);
    });
    threads->Post(&session, 1, [&] { record.Add(2); });
    ASSERT_TRUE(gate.WaitForWaiter());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        threads->Stop();
        stopped = true;
    });
    // WaitFor is expected to give up after 200, because Stop must not return while the first work
    // is held.
    EXPECT_FALSE(WaitFor([&] { return stopped.load(); }, 200)) << "stopped while work ran";
    gate.Open();
    stopper.join();
    EXPECT_EQ(record.Steps(), (std::vector<int>{1})) << "the waiting work was dropped";
    // After Stop, Post refuses work, and nothing more runs, not even when the threads object is
    // destroyed.
    EXPECT_EQ(TPosted::Refused, threads->Post(&session, 1, [&] { record.Add(3); }));
    threads.reset();
    EXPECT_EQ(record.Steps(), (std::vector<int>{1}));
}

// Stop called from a session's own work must not wait for the thread it runs on; stopped being set
// shows Stop returned.
TEST(SessionThreadsTest, WorkThatStopsItsOwnThreadsDoesNotWaitForItself)
{
    const int session = 0;
    std::atomic<bool> stopped{false};
    TSessionThreads threads(1024);
    threads.Post(&session, 1, [&] {
        threads.Stop();
        stopped = true;
    });
    EXPECT_TRUE(WaitFor([&] { return stopped.load(); }));
}

} // namespace
