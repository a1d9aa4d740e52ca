// The automate thread: event priority, time-outs per wait, stop, idle time-out, hold-back
// and orders of kinds the automate does not accept.
#include "gwybase/src/project/automate/automate_fixture.h"

#include "generic/xml/xsoap.h"
#include "platform/timing.h"
#include "base/src/generic/thread/wait_for.h"

// Events set together are handled one per round, the lowest index first.
TEST_F(TAutomateTest, EventsSetTogetherAreHandledByPriority)
{
    Make([](TTestAutomate& a) {
        a.OnAnswer = [](TTestAutomate&) {};
        a.OnPackets = [](TTestAutomate& self) { self.Packets.clear(); };
        a.OnHandle = [](TTestAutomate& self) {
            self.ChangeState("wait answer", TAutomate::kInfinite);
            self.Response->Parse("<Answer/>", true);
            self.Packets.push_back(std::make_unique<TPacketData>("p", nullptr, 1));
            // Set from the highest index down: the order of setting must not matter.
            for (uint32_t index : {TAutomate::EVENT_USER, TAutomate::EVENT_PACKET, TAutomate::EVENT_RESPONSE})
                self.Event(index).Set();
        };
    });
    Hand();
    ASSERT_TRUE(automate->WaitForEntry("user"));
    EXPECT_EQ(automate->Journal(), (std::vector<std::string>{"handle", "answer", "packets", "user"}));
}

// An answer and an order arriving together: the order is handled first.
TEST_F(TAutomateTest, OrderBeforeAnswer)
{
    XSOAP answer("<s:Envelope xmlns:s=\"x\"><s:Body><Ok/></s:Body></s:Envelope>");
    Make([&](TTestAutomate& a) {
        a.OnAnswer = [](TTestAutomate&) {};
        // Both arrive while the thread is handling the user event.
        a.OnUser = [&](TTestAutomate& self) {
            self.ReceivePacket(&answer);
            const int32_t ref = Queue().Append(kAccepted, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
            scope_lock queueLock(Queue());
            self.AssignMessage(Entry(ref));
        };
    });
    automate->GetUserEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("answer"));
    EXPECT_EQ(automate->Journal(), (std::vector<std::string>{"user", "handle", "answer"}));
}

// Each wait gets the whole time-out again: a user event in the middle of the state moves
// the state's time-out on by a full period.
TEST_F(TAutomateTest, TimeoutAppliesAfreshToEachWait)
{
    constexpr int32_t kTimeout = 30000; // 300 ms at the test scale
    std::atomic<uint64_t> userAt{0};
    std::atomic<uint64_t> timeoutAt{0};
    std::atomic<uint64_t> enteredAt{0};
    Make([&](TTestAutomate& a) {
        a.OnHandle = [&](TTestAutomate& self) {
            self.ChangeState("wait answer", kTimeout);
            enteredAt = platform::GetTickCount64();
        };
        a.OnUser = [&](TTestAutomate&) { userAt = platform::GetTickCount64(); };
    });
    Hand();
    ASSERT_TRUE(WaitFor([&] { return enteredAt != 0; }));
    const uint64_t entered = enteredAt;
    const uint64_t half = platform::ScaledMs(kTimeout) / 2;
    ASSERT_TRUE(WaitFor([&] { return platform::GetTickCount64() >= entered + half; }));
    automate->GetUserEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("timeout wait answer"));
    timeoutAt = platform::GetTickCount64();
    ASSERT_NE(userAt.load(), 0u);
    EXPECT_GE(timeoutAt - userAt, platform::ScaledMs(kTimeout) - 2);
}

