// Starting automates: the waits run without the dispatcher's locks, and a thread that did
// not start is started again with a back-off, its order served once it runs.
#include <gtest/gtest.h>

#include <thread>

#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"

namespace {

// A lock that a wait must leave free is seen free within this (the waits last seconds).
constexpr uint32_t kFreeWithinMs = 1000;

using TAutomateStartTest = TDispatcherTest;

TEST_F(TAutomateStartTest, AThreadThatDidNotStartIsStartedAgainAndServesItsOrder)
{
    Running();
    dispatcher->FailingNumber = 3;
    dispatcher->FailingStarts = 1;
    const int32_t ref = Order(3);
    ASSERT_NE(ref, 0);
    EXPECT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
    EXPECT_EQ(dispatcher->FailedStarts.load(), 1);
    EXPECT_EQ(instance.Matching("^automate: 3\\.1 create thread failed$").size(), 1u);
    EXPECT_EQ(instance.Matching("^automate: 3\\.1 start again in 10 ms \\(failures: 1\\)$").size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
}

TEST_F(TAutomateStartTest, TheTenthFailedStartInARowIsReportedOnceAndTheOrderStillServed)
{
    // The report goes to the interface error automate, a stub here.
    Dispatcher().Stubs[5] = {1};
    Running();
    // Eleven back-offs of up to 5 min: 1 ms to 300 ms here.
    platform::SetTimeScale(0.001);
    dispatcher->FailingNumber = 3;
    dispatcher->FailingStarts = TDispatcher::kStartFailuresReported + 1;
    const int32_t ref = Order(3);
    ASSERT_NE(ref, 0);
    EXPECT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
    EXPECT_EQ(dispatcher->FailedStarts.load(), TDispatcher::kStartFailuresReported + 1);
    EXPECT_EQ(instance.Matching("stored 'GWY error message' resno: 0 client: 1 automate: 5\\.1$").size(), 1u);
    EXPECT_EQ(instance.Matching("<EM>automate: 3\\.1 create thread failed 10 times</EM>").size(), 1u);
    // The waits doubled up to their bound.
    EXPECT_EQ(instance.Matching("start again in 256 ms \\(failures: 9\\)$").size(), 1u);
    EXPECT_EQ(instance.Matching("start again in 300 ms \\(failures: 10\\)$").size(), 1u);
    EXPECT_EQ(instance.Matching("start again in 300 ms \\(failures: 11\\)$").size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
}

TEST_F(TAutomateStartTest, TheWaitForInitLeavesTheRegistryFreeAndKeepsTheClassTaken)
{
    Running();
    board.InitGate.Reset();
    auto stub = std::make_unique<TStubAutomate>(*dispatcher, 3, 1, std::vector<int32_t>{13}, board);
    TStubAutomate* const made = stub.get();
    std::thread starting([&] { dispatcher->StartAutomate(std::move(stub), 0); });
    ASSERT_TRUE(WaitFor([&] { return made->GetState() == XThread::STATE_RUNNING; }));
    // Init runs: look-ups, hand-outs and status reads are not held up meanwhile.
    EXPECT_TRUE(WaitFor([&] { return !dispatcher->IsBusy(true); }, kFreeWithinMs));
    // A look-up makes no second automate of the number and class being started.
    EXPECT_EQ(dispatcher->LoadAutomate(3, 1, 13), nullptr);
    EXPECT_EQ(board.Running.load(), 1);
    board.InitGate.Set();
    starting.join();
    EXPECT_TRUE(WaitFor([&] { return dispatcher->GetAutomate(3, 1) == made; }));
}

TEST_F(TAutomateStartTest, ClearingTheQueueWaitsForABusyAutomateWithoutTheQueueLock)
{
    Running();
    board.HandleGate.Reset();
    const int32_t ref = Order(3);
    ASSERT_TRUE(board.Handling.Wait(kTestPatienceMs));
    TAutomate* const busy = dispatcher->GetAutomate(3, 1);
    ASSERT_NE(busy, nullptr);
    TMessages& messages = *dispatcher->GetMessages();
    std::thread clearing([&] { messages.ClearQueue(); });
    // The removal asked the busy automate to stop, and waits for it; the automate cannot
    // end before the gate opens.
    EXPECT_TRUE(WaitFor([&] { return busy->IsTerminated(); }));
    EXPECT_TRUE(WaitFor([&] { return messages.ProbeLock(); }, kFreeWithinMs));
    board.HandleGate.Set();
    clearing.join();
    EXPECT_EQ(board.Refs().count(ref), 1u);
    EXPECT_EQ(dispatcher->GetAutomate(3, 1), nullptr);
    EXPECT_EQ(OpenOrders(), 0);
}

} // namespace
