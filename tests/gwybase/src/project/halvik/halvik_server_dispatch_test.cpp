// PMS calls through the own SOAP server that the dispatcher carries out, on a full database.
#include <gtest/gtest.h>

#include "gwybase/src/project/halvik/halvik_dispatch_fixture.h"
#include "project/automate1/pms_automate.h"
#include "project/halvik/halvik_socket_server.h"
#include "base/src/generic/thread/wait_for.h"

using halviktest::CallHttp;

namespace {

// A key-coding automate that answers the call with the card number it was given.
class TCardDataAutomate : public TPmsAutomate {
public:
    using TPmsAutomate::TPmsAutomate;

protected:
    void Init() override { MessageIDs.push_back(34); }
    void HandleBufferedMessage() override {}
    void HandleDeviceMessage() override
    {
        const xstring card = Response->Get("GetCardData", "Card");
        Response->Parse("<GetCardDataResult/>", true);
        Response->AddTag("\\", "Card", card);
        SendResponse();
        ChangeToIdleState(REASON_DONE);
    }
};

class THalvikServerDispatchTest : public TDispatchedLinkTest {
protected:
    void SetUp() override
    {
        host.EnabledClients = {};
        TDispatchedLinkTest::SetUp();
    }
};

TEST_F(THalvikServerDispatchTest, AuthorizationSwitchIsAnsweredWithTheEmptyEnvelopeAndQueuesTheCheckInStatus)
{
    const auto reply = Call("AuthorizationSwitch",
                            "<AuthorizationSwitch>" + Info("AuthorizationInfo", 4711, "101", 1) + "</AuthorizationSwitch>");
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.Body(), THalvikSocketServer::EmptyEnvelope());
    EXPECT_TRUE(host.WaitForLine("halvik: received function 'AuthorizationSwitch'"));
    const std::vector<TOrderRow> rows = Orders();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].MessageID, 13);
    EXPECT_EQ(rows[0].Automate, 3);
    EXPECT_EQ(rows[0].ResNo, 4711);
    EXPECT_FALSE(dispatcher->GetHoldEvent().IsSet());
}

TEST_F(THalvikServerDispatchTest, UnknownFunctionGetsFault1002AndReleasesTheHold)
{
    const auto reply = Call("NoSuchCall", "<NoSuchCall/>");
    EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.Body().find("<faultcode>1002</faultcode><faultstring>unknown function</faultstring>"),
              std::string::npos)
        << reply.Body();
    EXPECT_TRUE(host.WaitForLine("dispatcher: received unknown soapaction: NoSuchCall"));
    EXPECT_FALSE(dispatcher->GetHoldEvent().IsSet());
}

TEST_F(THalvikServerDispatchTest, KeyCodingAutomateAnswersTheCardDataCallItself)
{
    dispatcher->Makers[19] = MakerOf<TCardDataAutomate>();
    const auto reply = Call("GetCardData", "<GetCardData><Card>C-77</Card></GetCardData>");
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.Body().find("<SOAP-ENV:Body>"), std::string::npos) << reply.Body();
    EXPECT_NE(reply.Body().find("<GetCardDataResult><Card>C-77</Card></GetCardDataResult>"), std::string::npos)
        << reply.Body();

    TAutomate* const coder = dispatcher->GetAutomate(19, 1);
    ASSERT_NE(coder, nullptr);
    ASSERT_TRUE(WaitFor([&] { return coder->IsIdle(true); }));
    const auto refused = CallHttp(uint16_t(link->GetServerPort()),
                                  "POST /hv_soap HTTP/1.1\r\nSOAPAction: GetCardData\r\nContent-Length: 5\r\n\r\n<a><b");
    EXPECT_EQ(refused.Status().rfind("HTTP/1.1 400", 0), 0u) << refused.Bytes;
    EXPECT_EQ(refused.Body(), "Soap Error");
}

TEST_F(THalvikServerDispatchTest, ALockedAutomateMakesTheCallBusyAfterABoundedWait)
{
    board.HandleGate.Reset();
    ASSERT_NE(dispatcher->GetMessages()->Append(13, 3, 1, 1, 0, "<Flags/>", "", 1, 0, 0), 0);
    dispatcher->GetMessages()->GetRunningEvent().Set();
    ASSERT_TRUE(board.Handling.Wait(kTestPatienceMs));
    ASSERT_TRUE(dispatcher->HasLockedAutomate());
    const auto reply = Call("AuthorizationSwitch",
                            "<AuthorizationSwitch>" + Info("AuthorizationInfo", 4711, "101", 1) + "</AuthorizationSwitch>");
    board.HandleGate.Set();
    EXPECT_TRUE(reply.Closed);
    EXPECT_NE(reply.Body().find("<faultcode>1006</faultcode><faultstring>still busy</faultstring>"), std::string::npos)
        << reply.Bytes;
    EXPECT_FALSE(dispatcher->GetHoldEvent().IsSet());
    // Nothing of the call was carried out.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM 'Messages' WHERE ResNo=4711;"), "0");
}

TEST_F(THalvikServerDispatchTest, StoppedDispatcherAnswers503AndCloses)
{
    dispatcher->Shutdown();
    const auto reply = Call("AuthorizationSwitch", "<AuthorizationSwitch/>");
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Status().rfind("HTTP/1.1 503", 0), 0u) << reply.Bytes;
}

} // namespace
