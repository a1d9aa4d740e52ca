/*
 * Tests RAT::TTagContainer, which maps TConnectionHandle values to owned sessions. AddSession is
 * expected to reset a session's parse state and bind it to its link. Lookups and removals need
 * both fields of the handle to match. FindLink should return the first link, in link order, whose
 * session has a given SessionId. Concurrent add, get and remove from several threads must keep
 * each thread's own entries.
 */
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
    const TConnectionHandle link{12, 4};
    // The session is made dirty on purpose; the container now owns it and returns a pointer to the
    // stored copy.
    RAT::TSession* added = container.AddSession(link, std::move(session));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(container.GetSession(link), added);
    EXPECT_EQ(added->State, 0);
    EXPECT_FALSE(added->Escape);
    EXPECT_EQ(added->Buffer.Count(), 0);
    EXPECT_EQ(added->Pairs, nullptr);
    EXPECT_EQ(added->SessionId, 0u);
    EXPECT_EQ(added->Link, link);
    // {13,4} differs from the added handle in the first field and {12,5} in the second; either
    // mismatch finds nothing.
    EXPECT_EQ(container.GetSession({13, 4}), nullptr);
    EXPECT_EQ(container.GetSession({12, 5}), nullptr) << "a later connection on the same descriptor";
}

TEST(TTagContainerSessions, FindLinkTakesTheFirstInLinkOrder)
{
    RAT::TTagContainer container;
    // Sessions are added in descending order of the first field. FindLink(7) returning twenty
    // rather than thirty therefore shows that link order wins over insertion order.
    const TConnectionHandle thirty{30, 1}, twenty{20, 2}, ten{10, 3};
    container.AddSession(thirty, std::make_unique<RAT::TSession>())->SessionId = 7;
    container.AddSession(twenty, std::make_unique<RAT::TSession>())->SessionId = 7;
    container.AddSession(ten, std::make_unique<RAT::TSession>())->SessionId = 3;
    EXPECT_EQ(container.FindLink(7), twenty);
    EXPECT_EQ(container.FindLink(3), ten);
    EXPECT_FALSE(container.FindLink(4).IsValid());
    // {20,9} shares only the first field with twenty, so nothing is removed.
    container.RemoveSession({20, 9});
    EXPECT_NE(container.GetSession(twenty), nullptr) << "another connection on that descriptor removes nothing";
    container.RemoveSession(twenty);
    // Removing an unknown handle is a no-op.
    container.RemoveSession({99, 1});
    EXPECT_EQ(container.GetSession(twenty), nullptr);
    // Once twenty is gone, thirty is the only session with id 7.
    EXPECT_EQ(container.FindLink(7), thirty);
    container.Clear();
    EXPECT_EQ(container.GetSession(thirty), nullptr);
    EXPECT_FALSE(container.FindLink(3).IsValid());
}

TEST(TTagContainerSessions, ThreadsAddAndRemoveTheirOwnSockets)
{
    RAT::TTagContainer container;
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    // Four threads each use 200 links whose first fields (t*1000+i) never overlap. Each thread
    // checks its own insert at once and removes the odd-numbered links right after.
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&container, &missing, t] {
            for (unsigned i = 0; i < 200; ++i) {
                const TConnectionHandle link{static_cast<int>(t * 1000 + i), 1};
                container.AddSession(link, std::make_unique<RAT::TSession>());
                if (!container.GetSession(link))
                    ++missing;
                if (i % 2)
                    container.RemoveSession(link);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
    // {3000,1} is thread 3 with i=0, which is even and kept; {3001,1} has i=1, which is odd and
    // removed.
    EXPECT_NE(container.GetSession({3000, 1}), nullptr);
    EXPECT_EQ(container.GetSession({3001, 1}), nullptr);
}

} // namespace
