// Idle automates are shut down "(bored)" and made again by the next order.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"

namespace {

class TIdleTest : public TDispatcherTest {
protected:
    void SetUp() override
    {
        TDispatcherTest::SetUp();
        board.IdleTimeout = 2000; // 20 ms scaled
    }

    // Runs one order for 3.1 and waits until its idle time ran out.
    void Bored()
    {
        // The three waits run in this order: the order's ref handled, at least one idle command
        // seen, then IsIdleWithoutTimeout true; a failed ASSERT here only leaves this helper, so
        // the calling test goes on.
        const int32_t ref = Order(3);
        ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
        ASSERT_TRUE(WaitFor([&] { return instance.CommandCount(TAutomate::kIdleCommand) >= 1; }));
        ASSERT_TRUE(WaitFor([&] { return dispatcher->GetAutomate(3, 1)->IsIdleWithoutTimeout(); }));
    }

    bool HasIdleTask()
    {
        // The scheduler's lock is held while its task list is walked.
        scope_lock lock(scheduler);
        for (const auto& task : scheduler.GetTasks())
            if (task->Name == TDispatcher::kIdleTask)
                return true;
        return false;
    }
};

TEST_F(TIdleTest, AnIdleAutomateIsShutDownAndMadeAgain)
{
    Running();
    Bored();
    dispatcher->ShutdownIdleAutomates();
    // The automate number is padded to four places, "   3.1", and "(bored)" marks a shutdown for
    // idleness.
    EXPECT_EQ(instance.Matching(R"(^shutdown automate:   3\.1 \(bored\)$)").size(), 1u);
    EXPECT_EQ(dispatcher->GetAutomateCount(), 0);
    EXPECT_FALSE(HasIdleTask());
    const int32_t again = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(again) == 1; }));
    // Two "load on demand" lines: one for the first order, one for the automate made again.
    EXPECT_EQ(instance.Matching("^automate: 3\\.1 load on demand").size(), 2u);
}

TEST_F(TIdleTest, NothingStopsWhileInactiveOrHeld)
{
    Running();
    Bored();
    instance.Active = false;
    // While the instance is inactive nothing stops and no idle task is left behind.
    dispatcher->ShutdownIdleAutomates();
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
    EXPECT_FALSE(HasIdleTask());

    instance.Active = true;
    dispatcher->GetHoldEvent().Set();
    // While the hold event is set nothing stops either, but the shutdown stays in the scheduler as
    // an idle task; the event is reset at the end.
    dispatcher->ShutdownIdleAutomates();
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
    EXPECT_TRUE(HasIdleTask());
    dispatcher->GetHoldEvent().Reset();
}

TEST_F(TIdleTest, AnAutomateWithItsTimeRunningIsKept)
{
    // With the default timeout the automate's idle time has not run out, so nothing is shut down
    // and nothing is logged as bored.
    board.IdleTimeout = TAutomate::kDefaultIdleTimeout;
    Running();
    const int32_t ref = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1 && OpenOrders() == 0; }));
    dispatcher->ShutdownIdleAutomates();
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
    EXPECT_TRUE(instance.Matching("bored").empty());
}

} // namespace
