// The shared functions of the request automates on an automate that does not run.
#include <gtest/gtest.h>

#include "base/src/generic/socket/socket_test_support.h"
#include "generic/date/xtime.h"
#include "generic/xml/xmlwrapper.h"
#include "generic/xml/xsoap.h"
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "project/automate/flagsxml.h"
#include "project/automate1/pms_automate.h"

namespace {

// This exposes protected members of TPmsAutomate for direct calls. The empty Init and
// HandleBufferedMessage keep the automate from doing any work of its own.
class TOpenPmsAutomate : public TPmsAutomate {
public:
    explicit TOpenPmsAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, 7, 1) {}
    ~TOpenPmsAutomate() override { Stop(platform::INFINITE); }

    // The command under test is replaced with a freshly parsed flag set.
    void SetCommand(const std::string& text) { BufferedCommand = std::make_unique<TFlagsXml>(text); }
    std::string Command() const { return BufferedCommand->ToString(); }
    std::string Document() const { return Response->GetText(0); }
    using TPmsAutomate::DefaultLifetime;
    using TPmsAutomate::ForgetCaller;
    using TPmsAutomate::GetRemainingLifetime;
    using TPmsAutomate::IsLifetimeExpired;
    using TPmsAutomate::SetSoapFault;

protected:
    void Init() override {}
    void HandleBufferedMessage() override {}
};

using TPmsAutomateTest = TDispatcherStateTest;

std::string Stamp(int64_t secondsFromNow)
{
    return std::to_string(xtime::Now() + secondsFromNow * xtime::OneSecond);
}

TEST_F(TPmsAutomateTest, RemainingLifetimeCountsFromTheStamp)
{
    TOpenPmsAutomate automate(*dispatcher);
    // With a TO of 10000 ms stamped 4 s ago, about 6000 ms are left. The range allows for time
    // spent between the stamp and the check.
    automate.SetCommand("<Flags><TO>10000</TO><TS>" + Stamp(-4) + "</TS></Flags>");
    const int64_t left = automate.GetRemainingLifetime();
    EXPECT_GE(left, 5000);
    EXPECT_LE(left, 6100);

    automate.SetCommand("<Flags><TO>3000</TO><TS>" + Stamp(-10) + "</TS></Flags>");
    // The lifetime ran out 7 s ago, and the result is clamped at 0 rather than going negative.
    EXPECT_EQ(automate.GetRemainingLifetime(), 0);
    automate.SetCommand("<Flags><TO>3000</TO></Flags>");
    // Without both TO and TS, -1 stands for "no lifetime".
    EXPECT_EQ(automate.GetRemainingLifetime(), -1);
    automate.SetCommand("<Flags><TS>" + Stamp(-4) + "</TS></Flags>");
    EXPECT_EQ(automate.GetRemainingLifetime(), -1);
    // A default lifetime of 10000 ms takes the place of a missing TO, giving about 10000 - 4000 ms
    // left.
    automate.DefaultLifetime = 10000;
    EXPECT_GT(automate.GetRemainingLifetime(), 5000);
}

TEST_F(TPmsAutomateTest, LifetimeExpiryStampsTheFirstCheck)
{
    TOpenPmsAutomate automate(*dispatcher);
    automate.SetCommand("<Flags><TO>3000</TO></Flags>");
    // The first check on an unstamped TO writes a TS into the command, so the lifetime counts from
    // this moment.
    EXPECT_FALSE(automate.IsLifetimeExpired());
    const std::string stamped = automate.Command();
    EXPECT_NE(stamped.find("<TS>"), std::string::npos) << stamped;
    EXPECT_FALSE(automate.IsLifetimeExpired());
    // A second check keeps the stamp it found and does not renew it.
    EXPECT_EQ(automate.Command(), stamped);

    automate.SetCommand("<Flags><TO>3000</TO><TS>" + Stamp(-5) + "</TS></Flags>");
    // A TO of 3000 ms stamped 5 s ago has expired.
    EXPECT_TRUE(automate.IsLifetimeExpired());
    automate.SetCommand("<Flags><TO>3000</TO><TS>" + Stamp(60) + "</TS></Flags>");
    EXPECT_FALSE(automate.IsLifetimeExpired());

    automate.SetCommand("<Flags/>");
    EXPECT_FALSE(automate.IsLifetimeExpired());
    // Without a TO, nothing is stamped and the command is left as it was.
    EXPECT_EQ(automate.Command(), "<Flags/>");
}

TEST_F(TPmsAutomateTest, SoapFaultReplacesTheDocument)
{
    TOpenPmsAutomate automate(*dispatcher);
    automate.SetSoapFault(1006, "still <busy>");
    // The fault string is escaped by the XML writer, so "<busy>" becomes "&lt;busy&gt;".
    EXPECT_EQ(automate.Document(), "<Fault><faultcode>1006</faultcode><faultstring>still &lt;busy&gt;</faultstring></Fault>");
}

// A caller that will get no answer any more (the automate forgets it) has its connection
// closed: while it waited it was never closed to make room.
TEST_F(TPmsAutomateTest, AForgottenCallerHasItsConnectionClosed)
{
    sockettest::TTestServer server(1024, 1024);
    ASSERT_GE(server.Listen(0), 0);
    const sockettest::TPeer caller = sockettest::TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    TOpenPmsAutomate automate(*dispatcher);
    XSOAP document("<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                   "<GetCardData/></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    // The automate now holds the server's connection as the caller waiting for an answer.
    automate.ReceivePacketStatus(&document, sockets.at(0), &server);
    automate.ForgetCaller();
    // The peer sees its connection closed once ForgetCaller runs.
    EXPECT_TRUE(caller.WaitClosed());
}

} // namespace
