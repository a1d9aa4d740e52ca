// PMS calls through the own SOAP server that the dispatcher carries out, on a full database.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/src/generic/socket/socket_test_support.h"
#include "generic/http/httpoutgoingresponse.h"
#include "gwybase/src/project/halvik/halvik_dispatch_fixture.h"
#include "project/automate1/pms_automate.h"
#include "project/halvik/halvik_socket_server.h"
#include "base/src/generic/thread/wait_for.h"

using halviktest::CallHttp;
using sockettest::TPeer;

namespace {

// A key-coding automate that answers the call with the card number it was given.
class TCardDataAutomate : public TPmsAutomate {
public:
    using TPmsAutomate::TPmsAutomate;
    // Calls answered so far.
    std::atomic<int> Answered{0};

protected:
    void Init() override { MessageIDs.push_back(34); }
    void HandleBufferedMessage() override {}
    void HandleDeviceMessage() override
    {
        const xstring card = Response->Get("GetCardData", "Card");
        Response->Parse("<GetCardDataResult/>", true);
        Response->AddTag("\\", "Card", card);
        SendResponse();
        ++Answered;
        ChangeToIdleState(REASON_DONE);
    }
};

// The port of a socket's end (local or peer); 0 when it has none.
uint16_t PortOf(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return result == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

// The server's descriptor of the connection that client made to port (the server runs in
// this process); -1 when none.
int ServerEndOf(const TPeer& client, uint16_t port)
{
    const uint16_t clientPort = PortOf(client.Get(), false);
    DIR* const folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != client.Get() && PortOf(fd, false) == port &&
            PortOf(fd, true) == clientPort)
            found = fd;
    }
    ::closedir(folder);
    return found;
}

