// The dispatcher thread hands queue heads to automates made on demand.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"

namespace {

constexpr const char* kLoadLine = R"(^automate: 3\.1 load on demand \(pid:0x[0-9A-F]{6,}\)$)";

TEST_F(TDispatcherTest, AnOrderMakesItsAutomateAndRuns)
{
    Running();
    const int32_t ref = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1 && OpenOrders() == 0; }));
    ASSERT_EQ(instance.Matching(kLoadLine).size(), 1u);
    EXPECT_EQ(instance.LevelOf(instance.Matching(kLoadLine)[0]), 6);
    EXPECT_NE(dispatcher->GetAutomate(3, 1), nullptr);
    // A second order goes to the same automate.
    const int32_t second = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(second) == 1 && OpenOrders() == 0; }));
    EXPECT_EQ(instance.Matching(kLoadLine).size(), 1u);
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
}

TEST_F(TDispatcherTest, OrdersWithoutAutomateStayInTheTable)
{
    Running();
    const int32_t unknown = Order(8);
    const int32_t parked = Order(99);
    ASSERT_TRUE(WaitFor([&] { return dispatcher->Loads(8) >= 1; }));
    const int32_t served = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(served) == 1 && OpenOrders() == 2; }));
    EXPECT_EQ(dispatcher->Loads(99), 0);
    EXPECT_EQ(dispatcher->GetAutomate(8, 1), nullptr);
    EXPECT_EQ(board.Refs().count(unknown) + board.Refs().count(parked), 0u);
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
}

TEST_F(TDispatcherTest, NothingIsMadeWhileTheInstanceStops)
{
    Running();
    instance.Stopping = true;
    const int32_t ref = Order(3);
    ASSERT_TRUE(WaitFor([&] { return dispatcher->Loads(3) >= 1; }));
    EXPECT_EQ(dispatcher->GetAutomateCount(), 0);
    EXPECT_TRUE(instance.Matching("load on demand").empty());
    instance.Stopping = false;
    dispatcher->GetMessages()->GetChangedEvent().Set();
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
}

TEST_F(TDispatcherTest, NothingIsHandedOutWhileTheQueueIsStopped)
{
    Dispatcher().Init();
    const int32_t ref = Order(3);
    dispatcher->GetMessages()->GetChangedEvent().Set();
    EXPECT_EQ(dispatcher->Loads(3), 0);
    RunQueue();
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
}

// An Init longer than the start wait neither fails the order nor throws on the
// dispatcher thread: the automate is registered once it is ready.
TEST_F(TDispatcherTest, ASlowInitIsWaitedForWithoutFailing)
{
    board.InitGate.Reset();
    Running();
    const int32_t ref = Order(3);
    ASSERT_TRUE(WaitFor([&] { return instance.Matching(kLoadLine).size() == 1; }));
    EXPECT_EQ(dispatcher->GetAutomateCount(), 0);
    board.InitGate.Set();
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1 && OpenOrders() == 0; }));
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
    EXPECT_EQ(instance.Matching(kLoadLine).size(), 1u);
    EXPECT_TRUE(instance.Emergencies().empty());
}

TEST_F(TDispatcherTest, AFaultOnTheDispatcherThreadStartsTheEmergencyShutdown)
{
    Running();
    dispatcher->ThrowingNumber = 66;
    Order(66);
    ASSERT_TRUE(WaitFor([&] { return !instance.Emergencies().empty(); }));
    const std::string text = instance.Emergencies()[0];
    EXPECT_EQ(text.rfind("exception: ksh ", 0), 0u) << text;
    EXPECT_NE(text.find("boom"), std::string::npos) << text;
    // The queue lock was left: an order can still be appended.
    EXPECT_NE(Order(3), 0);
    dispatcher->Shutdown();
}

// Lanes whose head found the automate busy are offered first in the next round,
// before the lane that was just served.
TEST_F(TDispatcherTest, LanesFoundBusyAreOfferedFirst)
{
    board.Hold = true;
    Running();
    const int32_t first = Order(33, 0, 22, 1);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(first) == 1; }));
    const int32_t next = Order(33, 0, 22, 1);
    // Counted before the lanes are appended: a round may load them before the appends return.
    const int32_t loads = dispatcher->Loads(33);
    const int32_t lane2 = Order(33, 0, 22, 2);
    const int32_t lane3 = Order(33, 0, 22, 3);
    ASSERT_TRUE(WaitFor([&] { return dispatcher->Loads(33) >= loads + 2; }));
    // Each order is finished while the queue is stopped: a round running while the automate
    // still holds its lock after finishing finds it busy for one lane and free for the next.
    TMessages& messages = *dispatcher->GetMessages();
    TAutomate* const automate = dispatcher->GetAutomate(33, 1);
    for (size_t handled = 1; handled < 4; ++handled) {
        messages.GetRunningEvent().Reset();
        {
            scope_lock lock(messages);
        }
        automate->GetUserEvent().Set();
        ASSERT_TRUE(WaitFor([&] { return automate->IsIdle(true); }));
        RunQueue();
        ASSERT_TRUE(WaitFor([&] { return board.Count() == handled + 1; }));
    }
    automate->GetUserEvent().Set();
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
    EXPECT_EQ(board.Order(), (std::vector<int32_t>{first, lane2, lane3, next}));
}

} // namespace
