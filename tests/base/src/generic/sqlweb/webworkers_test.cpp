#include "generic/sqlweb/webworkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/src/generic/socket/socket_test_support.h"
#include "base/src/generic/thread/wait_for.h"

namespace {

using sockettest::TGate;

TEST(TWebWorkersTest, AConnectionsWorkRunsInOrderOnePieceAtATimeWhileOthersGoOn)
{
    const TWebConnection slow{5, 1};
    TGate gate;
    gate.Close();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> concurrent{0};
    std::atomic<int> most{0};
    std::atomic<bool> otherDone{false};
    // Last: its work uses the above until it stops.
    TWebWorkers workers(3, 64, 16);
    for (int piece = 0; piece < 10; ++piece)
        ASSERT_TRUE(workers.Post(slow, [&, piece] {
            const int now = ++concurrent;
            most = std::max(most.load(), now);
            if (piece == 0)
                gate.Pass();
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(piece);
            }
            --concurrent;
        }));
    ASSERT_TRUE(gate.WaitForWaiter());
    // Another connection is served while the first one's work waits.
    ASSERT_TRUE(workers.Post(TWebConnection{5, 2}, [&] { otherDone = true; }));
    EXPECT_TRUE(WaitFor([&] { return otherDone.load(); }));
    EXPECT_TRUE(workers.Pending(slow));
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return !workers.Pending(slow); }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(most.load(), 1);
}

TEST(TWebWorkersTest, TheQueueIsBoundedInAllAndPerConnection)
{
    TGate gate;
    gate.Close();
    // Last: its work uses the gate until it stops.
    TWebWorkers workers(1, 4, 2);
    ASSERT_TRUE(workers.Post(TWebConnection{1, 1}, [&] { gate.Pass(); }));
    ASSERT_TRUE(gate.WaitForWaiter());
    // Waiting work: two of one connection, then no more of it; four in all.
    EXPECT_TRUE(workers.Post(TWebConnection{1, 1}, [] {}));
    EXPECT_TRUE(workers.Post(TWebConnection{1, 1}, [] {}));
    EXPECT_FALSE(workers.Post(TWebConnection{1, 1}, [] {}));
    EXPECT_TRUE(workers.Post(TWebConnection{2, 1}, [] {}));
    EXPECT_TRUE(workers.Post(TWebConnection{3, 1}, [] {}));
    EXPECT_FALSE(workers.Post(TWebConnection{4, 1}, [] {}));
    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return workers.Post(TWebConnection{4, 1}, [] {}); }));
}

TEST(TWebWorkersTest, AWorkKnowsItsConnectionAndStopWaitsForItAndDropsTheRest)
{
    const TWebConnection connection{7, 42};
    TGate gate;
    gate.Close();
    TWebConnection seen;
    std::atomic<bool> ran{false};
    std::atomic<bool> dropped{true};
    std::atomic<bool> again{false};
    // Last: its work uses the above until it stops.
    TWebWorkers workers(2, 64, 8);
    ASSERT_TRUE(workers.Post(connection, [&] {
        seen = workers.Serving();
        gate.Pass();
        ran = true;
    }));
    ASSERT_TRUE(workers.Post(connection, [&] { dropped = false; }));
    ASSERT_TRUE(gate.WaitForWaiter());
    EXPECT_FALSE(workers.Serving().IsValid());
    std::thread stopper([&] { workers.Stop(); });
    // Once the stop has begun, nothing is taken: then the running work is let go.
    int probe = 100;
    EXPECT_TRUE(WaitFor([&] { return !workers.Post(TWebConnection{++probe, 1}, [] {}); }));
    EXPECT_FALSE(ran.load());
    gate.Open();
    stopper.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(dropped.load());
    EXPECT_EQ(seen, connection);
    EXPECT_FALSE(workers.Post(connection, [] {}));
    workers.Start();
    ASSERT_TRUE(workers.Post(connection, [&] { again = true; }));
    EXPECT_TRUE(WaitFor([&] { return again.load(); }));
}

} // namespace
