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
    const uint64_t first = a.BeginRequest();
    const uint64_t second = a.BeginRequest();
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
    const uint64_t first = a.BeginRequest();
    const uint64_t second = a.BeginRequest();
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

// A request that did not go out leaves nothing to wait for: the next wake-up is taken.
TEST_F(TAutomateRequestTest, ACancelledRequestIsNotWaitedFor)
{
    TTestAutomate& a = Waiting();
    const uint64_t request = a.BeginRequest();
    a.CancelRequest(request + 1);
    EXPECT_EQ(a.GetAwaitedRequest(), request);
    a.CancelRequest(request);
    EXPECT_EQ(a.GetAwaitedRequest(), 0u);
    a.GetWakeEvent().Set();
    ASSERT_TRUE(automateHost.WaitForLine(Line("change to 'idle state' (timeout)")));
    EXPECT_TRUE(automateHost.LinesWith("ignored a wake-up").empty());
}

} // namespace
