#include "project/rat/tag_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(TTagContainerSessions, AddResetsAndBindsTheSession)
{
    RAT::TTagContainer container;
    auto session = std::make_unique<RAT::TSession>();
    session->State = 5;
    session->Escape = true;
    session->Buffer.Push('x');
    session->StoreKey("k");
    session->SessionId = 9;
    RAT::TSession* added = container.AddSession(12, std::move(session));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(container.GetSession(12), added);
    EXPECT_EQ(added->State, 0);
    EXPECT_FALSE(added->Escape);
    EXPECT_EQ(added->Buffer.Count(), 0);
    EXPECT_EQ(added->Pairs, nullptr);
    EXPECT_EQ(added->SessionId, 0u);
    EXPECT_EQ(added->Socket, 12);
    EXPECT_EQ(container.GetSession(13), nullptr);
}

TEST(TTagContainerSessions, FindSocketTakesTheFirstInSocketOrder)
{
    RAT::TTagContainer container;
    container.AddSession(30, std::make_unique<RAT::TSession>())->SessionId = 7;
    container.AddSession(20, std::make_unique<RAT::TSession>())->SessionId = 7;
    container.AddSession(10, std::make_unique<RAT::TSession>())->SessionId = 3;
    EXPECT_EQ(container.FindSocket(7), 20);
    EXPECT_EQ(container.FindSocket(3), 10);
    EXPECT_EQ(container.FindSocket(4), -1);
    container.RemoveSession(20);
    container.RemoveSession(99);
    EXPECT_EQ(container.GetSession(20), nullptr);
    EXPECT_EQ(container.FindSocket(7), 30);
    container.Clear();
    EXPECT_EQ(container.GetSession(30), nullptr);
    EXPECT_EQ(container.FindSocket(3), -1);
}

TEST(TTagContainerSessions, ThreadsAddAndRemoveTheirOwnSockets)
{
    RAT::TTagContainer container;
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&container, &missing, t] {
            for (unsigned i = 0; i < 200; ++i) {
                const unsigned socket = t * 1000 + i;
                container.AddSession(socket, std::make_unique<RAT::TSession>());
                if (!container.GetSession(socket))
                    ++missing;
                if (i % 2)
                    container.RemoveSession(socket);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_NE(container.GetSession(3000), nullptr);
    EXPECT_EQ(container.GetSession(3001), nullptr);
}

} // namespace
