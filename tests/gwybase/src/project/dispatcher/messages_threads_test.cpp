#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/callback/functor.h"
#include "gwybase/src/project/dispatcher/messages_fixture.h"

using TMessagesThreadsTest = TMessagesTest;

// Producers on several threads, one consumer doing what the dispatcher thread and the
// automates do: every order is carried out once, and each queue strictly in Ref order.
TEST_F(TMessagesThreadsTest, ConcurrentProducersKeepEachQueueInRefOrder)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 25;
    TMessages& queue = Queue();
    std::map<int32_t, std::vector<int32_t>> served; // queue client -> refs in service order
    std::atomic<int> done{0};

    std::thread consumer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestPatienceMs);
        while (done < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
            queue.GetChangedEvent().Wait(50);
            queue.GetChangedEvent().Reset();
            scope_lock lock(queue);
            std::vector<TQueuedMessage*> heads;
            for (const auto& entry : queue.GetQueue())
                if (entry && entry->Pending)
                    heads.push_back(entry.get());
            for (TQueuedMessage* head : heads) {
                head->Pending = false;
                served[head->QueueClient].push_back(head->Ref);
                queue.Delete(head->Ref, 1);
                ++done;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                queue.Append(3, 5, 1, p + 1, p % 2, "<Flags/>", "", i, 0, 0);
        });
    for (std::thread& producer : producers)
        producer.join();
    consumer.join();

    EXPECT_EQ(done.load(), kProducers * kEach);
    for (const auto& [lane, refs] : served) {
        EXPECT_EQ(refs.size(), static_cast<size_t>(kProducers * kEach / 2)) << lane;
        for (size_t i = 1; i < refs.size(); ++i)
            EXPECT_LT(refs[i - 1], refs[i]) << lane;
    }
    EXPECT_EQ(queue.GetTypeCount(0), 0);
    EXPECT_EQ(queue.Count(0), 0);
}

// The queue is torn down while a timed release waits on the scheduler thread for the queue's
// lock. The release ends before the queue goes: it stores no copy without its type name, arms
// no task for the gone queue, and touches nothing freed (the sanitizers watch that).
TEST_F(TMessagesThreadsTest, TeardownWaitsForATimedReleaseBlockedOnTheLock)
{
    const int32_t timed = Add(1, 3, 0, InSeconds(600));
    Add(1, 3, 0, InSeconds(900));
    TMessages* const queue = &Queue();

    std::atomic<bool> locked{false};
    std::atomic<bool> tearingDown{false};
    std::thread holder([&] {
        scope_lock lock(*queue);
        locked = true;
        WaitFor([&] { return scheduler.IsTaskRunning("_timed_message"); });
        WaitFor([&] { return tearingDown.load(); });
    });
    ASSERT_TRUE(WaitFor([&] { return locked.load(); }));
    scheduler.AddTask(std::make_unique<FunctionPointer::TSpecificFunctor<TMessages, unsigned long>>(
                          queue, &TMessages::ReleaseTimedMessage, static_cast<unsigned long>(timed)),
                      0, "_timed_message", TASK_REPLACE_ALL);
    ASSERT_TRUE(WaitFor([&] { return scheduler.IsTaskRunning("_timed_message"); }));
    std::thread destroyer([&] {
        tearingDown = true;
        messages.reset();
    });
    destroyer.join();
    holder.join();

    ASSERT_TRUE(WaitFor([&] { return !scheduler.IsTaskRunning("_timed_message"); }));
    EXPECT_EQ(TimedTaskDelay(), -1000);
    // Both orders are kept, the first still timed or released as a copy with its type name.
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages';"), "2");
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages' WHERE MessageType='roomstatus change';"), "2");
}
