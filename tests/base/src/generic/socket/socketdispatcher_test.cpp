#include "generic/socket/socketdispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/http/httppacketdetector.h"
#include "generic/thread/thread.h"
#include "socket_test_support.h"
#include "base/src/generic/thread/wait_for.h"

namespace {

using sockettest::HasThreadNamed;

using sockettest::TPeer;
using sockettest::TRecorder;

// Keeps the default OnReceive: pieces are queued and handed to ProcessReceived on the
// dispatcher thread. Each piece is refused at its first offer.
class TQueuedServer : public TSocketServer {
public:
    TQueuedServer() : TSocketServer(1024, 1024) {}
    ~TQueuedServer() override { JoinWorker(); }

    TRecorder Events;
    std::atomic<int> Refused{0};
    std::set<int32_t> Offered;

    using TSocketBase::RemoveSocket;

protected:
    bool ProcessReceived(int32_t id) override
    {
        if (Offered.insert(id).second) {
            ++Refused;
            return false;
        }
        TDataReceived* const piece = GetReceived(id, true);
        if (!piece || piece->Id != id)
            return true;
        Events.AddBytes(piece->Socket, piece->Data.get(), piece->Length);
        DeleteReceived(id);
        return true;
    }
    void OnDisconnect(const TConnectionHandle& connection) override
    {
        Events.Add("disconnect " + std::to_string(connection.Socket));
    }
};

TEST(TSocketDispatcherTest, QueuedPiecesReachProcessReceivedAfterARefusal)
{
    TQueuedServer server;
    server.Listen(0);
    TPeer peer = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    const int socket = sockets.front().Socket;

    ASSERT_TRUE(peer.Send("first"));
    ASSERT_TRUE(server.Events.WaitForBytes(socket, "first"));
    EXPECT_GE(server.Refused.load(), 1);
    EXPECT_TRUE(HasThreadNamed("TSocketDispatcher"));
    ASSERT_TRUE(peer.Send("second"));
    EXPECT_TRUE(server.Events.WaitForBytes(socket, "firstsecond"));
    EXPECT_TRUE(server.Events.WaitFor([&] { return server.GetReceived(0, false) == nullptr; }));
}

TEST(TSocketDispatcherTest, ReceiveQueueLookups)
{
    TQueuedServer server;
    EXPECT_EQ(server.GetReceived(0, false), nullptr);
    server.DeleteReceived(1); // nothing queued: nothing happens
}

TEST(TSocketDispatcherTest, RemovingAnUnregisteredSocketStillCallsOnDisconnect)
{
    TQueuedServer server;
    server.Listen(0);
    server.RemoveSocket(4242, false, false);
    server.RemoveSocket(-1, false, false);
    EXPECT_EQ(server.Events.Events(), std::vector<std::string>{"disconnect 4242"});
}

// A hook that holds the dispatcher until the test opens its gate; what the hook sees of the
// object's own member when it goes on is recorded by the test.
class TGatedServer : public TSocketServer {
public:
    TGatedServer(std::atomic<int>& seen, std::atomic<bool>& entered, std::atomic<bool>& gate)
        : TSocketServer(1024, 1024), Seen(seen), Entered(entered), Gate(gate)
    {
    }
    ~TGatedServer() override
    {
        StopWorker();
        Member = 0;
    }

protected:
    bool ProcessReceived(int32_t id) override
    {
        Entered = true;
        while (!Gate)
            std::this_thread::yield();
        Seen = Member;
        DeleteReceived(id);
        return true;
    }

private:
    std::atomic<int>& Seen;
    std::atomic<bool>& Entered;
    std::atomic<bool>& Gate;
    int Member = 7;
};

// StopWorker waits for a hook under way on the receive dispatcher: it ends while the
// subclass's members are still there, and no hook runs after.
TEST(TSocketDispatcherTest, StopWorkerWaitsForTheHookUnderWay)
{
    std::atomic<int> seen{-1};
    std::atomic<bool> entered{false};
    std::atomic<bool> gate{false};
    auto server = std::make_unique<TGatedServer>(seen, entered, gate);
    server->Listen(0);
    TPeer peer = TPeer::ConnectTo(server->GetListenPort());
    ASSERT_TRUE(peer.Send("x"));
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
        server.reset();
        gone = true;
    });
    // The destructor is held by the hook.
    EXPECT_FALSE(WaitFor([&] { return gone.load(); }, 200));
    gate = true;
    destroyer.join();
    EXPECT_EQ(seen.load(), 7);
}

// An HTTP server on the worker thread: the detector cuts requests, WriteHttp answers.
class THttpEchoServer : public TSocketServer {
public:
    THttpEchoServer() : TSocketServer(2048, 4096) {}
    ~THttpEchoServer() override { JoinWorker(); }

protected:
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        const int socket = connection.Socket;
        Detector.Append(socket, data, length);
        std::unique_ptr<THttpIncoming> request;
        int32_t id = 0;
        if (Detector.Process(socket, request, id) != 1)
            return;
        Detector.DeletePacket(socket);
        const THttpOutgoingResponse response(200, "pong", "text/plain", 0);
        WriteHttp(connection, &response, true);
    }

private:
    THttpPacketDetector Detector;
};

TEST(TSocketDispatcherTest, WriteHttpSendsTheMessageText)
{
    THttpEchoServer server;
    server.Listen(0);
    TPeer peer = TPeer::ConnectTo(server.GetListenPort());
    const std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Split over two sends, so that the detector has to join the pieces.
    ASSERT_TRUE(peer.Send(request.substr(0, 10)));
    ASSERT_TRUE(peer.Send(request.substr(10)));
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestPatienceMs);
    while (answer.find("pong") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::string more = peer.Read(1, kTestPatienceMs);
        if (more.empty())
            break;
        answer += more;
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\npong"), std::string::npos) << answer;
    EXPECT_TRUE(peer.WaitClosed());
}

} // namespace
