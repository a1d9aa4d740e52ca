#include "generic/sqlweb/webworkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/src/generic/thread/wait_for.h"

namespace {

// Work that runs until the test lets it go.
class TGate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(Mutex);
        ++Waiting;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    int Waiters()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Waiting;
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    int Waiting = 0;
};

TEST(TWebWorkersTest, AConnectionsWorkRunsInOrderOnePieceAtATimeWhileOthersGoOn)
{
    TWebWorkers workers(3, 64, 16);
    const TWebConnection slow{5, 1};
    TGate gate;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> concurrent{0};
    std::atomic<int> most{0};
    for (int piece = 0; piece < 10; ++piece)
        ASSERT_TRUE(workers.Post(slow, [&, piece] {
            const int now = ++concurrent;
            most = std::max(most.load(), now);
            if (piece == 0)
                gate.Wait();
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(piece);
            }
            --concurrent;
        }));
    ASSERT_TRUE(WaitFor([&] { return gate.Waiters() == 1; }));
    // Another connection is served while the first one's work waits.
    std::atomic<bool> otherDone{false};
    ASSERT_TRUE(workers.Post(TWebConnection{5, 2}, [&] { otherDone = true; }));
    EXPECT_TRUE(WaitFor([&] { return otherDone.load(); }));
    EXPECT_TRUE(workers.Pending(slow));
    gate.Release();
    ASSERT_TRUE(WaitFor([&] { return !workers.Pending(slow); }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(most.load(), 1);
}

TEST(TWebWorkersTest, TheQueueIsBoundedInAllAndPerConnection)
{
    TWebWorkers workers(1, 4, 2);
    TGate gate;
    ASSERT_TRUE(workers.Post(TWebConnection{1, 1}, [&] { gate.Wait(); }));
    ASSERT_TRUE(WaitFor([&] { return gate.Waiters() == 1; }));
    // Waiting work: two of one connection, then no more of it; four in all.
    EXPECT_TRUE(workers.Post(TWebConnection{1, 1}, [] {}));
    EXPECT_TRUE(workers.Post(TWebConnection{1, 1}, [] {}));
    EXPECT_FALSE(workers.Post(TWebConnection{1, 1}, [] {}));
    EXPECT_TRUE(workers.Post(TWebConnection{2, 1}, [] {}));
    EXPECT_TRUE(workers.Post(TWebConnection{3, 1}, [] {}));
    EXPECT_FALSE(workers.Post(TWebConnection{4, 1}, [] {}));
    gate.Release();
    EXPECT_TRUE(WaitFor([&] { return workers.Post(TWebConnection{4, 1}, [] {}); }));
}

TEST(TWebWorkersTest, AWorkKnowsItsConnectionAndStopWaitsForItAndDropsTheRest)
{
    TWebWorkers workers(2, 64, 8);
    const TWebConnection connection{7, 42};
    TGate gate;
    TWebConnection seen;
    std::atomic<bool> ran{false};
    std::atomic<bool> dropped{true};
    ASSERT_TRUE(workers.Post(connection, [&] {
        seen = workers.Serving();
        gate.Wait();
        ran = true;
    }));
    ASSERT_TRUE(workers.Post(connection, [&] { dropped = false; }));
    ASSERT_TRUE(WaitFor([&] { return gate.Waiters() == 1; }));
    EXPECT_FALSE(workers.Serving().IsValid());
    std::thread stopper([&] { workers.Stop(); });
    // Once the stop has begun, nothing is taken: then the running work is let go.
    int probe = 100;
    EXPECT_TRUE(WaitFor([&] { return !workers.Post(TWebConnection{++probe, 1}, [] {}); }));
    EXPECT_FALSE(ran.load());
    gate.Release();
    stopper.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(dropped.load());
    EXPECT_EQ(seen, connection);
    EXPECT_FALSE(workers.Post(connection, [] {}));
    workers.Start();
    std::atomic<bool> again{false};
    ASSERT_TRUE(workers.Post(connection, [&] { again = true; }));
    EXPECT_TRUE(WaitFor([&] { return again.load(); }));
}

} // namespace
