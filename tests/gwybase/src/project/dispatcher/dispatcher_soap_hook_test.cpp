// The own SOAP server asks the dispatcher's project hook about a function that
// DispatchRequest did not handle, before it answers "unknown function".
#include <gtest/gtest.h>

#include "generic/http/httpoutgoingresponse.h"
#include "gwybase/src/project/halvik/halvik_dispatch_fixture.h"
#include "project/halvik/halvik_socket_server.h"

namespace {

// Wraps the function name around a Room element; the hook checks below look for <Room>101</Room>
// in the body passed on.
class TSoapHookTest : public TDispatchedLinkTest {
protected:
    halviktest::THttpReply Call(const std::string& function)
    {
        return TDispatchedLinkTest::Call(function, "<" + function + "><Room>101</Room></" + function + ">");
    }
};

// Two cases share one fixture. A hook returning false leaves the server to send fault 1002. A hook
// that writes its own 200 reply and returns true suppresses the fault. Either way the ask is
// recorded.
TEST_F(TSoapHookTest, UnknownFunctionIsOfferedToTheProjectBeforeTheFault)
{
    struct TCase {
        const char* name;
        bool handled;
        std::string expectedBody;
    };
    const TCase cases[] = {
        {"not handled: fault 1002", false, "<faultcode>1002</faultcode><faultstring>unknown function</faultstring>"},
        {"handled: the project's own answer", true, "project answer"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference; SoapAnswer is replaced in each iteration before the call
        // that uses it.
        dispatcher->SoapAnswer = [&c](TSocketBase& server, const TConnectionHandle& connection) {
            if (c.handled) {
                const THttpOutgoingResponse own(200, "project answer", "text/plain", 0);
                server.WriteHttp(connection, &own, true);
            }
            return c.handled;
        };
        // Counting the earlier asks lets each case check for exactly one new ask.
        const size_t asked = dispatcher->GetSoapAsks().size();
        const auto reply = Call("ProjectCall");
        EXPECT_TRUE(reply.Closed);
        EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.Body().find(c.expectedBody), std::string::npos) << reply.Bytes;
        if (c.handled) {
            EXPECT_EQ(reply.Body().find("faultcode"), std::string::npos) << reply.Bytes;
        }

        const auto asks = dispatcher->GetSoapAsks();
        ASSERT_EQ(asks.size(), asked + 1);
        EXPECT_EQ(asks.back().Function, "ProjectCall");
        EXPECT_NE(asks.back().Body.find("<Room>101</Room>"), std::string::npos) << asks.back().Body;
        EXPECT_TRUE(asks.back().Connection.IsValid());
        // A project answer may reach the caller before the server is done with the call.
        EXPECT_TRUE(WaitFor([&] { return !dispatcher->GetHoldEvent().IsSet(); }));
    }
    // The log line is counted over both calls, so it is written once in total across the two
    // cases.
    EXPECT_EQ(host.Count("dispatcher: received unknown soapaction: ProjectCall"), 1u) << host.AllLines();
}

TEST_F(TSoapHookTest, FunctionsTheDispatcherHandlesNeverReachTheHook)
{
    // SyncStatus is handled by DispatchRequest itself: the reply is the empty envelope and the
    // hook is never asked.
    const auto reply = Call("SyncStatus");
    EXPECT_EQ(reply.Body(), THalvikSocketServer::EmptyEnvelope());
    EXPECT_TRUE(dispatcher->GetSoapAsks().empty());
}

} // namespace