// The server has read every byte that came on its descriptor.
bool AllRead(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

// A socket made but not connected yet: it holds a descriptor number the server cannot get.
TPeer Unconnected() { return TPeer(::socket(AF_INET, SOCK_STREAM, 0)); }

bool ConnectLoopback(const TPeer& peer, uint16_t port)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(peer.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
}

// Everything the server sends until it closes.
std::string ReadToClose(const TPeer& peer) { return peer.Read(size_t(1) << 20); }

class THalvikServerDispatchTest : public TDispatchedLinkTest {
protected:
    void SetUp() override
    {
        host.EnabledClients = {};
        TDispatchedLinkTest::SetUp();
    }
    void TearDown() override
    {
        Release();
        TDispatchedLinkTest::TearDown();
    }

    uint16_t Port() const { return uint16_t(link->GetServerPort()); }
    static std::string Text(const std::string& function, const std::string& call)
    {
        const auto request = Request(function, call);
        return std::string(request->Data.get(), request->Length);
    }
    static std::string CardData(const std::string& card)
    {
        return Text("GetCardData", "<GetCardData><Card>" + card + "</Card></GetCardData>");
    }
    // The project's hook holds the lane that serves the calls of this address until Release:
    // the calls behind it wait in the lane.
    void HoldLane()
    {
        dispatcher->SoapAnswer = [this](TSocketBase& soap, const TConnectionHandle& connection) {
            Released.wait();
            const THttpOutgoingResponse own(200, "project answer", "text/plain", 0);
            soap.WriteHttp(connection, &own, true);
            return true;
        };
    }
    void Release()
    {
        if (!Releasing.exchange(true))
            Release_.set_value();
    }

    std::atomic<bool> Releasing{false};
    std::promise<void> Release_;
    std::shared_future<void> Released{Release_.get_future().share()};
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
    // A body that is no document holds no call: it never reaches the coder.
    const auto refused = CallHttp(uint16_t(link->GetServerPort()),
                                  "POST /hv_soap HTTP/1.1\r\nSOAPAction: GetCardData\r\nContent-Length: 5\r\n\r\n<a><b");
    EXPECT_EQ(refused.Status(), "HTTP/1.1 200 OK") << refused.Bytes;
    EXPECT_NE(refused.Body().find("<faultcode>1003</faultcode>"), std::string::npos) << refused.Bytes;
    EXPECT_TRUE(coder->IsIdle(true));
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

// Caller A's card-data call waits in the lane; A goes, and caller B gets A's descriptor
// number: A's late answer reaches nobody, B gets only its own.
TEST_F(THalvikServerDispatchTest, CardDataAnswerForAGoneCallerNeverReachesTheNextOnItsDescriptor)
{
    dispatcher->Makers[19] = MakerOf<TCardDataAutomate>();
    HoldLane();
    std::future<halviktest::THttpReply> holder =
        std::async(std::launch::async, [this] { return Call("ProjectCall", "<ProjectCall/>"); });
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetSoapAsks().size() == 1; }));

    TPeer first = TPeer::ConnectTo(Port());
    ASSERT_TRUE(first.Send(CardData("FOR-A")));
    int number = -1;
    ASSERT_TRUE(WaitFor([&] { return (number = ServerEndOf(first, Port())) != -1 && AllRead(number); }));
    TPeer second = Unconnected();
    // A goes; its request stays in the lane. The server closes its descriptor.
    ::shutdown(first.Get(), SHUT_RDWR);
    ASSERT_TRUE(WaitFor([&] { return ::fcntl(number, F_GETFD) == -1; }));
    ASSERT_TRUE(ConnectLoopback(second, Port()));
    // Accepted on the lowest free number, A's (looked at without opening a descriptor here).
    ASSERT_TRUE(WaitFor([&] { return PortOf(number, true) == PortOf(second.Get(), false); }))
        << "descriptor not reused; the case cannot be shown";

    Release();
    EXPECT_EQ(holder.get().Body(), "project answer");
    // The lane served A's call: the automate made A's answer.
    ASSERT_TRUE(WaitFor([&] {
        auto* const coder = dynamic_cast<TCardDataAutomate*>(dispatcher->GetAutomate(19, 1));
        return coder && coder->Answered == 1 && coder->IsIdle(true);
    }));
    // B asks only now: what it reads is its own answer.
    ASSERT_TRUE(second.Send(CardData("FOR-B")));
    const std::string reply = ReadToClose(second);
    EXPECT_EQ(reply.find("FOR-A"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<GetCardDataResult><Card>FOR-B</Card></GetCardDataResult>"), std::string::npos) << reply;
}

// A caller whose call is being answered is never closed to make room, though a crowd of its
// address trickles bytes more recently.
TEST_F(THalvikServerDispatchTest, ACallBeingAnsweredIsNeverClosedToMakeRoom)
{
    // The crowd's requests stay unfinished for the whole test.
    db.Config->SetValue("System", "StationRequestTimeout", "86400");
    link->Stop();
    ASSERT_TRUE(link->Start()) << host.AllLines();
    HoldLane();
    TPeer waiting = TPeer::ConnectTo(Port());
    ASSERT_TRUE(waiting.Send(Text("ProjectCall", "<ProjectCall/>")));
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetSoapAsks().size() == 1; }));

    std::vector<TPeer> crowd;
    for (uint32_t i = 1; i < TSocketBase::MaxConnectionsPerAddress; ++i) {
        crowd.push_back(TPeer::ConnectTo(Port()));
        ASSERT_TRUE(crowd.back().Send("P"));
    }
    for (const TPeer& peer : crowd) {
        int end = -1;
        ASSERT_TRUE(WaitFor([&] { return (end = ServerEndOf(peer, Port())) != -1 && AllRead(end); }));
    }
    // The address is at its cap: the next one makes room among its connections.
    const TPeer newcomer = TPeer::ConnectTo(Port());
    ASSERT_TRUE(host.WaitForLine("closed the connection heard from least recently")) << host.AllLines();

    Release();
    const std::string reply = ReadToClose(waiting);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
    EXPECT_NE(reply.find("project answer"), std::string::npos) << reply;
}

} // namespace
