// The PMS request an automate waits for: the answer and the end of any other request are
// dropped, also when they come after the automate moved on to a later request.
#include "gwybase/src/project/automate/automate_fixture.h"

#include "generic/xml/xsoap.h"

namespace {

XSOAP Answer(const std::string& call)
{
    return XSOAP("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" +
                 call + "</soapenv:Body></soapenv:Envelope>");
}

class TAutomateRequestTest : public TAutomateTest {
protected:
    // Started with an order that waits for its answer without a time-out of its own.
    TTestAutomate& Waiting()
    {
        TTestAutomate& made = Make([](TTestAutomate& a) { a.AnswerTimeout = TAutomate::kInfinite; });
        Hand();
        EXPECT_TRUE(WaitFor([&] { return made.GetStateNameNow() == "wait answer"; }));
        return made;
    }
};

// The first request's connection ends after the automate sent the second: that end, and
// a wake-up of any other source, leave the waiting; the second request's end ends it.
TEST_F(TAutomateRequestTest, TheEndOfAnEarlierRequestIsIgnoredInTheLaterState)
{
    TTestAutomate& a = Waiting();
    const uint64_t first = a.AwaitNewRequest();
    const uint64_t second = a.AwaitNewRequest();
    ASSERT_NE(first, second);
    a.EndRequest(first);
    EXPECT_EQ(automateHost.LevelOf(Line("ignored the end of an earlier request")), 6);
    a.GetWakeEvent().Set();
    ASSERT_TRUE(automateHost.WaitForLine(Line("ignored a wake-up while its request is under way")));
    EXPECT_EQ(automateHost.LevelOf(Line("ignored a wake-up while its request is under way")), 6);
    EXPECT_EQ(a.GetStateNameNow(), "wait answer");
    EXPECT_EQ(a.GetAwaitedRequest(), second);
    EXPECT_TRUE(automateHost.LinesWith("change to 'idle state'").empty());
    a.EndRequest(second);
    ASSERT_TRUE(automateHost.WaitForLine(Line("change to 'idle state' (timeout)")));
    EXPECT_EQ(a.GetAwaitedRequest(), 0u);
    // Ended already: a late end of the same request finds nothing to wait for.
    a.EndRequest(second);
    EXPECT_EQ(automateHost.LinesWith("ignored the end of an earlier request").size(), 2u);
    EXPECT_EQ(automateHost.LinesWith("change to 'idle state' (timeout)").size(), 1u);
}

// The answer of the earlier request, and one that comes after the automate took its own,
// are dropped with one line each; only the awaited answer reaches the handler.
TEST_F(TAutomateRequestTest, AnAnswerOfAnotherRequestIsDroppedWithOneLine)
{
    TTestAutomate& a = Waiting();
    const uint64_t first = a.AwaitNewRequest();
    const uint64_t second = a.AwaitNewRequest();
    XSOAP stale = Answer("<GetNewTAN><TAN>1001</TAN></GetNewTAN>");
    XSOAP awaited = Answer("<ValidResNo><State>1</State></ValidResNo>");
    a.ReceiveAnswer(&stale, first);
    const std::string dropped = Line("dropped the answer of an earlier request 'GetNewTAN' in state 'wait answer'");
    EXPECT_EQ(automateHost.LevelOf(dropped), 6);
    a.ReceiveAnswer(&awaited, second);
    ASSERT_TRUE(automateHost.WaitForLine(Line("change to 'idle state'")));
    EXPECT_EQ(a.CountOf("answer"), 1u);
    const std::vector<std::string> received = automateHost.LinesWith(Line("received "));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("ValidResNo"), std::string::npos) << received[0];
    // A second answer to the request already answered.
    a.ReceiveAnswer(&stale, second);
    EXPECT_EQ(automateHost.LevelOf(Line("dropped the answer of an earlier request 'GetNewTAN' in state 'idle state'")),
              6);
    EXPECT_EQ(a.CountOf("answer"), 1u);
}

// The answer of the awaited request comes while the automate thread is held off by its lock,
// with a wake-up set beside it or after its wait timed out: the answer is taken in the waiting
// state, and the wake-up or time-out neither ends the order nor schedules a retry.
class TAnswerBesideTest : public TAutomateRequestTest, public testing::WithParamInterface<bool> {
protected:
    // The test's own answer timeout: long enough that the wait is entered before it is due.
    static constexpr int32_t kAnswerTimeout = 100000;

