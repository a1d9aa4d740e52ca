// The work cycle: hand-over, the end-of-work reasons, retries and interface errors.
#include "gwybase/src/project/automate/automate_fixture.h"

#include "generic/string/xstream.h"
#include "generic/xml/xsoap.h"
#include "project/automate/flagsxml.h"
#include "project/dispatcher/queued_message.h"

namespace {

struct TReasonCase {
    int32_t Reason;
    const char* Suffix;
    bool Finishes;
    int32_t RetriesAfter;
};

class TAutomateReasonTest : public TAutomateTest, public testing::WithParamInterface<TReasonCase> {};


// busy -> own state -> idle with the reason's suffix; reasons 0 and 2 finish the order,
// the others keep it and start it again after the first back-off.
TEST_P(TAutomateReasonTest, LogSequenceAndFateOfTheOrder)
{
    const TReasonCase& c = GetParam();
    std::atomic<int32_t> retries{-1};
    Make([&](TTestAutomate& a) {
        a.OnHandle = [&, first = true](TTestAutomate& self) mutable {
            if (!first) {
                retries = self.Retries();
                self.ChangeToIdleState(TAutomate::REASON_DONE);
                return;
            }
            first = false;
            self.ChangeState(TAutomate::STATE_BUSY, 0, false);
            self.ChangeState("wait answer", 30000);
            self.ChangeToIdleState(c.Reason);
        };
    });
    const int32_t ref = Hand();
    const std::string busy = Line("change state to 'busy' processing ref: " + std::to_string(ref));
    const std::string own = Line("change state to 'wait answer' - timeout: 30000ms");
    const std::string idle = Line(std::string("change to 'idle state'") + c.Suffix);
    ASSERT_TRUE(automateHost.WaitForLine(c.Finishes ? idle : Line("retry ref:")));
    const auto lines = automateHost.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, busy);
    EXPECT_EQ(lines[1].second, own);
    EXPECT_EQ(lines[2].second, idle);
    EXPECT_EQ(lines[2].first, 6);
    if (c.Finishes) {
        EXPECT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
        EXPECT_EQ(automate->GetMessageRef(), 0);
        automate->GetUserEvent().Set();
        ASSERT_TRUE(automate->WaitForEntry("user"));
        EXPECT_EQ(automate->CountOf("handle"), 1u);
    } else {
        EXPECT_EQ(lines[3].second, Line("retry ref: " + std::to_string(ref) + " in 1000ms"));
        ASSERT_TRUE(automate->WaitForEntry("handle", 2));
        EXPECT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
        EXPECT_EQ(retries.load(), c.RetriesAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Reasons, TAutomateReasonTest,
                         testing::Values(TReasonCase{0, "", true, 0}, TReasonCase{1, " (timeout)", false, 0},
                                         TReasonCase{2, " (cleanup)", true, 0},
                                         TReasonCase{3, " (socket data error)", false, 1},
                                         TReasonCase{4, " (retry)", false, 1}));

// Two invalid answers in a row: err:1 and err:2, back-off 1 s then 2 s, a third attempt.
TEST_F(TAutomateTest, InvalidAnswersKeepTheOrderWithGrowingBackOff)
{
    Make();
    const int32_t ref = Hand();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(automate->WaitForEntry("handle", attempt));
        ASSERT_TRUE(WaitFor([&] { return automate->GetCurrentState() == 4; }));
        automate->ReceivePacket(nullptr);
    }
    ASSERT_TRUE(automate->WaitForEntry("handle", 3));
    EXPECT_EQ(automateHost.LinesWith("received invalid data"),
              (std::vector<std::string>{Line("received invalid data (err:1)"), Line("received invalid data (err:2)")}));
    EXPECT_EQ(automateHost.LevelOf(Line("received invalid data (err:1)")), 4);
    const std::string prefix = Line("retry ref: " + std::to_string(ref));
    EXPECT_EQ(automateHost.LinesWith(prefix), (std::vector<std::string>{prefix + " in 1000ms", prefix + " in 2000ms"}));
    EXPECT_TRUE(IsOpen(ref));
}

// A failing order is never retried in a tight loop: the back-off doubles up to 5 minutes,
// the tenth failure in a row writes one interface error, and the order stays.
TEST_F(TAutomateTest, RepeatedFailuresBackOffAndReportOnce)
{
    platform::SetTimeScale(0.0005);
    Make([](TTestAutomate& a) { a.OnHandle = [](TTestAutomate& self) { self.ChangeToIdleState(4); }; });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle", 11, 20000));
    automate->Stop(5000);
    const auto retries = automateHost.LinesWith("retry ref:");
    ASSERT_GE(retries.size(), 10u);
    EXPECT_NE(retries[8].find(" in 256000ms"), std::string::npos);
    EXPECT_NE(retries[9].find(" in 300000ms"), std::string::npos);
    EXPECT_TRUE(IsOpen(ref));
    EXPECT_EQ(Value("SELECT count(*) FROM 'Messages' WHERE Automate=5 AND MessageID=1;"), "1");
    const std::string command = Value("SELECT Command FROM 'Messages' WHERE Automate=5;");
    EXPECT_NE(command.find("failed 10 times in a row"), std::string::npos) << command;
}

// With an order the error follows it; without one it goes to the lowest enabled client.
TEST_F(TAutomateTest, InterfaceErrorWithAndWithoutOrder)
{
    Make([](TTestAutomate& a) {
        a.OnHandle = [](TTestAutomate& self) {
            xstream text;
            text << "posting failed: a < b & c";
            self.SendInterfaceError(text);
            self.ChangeToIdleState(0);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
    EXPECT_EQ(Value("SELECT Client || ',' || ResNo || ',' || AutomateClass FROM 'Messages' WHERE Automate=5;"),
              "1,42,1");
    TFlagsXml stored(Value("SELECT Command FROM 'Messages' WHERE Automate=5;"));
    EXPECT_EQ(stored.GetText("EM"), "posting failed: a < b & c");

    xstream text;
    text << "no order";
    automate->SendInterfaceError(text);
    EXPECT_EQ(Value("SELECT Client || ',' || QueueClient || ',' || ResNo FROM 'Messages' "
                    "WHERE Automate=5 ORDER BY Ref DESC LIMIT 1;"),
              "0,0,0");
    automateHost.FirstClient = 4;
    automate->SendInterfaceError(text);
    EXPECT_EQ(Value("SELECT Client FROM 'Messages' WHERE Automate=5 ORDER BY Ref DESC LIMIT 1;"), "4");
}

// A second order while one is held is refused and stays pending; a try-lock hand-over
// never waits for a busy automate.
TEST_F(TAutomateTest, HandOverRefusedWhileAnOrderIsHeld)
{
    Make();
    const int32_t first = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle"));
    const int32_t second = Queue().Append(kAccepted, 7, 1, 1, 1, "<Flags/>", "", 0, 0, 0);
    {
        scope_lock lock(Queue());
        EXPECT_FALSE(automate->TryAssignMessage(Entry(second)));
        automate->AssignMessage(Entry(second));
        EXPECT_TRUE(Entry(second)->Pending);
    }
    EXPECT_EQ(automate->GetMessageRef(), first);
    EXPECT_FALSE(automate->IsIdle(true));
    EXPECT_THROW(automate->AssignMessage(nullptr), TMyException);
}

// An exception escaping Init (outside the handlers): its text at level 2, the emergency
// shutdown with the automate's prefix, and the automate lock free again (not released twice).
TEST_F(TAutomateTest, EscapingExceptionStartsTheEmergencyShutdown)
{
    automate = std::make_unique<TTestAutomate>(automateHost, std::vector<int32_t>{kAccepted});
    automate->OnInit = [](TTestAutomate&) { throw TMyException("broken init", __FILE__, __LINE__, "Init"); };
    EXPECT_FALSE(automate->Start());
    ASSERT_TRUE(WaitFor([&] { return !automateHost.Emergencies().empty(); }));
    const xstring text = automateHost.Emergencies().front();
    EXPECT_EQ(text.rfind("exception automate: 7.1 ", 0), 0u) << text;
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& [level, line] : automateHost.Lines())
            if (level == 2 && line.find("broken init") != std::string::npos)
                return true;
        return false;
    }));
    // The thread itself tries the lock once more after the shutdown began: wait until that ends.
    EXPECT_TRUE(WaitFor([&] { return !automate->IsLocked(); }));
    automate->ReceivePacket(nullptr); // takes the lock from this thread: must not hang
    EXPECT_TRUE(WaitFor([&] { return automate->GetState() == XThread::STATE_ABORTED; }));
}

