// The own SOAP server runs a call only when the call element of its body is the function its
// SOAPAction names: any other call gets fault 1003 and runs nothing, a log-in neither.
#include <gtest/gtest.h>

#include <algorithm>

#include "halvik_fixture.h"
#include "http_caller.h"

namespace {

// A call of the PMS under the action, its body's call element named call.
std::string CallUnder(const std::string& action, const std::string& call)
{
    const std::string body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><" +
                             call + "><StationID>5</StationID></" + call + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return halviktest::Request("POST", "/hv_soap", "SOAPAction: \"" + action + "\"\r\n", body);
}

class THalvikSoapActionTest : public THalvikTest {
protected:
    halviktest::THttpReply Call(const std::string& request)
    {
        return halviktest::CallHttp(uint16_t(link->GetServerPort()), request);
    }
    // A log-in task was added, whatever became of it since.
    bool LoginTaskAdded()
    {
        scope_lock lock(scheduler);
        const auto& tasks = scheduler.GetTasks();
        return std::any_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->Name == "_gwy_login"; });
    }
};

TEST_F(THalvikSoapActionTest, CallOtherThanTheSoapActionRunsNothing)
{
    ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
    const struct {
        const char* action;
        const char* call;
    } mismatched[] = {
        {"TriggerLogin", "TestMessage"},         {"TriggerLogin", "AuthorizationSwitch"},
        {"TriggerLogin", "m:AuthorizationSwitch"}, {"TestMessage", "TriggerLogin"},
        {"TestMessage", "AuthorizationSwitch"},  {"AuthorizationSwitch", "TriggerLogin"},
    };
    for (const auto& c : mismatched) {
        SCOPED_TRACE(std::string(c.action) + " / " + c.call);
        const auto reply = Call(CallUnder(c.action, c.call));
        EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK") << reply.Bytes;
        EXPECT_NE(reply.Body().find("<faultcode>1003</faultcode>"), std::string::npos) << reply.Bytes;
        EXPECT_EQ(reply.Body().find("<TriggerLogin"), std::string::npos) << reply.Bytes;
    }
    // No log-in was asked for: none is due, none ran.
    EXPECT_FALSE(LoginTaskAdded());
    EXPECT_EQ(peer->Count("GWYLogin"), 0);

    // The calls that match are served as before; the log-in is due and runs.
    const auto test = Call(CallUnder("TestMessage", "TestMessage"));
    EXPECT_NE(test.Body().find("<SOAP-ENV:Body>\r\n</SOAP-ENV:Body>"), std::string::npos) << test.Bytes;
    const auto login = Call(CallUnder("TriggerLogin", "TriggerLogin"));
    EXPECT_NE(login.Body().find("<TriggerLogin"), std::string::npos) << login.Bytes;
    EXPECT_TRUE(LoginTaskAdded());
    EXPECT_TRUE(peer->WaitForCount("GWYLogin", 1, 10000)) << halvikHost.AllLines();
}

// A call whose body holds no call element (no body, no document, an envelope with an empty
// body) gets fault 1003 as well and runs nothing.
TEST_F(THalvikSoapActionTest, CallWithoutItsElementRunsNothing)
{
    ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
    const std::string emptyBody = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                                  "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                                  "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    for (const char* action : {"TriggerLogin", "TestMessage"})
        for (const std::string& body : {std::string(), std::string("hello"), emptyBody}) {
            SCOPED_TRACE(std::string(action) + " / " + body);
            const std::string head = "SOAPAction: " + std::string(action) + "\r\n";
            const auto reply = Call(halviktest::Request("POST", "/hv_soap", head, body));
            EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK") << reply.Bytes;
            EXPECT_NE(reply.Body().find("<faultcode>1003</faultcode>"), std::string::npos) << reply.Bytes;
        }
    EXPECT_FALSE(LoginTaskAdded());
    EXPECT_TRUE(halvikHost.WaitForLine("halvik: no call element under soapaction 'TriggerLogin' refused"))
        << halvikHost.AllLines();
}

} // namespace