    void Deliver(TTestAutomate& a, bool timedOut)
    {
        XSOAP answer = Answer("<ValidResNo><State>1</State></ValidResNo>");
        // The thread sits in its wait of the waiting state.
        ASSERT_TRUE(WaitFor([&] { return a.GetUserEvent().WaitAnyWaiters() == 1; }));
        const uint64_t request = a.AwaitNewRequest();
        scope_lock lock(a);
        ASSERT_EQ(a.GetStateNameNow(), "wait answer");
        if (timedOut)
            ASSERT_TRUE(WaitFor([&] { return a.GetUserEvent().WaitAnyWaiters() == 0; }));
        else
            a.GetWakeEvent().Set();
        a.ReceiveAnswer(&answer, request);
    }
};

TEST_P(TAnswerBesideTest, TheAwaitedAnswerIsTakenBeforeAWakeUpOrTimeOutBesideIt)
{
    const bool timedOut = GetParam();
    TTestAutomate& a = Make([](TTestAutomate& made) {
        made.AnswerTimeout = kAnswerTimeout;
        made.OnAnswer = [](TTestAutomate& self) {
            self.Note("answer in " + self.GetStateName());
            self.ChangeToIdleState(TAutomate::REASON_DONE);
        };
    });
    const int32_t ref = Hand();
    ASSERT_TRUE(WaitFor([&] { return a.GetStateNameNow() == "wait answer"; }));
    Deliver(a, timedOut);
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(ref); })) << a.Journal().size();
    EXPECT_EQ(a.Journal(), (std::vector<std::string>{"handle", "answer", "answer in wait answer"}));
    EXPECT_TRUE(automateHost.LinesWith("(timeout)").empty());
    EXPECT_TRUE(automateHost.LinesWith("retry ref").empty());
    EXPECT_EQ(automateHost.LinesWith(Line("took the answer before the ")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WakeOrTimeOut, TAnswerBesideTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "TimeOut" : "WakeUp"; });

// An answer held for a request that the automate no longer waits for when the thread comes to
// it is dropped; going idle drops one still held.
TEST_F(TAutomateRequestTest, AHeldAnswerIsCheckedWhenUsedAndDroppedOnGoingIdle)
{
    TTestAutomate& a = Waiting();
    XSOAP answer = Answer("<ValidResNo><State>1</State></ValidResNo>");
    {
        scope_lock lock(a);
        a.ReceiveAnswer(&answer, a.AwaitNewRequest());
        a.AwaitNewRequest();
    }
    ASSERT_TRUE(automateHost.WaitForLine(Line("dropped the answer of an earlier request 'ValidResNo' in state 'wait answer'")));
    EXPECT_EQ(a.CountOf("answer"), 0u);
    {
        scope_lock lock(a);
        a.ReceiveAnswer(&answer, a.AwaitNewRequest());
        a.ChangeToIdleState(TAutomate::REASON_TIMEOUT);
    }
    EXPECT_EQ(automateHost.LevelOf(Line("dropped the answer it held 'ValidResNo' in state 'idle state'")), 6);
    a.GetUserEvent().Set();
    ASSERT_TRUE(a.WaitForEntry("user"));
    EXPECT_EQ(a.CountOf("answer"), 0u);
}

// A request that did not go out leaves nothing to wait for: the next wake-up is taken.
TEST_F(TAutomateRequestTest, ACancelledRequestIsNotWaitedFor)
{
    TTestAutomate& a = Waiting();
    const uint64_t request = a.AwaitNewRequest();
    a.CancelRequest(request + 1);
    EXPECT_EQ(a.GetAwaitedRequest(), request);
    a.CancelRequest(request);
    EXPECT_EQ(a.GetAwaitedRequest(), 0u);
    a.GetWakeEvent().Set();
    ASSERT_TRUE(automateHost.WaitForLine(Line("change to 'idle state' (timeout)")));
    EXPECT_TRUE(automateHost.LinesWith("ignored a wake-up").empty());
}

} // namespace