// An exception escaping a handler ends neither the thread nor the interface: one line at
// level 3 per exception with the automate and its state, the order kept and tried again
// under the back-off, and the automate serves on once the handler works.
TEST_F(TAutomateTest, HandlerExceptionKeepsTheOrderAndTheThread)
{
    std::atomic<int> throws{2};
    Make([&](TTestAutomate& a) {
        a.OnHandle = [&](TTestAutomate& self) {
            self.ChangeState("wait answer", TAutomate::kInfinite);
            if (throws.fetch_sub(1) > 0)
                throw TMyException("broken handler", __FILE__, __LINE__, "Handle");
            self.ChangeToIdleState(TAutomate::REASON_DONE);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automate->WaitForEntry("handle", 3));
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref); }));
    const std::vector<std::string> caught = automateHost.LinesWith("exception in state");
    ASSERT_EQ(caught.size(), 2u);
    EXPECT_EQ(caught.front().rfind(Line("exception in state 'wait answer': "), 0), 0u) << caught.front();
    EXPECT_NE(caught.front().find("broken handler"), std::string::npos);
    EXPECT_EQ(automateHost.LevelOf(caught.front()), 3);
    EXPECT_EQ(automateHost.LinesWith("retry ref: " + std::to_string(ref)).size(), 2u);
    EXPECT_TRUE(automateHost.Emergencies().empty());
    EXPECT_EQ(automate->GetState(), XThread::STATE_RUNNING);
    // It goes on serving.
    const int32_t next = Hand();
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(next); }));
    EXPECT_EQ(automate->CountOf("handle"), 4u);
}

// An exception after the order's result was stored ends the order: it is not tried again.
TEST_F(TAutomateTest, HandlerExceptionAfterTheResultWasStoredEndsTheOrder)
{
    Make([this](TTestAutomate& a) {
        a.OnHandle = [this](TTestAutomate& self) {
            self.ChangeState("wait answer", TAutomate::kInfinite);
            if (!Queue().FinishWith(self.GetMessageRef(), {}, nullptr))
                return;
            throw TMyException("broken after the store", __FILE__, __LINE__, "Handle");
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(automateHost.WaitForLine("exception in state 'wait answer'"));
    ASSERT_TRUE(WaitFor([&] { return automate->IsIdle(true); }));
    EXPECT_FALSE(IsOpen(ref));
    EXPECT_EQ(automate->CountOf("handle"), 1u);
    EXPECT_TRUE(automateHost.LinesWith("retry ref:").empty());
    EXPECT_EQ(automate->GetState(), XThread::STATE_RUNNING);
}

} // namespace
