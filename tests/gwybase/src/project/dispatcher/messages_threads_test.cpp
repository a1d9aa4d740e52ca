#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