// A stop request cuts a 30 s state to 2 s; the automate goes idle with the time-out
// reason, keeps the order and ends.
TEST_F(TAutomateTest, StopEndsALongStateWithinTwoSeconds)
{
    // 30 s -> 15 s, 2 s -> 1 s: the stop shows against the state's time-out even when a
    // loaded machine lets the stop take ten times its 2 s.
    platform::SetTimeScale(0.5);
    Make();
    const int32_t ref = Hand();
    ASSERT_TRUE(WaitFor([&] { return automate->GetCurrentState() == 4; }));
    const uint64_t start = platform::GetTickCount64();
    EXPECT_TRUE(automate->Stop(kTestPatienceMs));
    const uint64_t took = platform::GetTickCount64() - start;
    EXPECT_GE(took, platform::ScaledMs(TAutomate::kStopStateTimeout) - 2);
    EXPECT_LT(took, platform::ScaledMs(30000)) << "the stop did not cut the state";
    EXPECT_EQ(automate->Journal().back(), "timeout wait answer");
    EXPECT_EQ(automate->GetState(), XThread::STATE_FINISHED);
    EXPECT_TRUE(IsOpen(ref));
}

// After its idle time the automate posts 11112 once and waits without time-out.
TEST_F(TAutomateTest, IdleTimeoutPostsTheCommandOnce)
{
    Make([](TTestAutomate& a) { a.OnHandle = [](TTestAutomate& self) { self.ChangeToIdleState(0); }; }, {kAccepted},
         2000);
    // The first idle state, before any work, has no time-out.
    EXPECT_EQ(automate->GetStateTimeout(), TAutomate::kInfinite);
    Hand();
    ASSERT_TRUE(WaitFor([&] { return automateHost.CommandCount(TAutomate::kIdleCommand) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return automate->IsIdleWithoutTimeout(); }));
    // Further rounds post nothing more.
    for (int round = 1; round <= 3; ++round) {
        automate->GetUserEvent().Set();
        ASSERT_TRUE(automate->WaitForEntry("user", round));
    }
    EXPECT_EQ(automateHost.CommandCount(TAutomate::kIdleCommand), 1u);
}

TEST_F(TAutomateTest, AutomateWithoutIdleTimeoutIsNeverIdleWithoutTimeout)
{
    Make([](TTestAutomate& a) { a.OnHandle = [](TTestAutomate& self) { self.ChangeToIdleState(0); }; }, {kAccepted},
         TAutomate::kInfinite);
    const int32_t ref = Hand();
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref) && automate->IsIdle(true); }));
    EXPECT_FALSE(automate->IsIdleWithoutTimeout());
    EXPECT_EQ(automateHost.CommandCount(TAutomate::kIdleCommand), 0u);
}

// An order of a kind the automate does not accept is copied for automate 99 and finished.
TEST_F(TAutomateTest, UnacceptedKindIsParkedForAutomate99)
{
    Make();
    const int32_t ref = Hand(8, "<Flags><RN>42</RN><GS>2</GS></Flags>");
    ASSERT_TRUE(automateHost.WaitForLine("change to 'idle state'"));
    EXPECT_FALSE(IsOpen(ref));
    EXPECT_EQ(Value("SELECT MessageID || ',' || AutomateClass || ',' || Client || ',' || ResNo || ',' || Command "
                    "FROM 'Messages' WHERE Automate=99;"),
              "8,1,1,42,<Flags><RN>42</RN><GS>2</GS></Flags>");
    EXPECT_EQ(automateHost.LinesWith("change"),
              (std::vector<std::string>{Line("change state to 'busy' processing ref: " + std::to_string(ref)),
                                        Line("change to 'idle state'")}));
    EXPECT_EQ(automate->CountOf("handle"), 0u);
}

// While the dispatcher holds, an idle automate starts nothing, not even an order just
// handed to it; an automate that accepts no orders is not held back; a stop ends the wait.
TEST_F(TAutomateTest, HoldBackUntilTheHoldEventIsCleared)
{
    automateHost.Hold.Set();
    Make();
    Hand();
    ASSERT_TRUE(WaitFor([&] { return automateHost.Hold.Waiters() == 1; }));
    EXPECT_EQ(automate->CountOf("handle"), 0u);

    TTestAutomate passive(automateHost, {});
    ASSERT_TRUE(passive.Start());
    passive.GetUserEvent().Set();
    EXPECT_TRUE(passive.WaitForEntry("user"));

    automateHost.Hold.Reset();
    EXPECT_TRUE(automate->WaitForEntry("handle"));
}

