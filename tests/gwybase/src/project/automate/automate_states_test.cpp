// States: registration, changes with their log lines, time-out bookkeeping and the delay.
#include "gwybase/src/project/automate/automate_fixture.h"

// Each kind of change and its log line; bad names throw and leave the state alone.
TEST_F(TAutomateTest, StateChangesAndTheirLogLines)
{
    Make([](TTestAutomate& a) {
        a.OnUser = [](TTestAutomate& self) {
            self.ChangeState(42, 0, false);
            self.Note(std::to_string(self.GetCurrentState()));
            self.ChangeState("delay", TAutomate::kInfinite);
            self.ChangeState("wait answer", 0);
            self.ChangeState(TAutomate::STATE_BUSY, TAutomate::kInfinite, true);
            for (const char* name : {"", "no such state"}) {
                try {
                    self.ChangeState(name, 1);
                } catch (const TMyException& error) {
                    self.Note(error.Message());
                }
            }
            self.Note(self.GetStateName());
        };
    });
    automate->GetUserEvent().Set();
    ASSERT_TRUE(automate->WaitForEntry("busy"));
    EXPECT_EQ(automateHost.LinesWith("change state"),
              (std::vector<std::string>{Line("change state to 'unknown State'"),
                                        Line("change state to 'delay' - timeout: INFINITE"),
                                        Line("change state to 'wait answer'")}));
    EXPECT_EQ(automate->Journal(), (std::vector<std::string>{"user", "42", "!NewState.empty()",
                                                             "it!=AutomateStates->end()", "busy"}));
}

// A state registered twice ends the thread through the emergency shutdown.
TEST_F(TAutomateTest, DuplicateStateEndsTheThread)
{
    automate = std::make_unique<TTestAutomate>(automateHost, std::vector<int32_t>{kAccepted});
    automate->OnInit = [](TTestAutomate& self) { self.AddState("delay"); };
    EXPECT_FALSE(automate->Start());
    ASSERT_TRUE(WaitFor([&] { return !automateHost.Emergencies().empty(); }));
    EXPECT_EQ(automateHost.Emergencies().front().rfind("exception automate: 7.1 ", 0), 0u);
}

// UpdateTimeout counts the time spent against the state's time-out.
TEST_F(TAutomateTest, UpdateTimeoutCountsTheTimeSpent)
{
    constexpr int32_t kTimeout = 10000000; // 100 s at the test scale: not reached here
    constexpr int32_t kSpent = 25000;      // 250 ms at the test scale
    std::atomic<int64_t> elapsed{-1};
    std::atomic<int32_t> left{-1};
    std::atomic<uint64_t> enteredAt{0};
    Make([&](TTestAutomate& a) {
        a.OnUser = [&](TTestAutomate& self) {
            if (enteredAt == 0) {
                self.ChangeState("wait answer", kTimeout);
                enteredAt = platform::GetTickCount64();
                return;
            }
            elapsed = self.UpdateTimeout();
            left = self.GetStateTimeout();
        };
    });
    automate->GetUserEvent().Set();
    ASSERT_TRUE(WaitFor([&] { return enteredAt != 0; }));
    const uint64_t spent = platform::ScaledMs(kSpent);
    ASSERT_TRUE(WaitFor([&] { return platform::GetTickCount64() >= enteredAt + spent; }));
    automate->GetUserEvent().Set();
    ASSERT_TRUE(WaitFor([&] { return left != -1; }));
    EXPECT_GE(elapsed.load(), kSpent - 200);
    EXPECT_LT(elapsed.load(), kTimeout);
    EXPECT_EQ(left.load(), kTimeout - elapsed.load());
}

// The delay state's time-out repeats the order; a stop during the delay ends the thread
// without another attempt.
TEST_F(TAutomateTest, DelayRepeatsTheOrderAndEndsOnStop)
{
    Make([](TTestAutomate& a) {
        a.OnHandle = [](TTestAutomate& self) {
            if (self.CountOf("handle") < 3)
                self.ChangeState(TAutomate::STATE_DELAY, 1000, false);
            else
                self.ChangeState(TAutomate::STATE_DELAY, 3600000, false);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle", 3));
    EXPECT_TRUE(automate->Stop(10000));
    EXPECT_EQ(automate->CountOf("handle"), 3u);
    EXPECT_EQ(automateHost.LinesWith("timeout:").size(), 3u);
    EXPECT_TRUE(automateHost.LinesWith("change to").empty());
    EXPECT_TRUE(IsOpen(ref));
}

// The entry time of the current state: none before the first change, renewed by every
// change, the return to idle included.
TEST_F(TAutomateTest, StateStartFollowsEveryChange)
{
    std::atomic<uint64_t> before{0};
    std::atomic<uint64_t> after{0};
    Make([&](TTestAutomate& a) {
        a.OnUser = [&](TTestAutomate& self) {
            before = platform::GetTickCount64();
            if (self.GetCurrentState() == TAutomate::STATE_IDLE)
                self.ChangeState("wait answer", TAutomate::kInfinite);
            else
                self.ChangeToIdleState(TAutomate::REASON_DONE);
            after = platform::GetTickCount64();
            self.Note("changed");
        };
    });
    EXPECT_EQ(0u, automate->GetStateStart());
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const uint64_t previous = automate->GetStateStart();
        // Tick counts of different changes must differ to tell them apart.
        ASSERT_TRUE(WaitFor([&] { return platform::GetTickCount64() > previous; }));
        automate->GetUserEvent().Set();
        ASSERT_TRUE(automate->WaitForEntry("changed", round));
        EXPECT_GE(automate->GetStateStart(), before.load());
        EXPECT_LE(automate->GetStateStart(), after.load());
        EXPECT_GT(automate->GetStateStart(), previous);
    }
    EXPECT_TRUE(automate->IsIdle(true));
}