TEST_F(TAutomateTest, StopEndsAHeldThread)
{
    automateHost.Hold.Set();
    Make();
    Hand();
    ASSERT_TRUE(WaitFor([&] { return automateHost.Hold.Waiters() == 1; }));
    EXPECT_TRUE(automate->Stop(5000));
    EXPECT_EQ(automate->CountOf("handle"), 0u);
}

// A wake-up does nothing while busy; in an own state it gives the state up (reason 1)
// and the order starts again.
TEST_F(TAutomateTest, WakeUpRetriesOnlyInOwnStates)
{
    Make([](TTestAutomate& a) {
        a.OnHandle = [](TTestAutomate& self) {
            self.ChangeState(self.CountOf("handle") == 1 ? "busy" : "wait answer", TAutomate::kInfinite);
        };
        a.OnUser = [](TTestAutomate& self) { self.ChangeState("wait answer", TAutomate::kInfinite); };
    });
    Hand();
    ASSERT_TRUE(WaitFor([&] { return automate->GetCurrentState() == TAutomate::STATE_BUSY; }));
    automate->GetWakeEvent().Set();
    automate->GetUserEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("user"));
    EXPECT_EQ(automate->CountOf("handle"), 1u);
    EXPECT_TRUE(automateHost.LinesWith("change to").empty());

    automate->GetWakeEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("handle", 2));
    EXPECT_EQ(automateHost.LinesWith("change to"), (std::vector<std::string>{Line("change to 'idle state' (timeout)")}));
}

// A passive automate is driven by Process: on a wake-up while idle and on its idle time-out.
TEST_F(TAutomateTest, PassiveAutomateIsDrivenByProcess)
{
    Make(nullptr, {});
    automate->GetWakeEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("process"));
    EXPECT_EQ(automateHost.CommandCount(TAutomate::kIdleCommand), 0u);
}

// An order's message event that outlives the order (set just before it ended, as a busy
// fault or a retry does) finds an automate that serves orders idle: it runs no Process
// (whose base throws) and takes the next order.
TEST_F(TAutomateTest, MessageEventAfterTheOrderEndedIsNoWork)
{
    Make([](TTestAutomate& a) {
        a.OnHandle = [](TTestAutomate& self) {
            self.Event(TAutomate::EVENT_MESSAGE).Set();
            self.ChangeToIdleState(TAutomate::REASON_DONE);
        };
    });
    const int32_t first = Hand();
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(first); }));
    const int32_t second = Hand();
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(second); }));
    EXPECT_EQ(automate->CountOf("handle"), 2u);
    EXPECT_EQ(automate->CountOf("process"), 0u);
    EXPECT_EQ(automate->GetState(), XThread::STATE_RUNNING);
}

// Status queries never wait for a handler that holds the automate lock.
TEST_F(TAutomateTest, StatusQueriesDoNotBlockWhileAHandlerRuns)
{
    platform::TEvent inHandler;
    platform::TEvent release;
    Make([&](TTestAutomate& a) {
        a.OnUser = [&](TTestAutomate&) {
            inHandler.Set();
            release.Wait(platform::INFINITE);
        };
    });
    EXPECT_TRUE(automate->IsIdle(true));
    EXPECT_FALSE(automate->IsLocked());
    automate->GetUserEvent().Set();
    ASSERT_TRUE(inHandler.Wait(kTestPatienceMs));
    EXPECT_FALSE(automate->IsIdle(false));
    EXPECT_TRUE(automate->IsLocked());
    EXPECT_FALSE(automate->IsIdleWithoutTimeout());
    const int32_t ref = Queue().Append(kAccepted, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
    {
        scope_lock lock(Queue());
        EXPECT_FALSE(automate->TryAssignMessage(Entry(ref)));
        EXPECT_TRUE(Entry(ref)->Pending);
    }
    release.Set();
    EXPECT_TRUE(WaitFor([&] { return automate->IsIdle(true); }));
}
