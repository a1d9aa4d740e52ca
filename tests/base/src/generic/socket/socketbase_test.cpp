/*
 * Drives a test server and client built on the socket base against raw peers over loopback. The
 * cases cover construction limits, listening and the worker's loopback wake-up listener, and
 * connecting. They also cover ordered and chunked writes with their sent and failed hooks,
 * disconnects, the connection limit, stopping a worker held in a hook, descriptor reuse told apart
 * by generations, socket options and handing a connection over. Subclasses override hooks to note
 * lengths or threads, to hold the worker at a gate or to take a test lock. Each subclass joins the
 * worker in its own destructor. Cross-thread results are observed through the recorders' waits
 * rather than assumed.
 */
#include "generic/socket/socketbase.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "generic/socket/socketworker.h"
#include "generic/thread/thread.h"
#include "platform/winsock_errors.h"
#include "socket_test_support.h"
#include "stderr_watch.h"

namespace {

using sockettest::HasThreadNamed;

using sockettest::TPeer;
using sockettest::TServerWithPeer;
using sockettest::TTestClient;
using sockettest::TTestServer;

// The letters repeat only slowly, so a lost, doubled or reordered chunk changes the text. For
// example, i = 0 gives 'a' and i = 1 gives 'h'. At i = 251 the value is 7*251+1 = 1758, and 1758 %
// 26 = 16 gives 'q'. The i/251 term moves the 26-letter cycle every 251 characters.
std::string Pattern(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = char('a' + (i * 7 + i / 251) % 26);
    return text;
}

// Builds a hook record in the recorder's form, for example "disconnect 7".
std::string Event(const std::string& name, int socket) { return name + " " + std::to_string(socket); }

// The wake-up connection is made by a Write that finds the worker waiting in select: writes
// one byte at a time to the connection (read by peer) until it exists.
bool EnsureWakeConnection(TTestServer& server, const TConnectionHandle& connection, const TPeer& peer)
{
    // True once the non-real listener has a client socket, that is, once the wake-up connection
    // has been accepted.
    const auto connected = [&] {
        scope_lock lock(server.ListenerLock);
        for (const TSocketListener& listener : *server.Listeners)
            if (!listener.Real && listener.ClientSocket != -1)
                return true;
        return false;
    };
    // Each attempt writes one byte and reads it back at the peer before looking at the listeners;
    // a failed write or a wrong byte just leads to another attempt.
    return server.Events.WaitFor([&] {
        if (!server.Write(connection, std::string("1")) || peer.Read(1) != "1")
            return false;
        return connected();
    });
}


TEST(TSocketBaseTest, ConstructionChecksTheSizes)
{
    try {
        // A receive size of 127 is one below the minimum; the message names the failed condition
        // and the constructor's function.
        TTestServer server(127, 128);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "RxSize>=128");
        EXPECT_EQ(e.Function(), "TSocketBase");
    }
    try {
        TTestClient client(128, 127);
        FAIL() << "no exception";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "TxSize>=128");
    }
    // Both sizes at 128 are accepted.
    TTestClient client(128, 128);
    // A client reports type 2 and a server type 1.
    EXPECT_EQ(client.GetType(), 2);
    EXPECT_EQ(TTestServer(128, 128).GetType(), 1);
}

// A stream source that is already empty at its first read.
class TEmptySource : public TSendSource {
public:
    int64_t Read(char*, uint32_t) override { return 0; }
};

TEST(TSocketBaseTest, WriteBeforeListenIsRefused)
{
    TTestServer server;
    // No connection is registered yet: whatever it names, nothing is queued.
    const TConnectionHandle named{5, 1};
    // A length of zero is refused before the connection is even looked up.
    EXPECT_FALSE(server.Write(named, "x", 0));
    EXPECT_FALSE(server.Write(TConnectionHandle{}, "x", 1));
    EXPECT_FALSE(server.Write(named, nullptr, 1));
    EXPECT_FALSE(server.Write(named, std::string()));
    EXPECT_FALSE(server.WriteHttp(named, nullptr));
    EXPECT_FALSE(server.Write(named, "x", 1));
    EXPECT_FALSE(server.WriteStream(named, std::make_unique<TEmptySource>()));
    EXPECT_EQ(server.GetConnectionCount(), 0u);
    // There is no listen port until a Listen succeeds.
    EXPECT_EQ(server.GetListenPort(), -1);
}

TEST(TSocketBaseTest, ListenOnPortZeroAndTheWakeUpListenerOnLoopback)
{
    TTestServer server;
    const int socket = server.Listen(0);
    ASSERT_GE(socket, 0);
    const int port = server.GetListenPort();
    ASSERT_GT(port, 0);
    // The worker's name carries the port handed to Listen, 0 here, not the port actually bound.
    EXPECT_TRUE(HasThreadNamed("TSocketWorker 0"));

    // The worker's internal listener: not real, bound to 127.0.0.1 only.
    TSocketListener internal;
    // The internal listener may appear only after Listen has returned, so it is polled for under
    // the listener lock.
    ASSERT_TRUE(server.Events.WaitFor([&] {
        scope_lock lock(server.ListenerLock);
        for (const TSocketListener& listener : *server.Listeners)
            if (!listener.Real)
                internal = listener;
        return internal.Socket != -1;
    }));
    // The wake-up listener has a port of its own, apart from the served one.
    EXPECT_NE(int(internal.Port), port);
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(internal.Socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    // A stranger's connection to the wake-up port is not taken as the wake-up connection.
    TPeer stranger = TPeer::ConnectTo(internal.Port);
    ASSERT_TRUE(stranger.Valid());
    // The worker closes a connection on the wake-up port that it did not make itself, and the
    // served port is left as it was.
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_EQ(server.GetListenPort(), port);
}

TEST(TSocketBaseTest, ClientHasNoListenPort)
{
    TTestServer server;
    server.Listen(0);
    TTestClient client;
    const TConnectionHandle connection = client.Connect("127.0.0.1", uint16_t(server.GetListenPort()), 5);
    ASSERT_TRUE(connection.IsValid());
    EXPECT_EQ(client.GetListenPort(), -1);
    // The client has no listen port, so its worker is named after the port it connected to.
    EXPECT_TRUE(HasThreadNamed("TSocketWorker " + std::to_string(server.GetListenPort())));
}

TEST(TSocketBaseTest, ClientAndServerExchangeBothWays)
{
    TTestServer server;
    server.Listen(0);
    const uint16_t port = uint16_t(server.GetListenPort());
    TTestClient client;
    const TConnectionHandle clientConnection = client.Connect("127.0.0.1", port, 5);
    ASSERT_TRUE(clientConnection.IsValid());
    const int clientSocket = clientConnection.Socket;
    // OnConnect of a connected socket runs on the caller's thread, inside Connect.
    EXPECT_EQ(client.Events.Count(Event("connect", clientSocket)), 1u);
    // The server side is registered on the worker thread, so its count is waited for.
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    const TConnectionHandle serverConnection = sockets.front();
    const int serverSocket = serverConnection.Socket;

    // The third argument asks for a close after sending. The last two come back unchanged in the
    // sent hook after the byte count, as in "sent <socket> 5 7 8".
    EXPECT_TRUE(client.Write(clientConnection, std::string("hello"), false, 7, 8));
    EXPECT_TRUE(server.Events.WaitForBytes(serverSocket, "hello"));
    EXPECT_TRUE(client.Events.WaitForEvent("sent " + std::to_string(clientSocket) + " 5 7 8"));

    EXPECT_TRUE(server.Write(serverConnection, std::string("world"), false, 1, 2));
    EXPECT_TRUE(client.Events.WaitForBytes(clientSocket, "world"));
    EXPECT_TRUE(server.Events.WaitForEvent("sent " + std::to_string(serverSocket) + " 5 1 2"));

    EXPECT_TRUE(server.ExistSocket(serverConnection));
    // The client's handle names no connection of the server, even where the numbers agree.
    EXPECT_FALSE(server.ExistSocket(clientConnection));
    EXPECT_EQ(server.GetAddressFamily(serverConnection), 2);
    EXPECT_EQ(server.GetPeerAddress(serverConnection), "127.0.0.1");
    EXPECT_EQ(server.GetLocalAddress(serverConnection), "127.0.0.1");
    EXPECT_EQ(client.GetPeerPort(clientConnection), port);
    EXPECT_EQ(client.GetPeerAddress(clientConnection), "127.0.0.1");
    EXPECT_GT(server.GetPeerPort(serverConnection), 0);
    // A handle of an earlier connection on the same number gets nothing.
    const TConnectionHandle earlier{serverSocket, serverConnection.Generation + 1000};
    EXPECT_FALSE(server.ExistSocket(earlier));
    EXPECT_EQ(server.GetPeerPort(earlier), -1);
    EXPECT_EQ(server.GetPeerAddress(earlier), "");
    EXPECT_EQ(server.GetLocalAddress(earlier), "");
    EXPECT_EQ(server.GetAddressFamily(earlier), 0);
    // A number the server never registered gives the same results.
    EXPECT_EQ(server.GetPeerPort(TConnectionHandle{12345, 1}), -1);
}

TEST(TSocketBaseTest, ConnectedSocketIsReadOnceAddedToTheWorker)
{
    TPeer listener = TPeer::ListenLoopback();
    TTestClient client;
    // With a time-out of 0 the connection is returned without the worker watching it yet; bytes
    // the peer sends in between wait in the kernel.
    const TConnectionHandle connection = client.Connect("127.0.0.1", uint16_t(listener.Port()), 0);
    ASSERT_TRUE(connection.IsValid());
    TPeer peer = listener.Accept();
    ASSERT_TRUE(peer.Send("early"));
    // Once the worker takes the socket, the bytes already waiting are delivered.
    client.AddWorkerSocket(connection);
    EXPECT_TRUE(client.Events.WaitForBytes(connection.Socket, "early"));
}

TEST(TSocketBaseTest, LargeWriteGoesOutInChunksWithOneOnSent)
{
    TServerWithPeer setup(128);
    ASSERT_GE(setup.Socket, 0);
    const std::string data = Pattern(1 << 20);
    // One megabyte passes in many pieces, yet only one sent hook carries the full size with the
    // user values 3 and 4.
    ASSERT_TRUE(setup.Server.Write(setup.Connection, data.data(), uint32_t(data.size()), false, 3, 4));
    const std::string received = setup.Peer.Read(data.size());
    // A plain comparison keeps a failure from printing a megabyte twice.
    EXPECT_TRUE(received == data);
    const std::string sent = "sent " + std::to_string(setup.Socket) + " " + std::to_string(data.size()) + " 3 4";
    ASSERT_TRUE(setup.Server.Events.WaitForEvent(sent));
    EXPECT_EQ(setup.Server.Events.Count(sent), 1u);
    EXPECT_EQ(setup.Server.Events.CountPrefix("failed"), 0u);
}

// Notes the longest piece handed to OnReceive.
class TLengthNotingServer : public TTestServer {
public:
    using TTestServer::TTestServer;
    ~TLengthNotingServer() override { JoinWorker(); }
    std::atomic<uint32_t> Longest{0};

protected:
    // Keeps the largest length seen before handing the piece on to the recording base.
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        if (length > Longest)
            Longest = length;
        TTestServer::OnReceive(connection, data, length);
    }
};

TEST(TSocketBaseTest, OneReadTakesAtMostRxSizeBytes)
{
    // A receive size of 128 and a send size of 1024.
    TLengthNotingServer server(128, 1024);
    ASSERT_GE(server.Listen(0), 0);
    TPeer peer = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    const std::string data = Pattern(5000);
    ASSERT_TRUE(peer.Send(data));
    EXPECT_TRUE(server.Events.WaitForBytes(sockets.front().Socket, data));
    // 5000 bytes take at least 40 reads at 128 each, so at least one read is full and the largest
    // is exactly 128.
    EXPECT_EQ(server.Longest.load(), 128u);
}

TEST(TSocketBaseTest, BuffersOfOneConnectionGoOutInQueueOrder)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        const std::string piece = "piece" + std::to_string(i) + ";";
        expected += piece;
        // The fourth argument numbers each piece, so the last sent hook is for "piece19;": 8
        // bytes, user value 19.
        ASSERT_TRUE(setup.Server.Write(setup.Connection, piece, false, i, 0));
    }
    EXPECT_EQ(setup.Peer.Read(expected.size()), expected);
    EXPECT_TRUE(setup.Server.Events.WaitForEvent("sent " + std::to_string(setup.Socket) + " 8 19 0"));
}

TEST(TSocketBaseTest, CloseAfterSendClosesTheConnection)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    // With close-after-send set, the connection is closed once "bye" has gone out, and it is
    // unregistered with a disconnect hook.
    ASSERT_TRUE(setup.Server.Write(setup.Connection, std::string("bye"), true, 0, 0));
    EXPECT_EQ(setup.Peer.Read(3), "bye");
    EXPECT_TRUE(setup.Peer.WaitClosed());
    EXPECT_TRUE(setup.Server.Events.WaitForEvent(Event("disconnect", setup.Socket)));
    EXPECT_FALSE(setup.Server.ExistSocket(setup.Connection));
}

TEST(TSocketBaseTest, PeerCloseGivesDisconnect)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    setup.Peer.Close();
    EXPECT_TRUE(setup.Server.Events.WaitForEvent(Event("disconnect", setup.Socket)));
    EXPECT_TRUE(setup.Server.Events.WaitFor([&] { return setup.Server.GetConnectionCount() == 0; }));
}

// A connection whose reading is held (flow control) still ends with its peer's close.
TEST(TSocketBaseTest, PeerCloseOfAHeldConnectionGivesDisconnect)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    // Holding reading stops the worker from taking data off this connection.
    setup.Server.HoldReading(setup.Connection, true);
    ASSERT_TRUE(setup.Peer.Send("unread"));
    setup.Peer.Close();
    EXPECT_TRUE(setup.Server.Events.WaitForEvent(Event("disconnect", setup.Socket)));
    EXPECT_TRUE(setup.Server.Events.WaitFor([&] { return setup.Server.GetConnectionCount() == 0; }));
    // The held data is never handed to the receive hook, not even at the close.
    EXPECT_EQ(setup.Server.Events.Bytes(setup.Socket), "");
}

TEST(TSocketBaseTest, PeerResetWhileSendingGivesTheHooksInOrder)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    const int socket = setup.Socket;
    // More than both socket buffers hold, so that the worker is still sending at the reset.
    const std::string big = Pattern(64u << 20);
    ASSERT_TRUE(setup.Server.Write(setup.Connection, big.data(), uint32_t(big.size()), false, 1, 0));
    ASSERT_TRUE(setup.Server.Write(setup.Connection, std::string("second"), false, 2, 0));
    ASSERT_TRUE(setup.Server.Write(setup.Connection, std::string("third"), false, 3, 0));
    // Data has arrived: the send has begun.
    ASSERT_TRUE(setup.Peer.WaitReadable(sockettest::DeadlineMs));
    setup.Peer.Reset();

    const std::string s = std::to_string(socket);
    // The buffer cut off mid-send is reported with "part", then comes the disconnect, then each
    // buffer still queued with its size and user values, in queue order.
    const std::vector<std::string> expected = {
        "failed " + s + " " + std::to_string(big.size()) + " part 1 0",
        "disconnect " + s,
        "failed " + s + " 6 0 2 0",
        "failed " + s + " 5 0 3 0",
    };
    ASSERT_TRUE(setup.Server.Events.WaitForEvent(expected.back()));
    std::vector<std::string> events;
    // Connect records are dropped so that only the sequence that follows the reset is compared.
    for (const std::string& e : setup.Server.Events.Events())
        if (e.rfind("connect", 0) != 0)
            events.push_back(e);
    EXPECT_EQ(events, expected);
}

TEST(TSocketBaseTest, SixtyFourthConnectionIsAcceptedAndClosed)
{
    TTestServer server;
    server.Listen(0);
    const int port = server.GetListenPort();
    std::vector<TPeer> peers;
    // Every slot the limit allows is filled, one connection at a time, each waited for until it is
    // registered.
    for (uint32_t i = 0; i < TSocketBase::MaxConnections; ++i) {
        peers.push_back(TPeer::ConnectTo(port));
        ASSERT_TRUE(peers.back().Valid());
        ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == i + 1; })) << i;
    }
    TPeer extra = TPeer::ConnectTo(port);
    ASSERT_TRUE(extra.Valid());
    // The next connection is accepted by the kernel but closed by the worker without a connect
    // hook; the registered ones keep being served.
    EXPECT_TRUE(extra.WaitClosed());
    EXPECT_EQ(server.GetConnectionCount(), 63u);
    EXPECT_EQ(server.Events.CountPrefix("connect"), 63u);
    // The registered connections are still served.
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    for (const TConnectionHandle& socket : sockets)
        ASSERT_TRUE(server.Write(socket, std::string("still")));
    EXPECT_EQ(peers.front().Read(5), "still");
    EXPECT_EQ(peers.back().Read(5), "still");
}

TEST(TSocketBaseTest, StopWorkerCallsOnStopAndNoDisconnectThenListenAgain)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    TPeer second = TPeer::ConnectTo(setup.Server.GetListenPort());
    ASSERT_TRUE(setup.Server.Events.WaitFor([&] { return setup.Server.GetConnectionCount() == 2; }));

    // Stopping closes both connections without a disconnect hook and calls OnStop once.
    setup.Server.StopWorker();
    EXPECT_EQ(setup.Server.Events.Count("stop"), 1u);
    EXPECT_EQ(setup.Server.Events.CountPrefix("disconnect"), 0u);
    // What the object keeps about them goes all the same.
    EXPECT_EQ(setup.Server.ClosedAtStop.Count(Event("closed", setup.Socket)), 1u);
    EXPECT_EQ(setup.Server.ClosedAtStop.CountPrefix("closed"), 2u);
    EXPECT_EQ(setup.Server.Events.CountPrefix("failed"), 0u);
    EXPECT_EQ(setup.Server.GetConnectionCount(), 0u);
    EXPECT_EQ(setup.Server.GetListenPort(), -1);
    EXPECT_TRUE(setup.Peer.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());

    // A later Listen starts a new worker that serves again.
    ASSERT_GE(setup.Server.Listen(0), 0);
    TPeer again = TPeer::ConnectTo(setup.Server.GetListenPort());
    ASSERT_TRUE(setup.Server.Events.WaitFor([&] { return setup.Server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    setup.Server.GetConnections(sockets);
    ASSERT_TRUE(setup.Server.Write(sockets.front(), std::string("new")));
    EXPECT_EQ(again.Read(3), "new");
}

// OnStop sets the worker's terminate flag before it lets the worker out of its hook, so
// that the worker ends without another pass.
class TStopOpensGateServer : public TTestServer {
public:
    ~TStopOpensGateServer() override { JoinWorker(); }

protected:
    void OnStop() override
    {
        // The recording base's OnStop runs first, so "stop" is recorded before the worker is
        // released.
        TTestServer::OnStop();
        if (Worker)
            Worker->Terminate(0);
        // Opening the gate lets the worker out of the receive hook where "BLOCK" holds it; without
        // this, StopWorker would wait on a worker that never leaves the hook.
        Gate.Open();
    }
};

TEST(TSocketBaseTest, StopWorkerDropsQueuedBuffersWithoutHooks)
{
    TStopOpensGateServer server;
    ASSERT_GE(server.Listen(0), 0);
    TPeer peer = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    // With the gate closed, the "BLOCK" data holds the worker inside its receive hook.
    server.Gate.Close();
    ASSERT_TRUE(peer.Send("BLOCK"));
    ASSERT_TRUE(server.Gate.WaitForWaiter());
    // Queued while the worker waits in its hook.
    ASSERT_TRUE(server.Write(sockets.front(), std::string("one"), false, 1, 0));
    ASSERT_TRUE(server.Write(sockets.front(), std::string("two"), true, 2, 0));

    server.StopWorker();
    // The two queued buffers are dropped at the stop without a sent or failed hook, and the
    // close-after-send of the second brings no disconnect hook.
    EXPECT_EQ(server.Events.Events(), (std::vector<std::string>{Event("connect", sockets.front().Socket), "stop"}));
    EXPECT_TRUE(peer.WaitClosed());
}

TEST(TSocketBaseTest, StopWorkerRightAfterListenEnds)
{
    // Repeated twenty times so that some stops come before the new worker has got going.
    for (int i = 0; i < 20; ++i) {
        TTestServer server;
        ASSERT_GE(server.Listen(0), 0);
        const auto start = std::chrono::steady_clock::now();
        server.StopWorker();
        // Its waits for the worker add up to 3.25 s; a loaded machine never takes ten times that.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(32500));
    }
}

TEST(TSocketBaseTest, RefusedConnectReportsConnectionRefusedAtOnce)
{
    // A port that nobody listens on: bound, then closed.
    int port = 0;
    {
        // The listener closes when the scope ends, which leaves a port with nobody listening.
        TPeer unused = TPeer::ListenLoopback();
        port = unused.Port();
    }
    TTestClient client;
    // Refused (10061), not timed out (10060).
    for (const uint32_t timeout : {5u, 0u}) {
        platform::WSASetLastError(0);
        EXPECT_FALSE(client.Connect("127.0.0.1", uint16_t(port), timeout).IsValid());
        EXPECT_EQ(platform::WSAGetLastError(), 10061) << "time-out " << timeout;
    }
    EXPECT_EQ(client.GetConnectionCount(), 0u);
}

TEST(TSocketBaseTest, ConnectToAFullBacklogTimesOut)
{
    // A listener that never accepts: once its queue is full, further handshakes get no answer.
    TPeer listener = TPeer::ListenLoopback(0);
    std::vector<TPeer> fillers;
    for (int i = 0; i < 2; ++i) {
        TPeer filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(listener.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(std::move(filler));
    }
    TTestClient client;
    const auto start = std::chrono::steady_clock::now();
    platform::WSASetLastError(0);
    // A time-out of 1 gives up after about a second with 10060; 900 ms leaves room for timer
    // slack.
    EXPECT_FALSE(client.Connect("127.0.0.1", uint16_t(listener.Port()), 1).IsValid());
    EXPECT_EQ(platform::WSAGetLastError(), 10060);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(TSocketBaseTest, ListenOnAPortInUseFailsWithoutWorker)
{
    TPeer holder = TPeer::ListenLoopback();
    TTestServer server;
    platform::WSASetLastError(0);
    // A busy port makes Listen return -1 with the address-in-use code, and no worker is started
    // for it.
    EXPECT_EQ(server.Listen(uint16_t(holder.Port())), -1);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAEADDRINUSE);
    EXPECT_EQ(server.GetListenPort(), -1);
    EXPECT_FALSE(HasThreadNamed("TSocketWorker " + std::to_string(holder.Port())));
    EXPECT_FALSE(server.Write(TConnectionHandle{5, 1}, "x", 1));
}

TEST(TSocketBaseTest, UnregisteredConnectOnlyReturnsTheSocket)
{
    TPeer listener = TPeer::ListenLoopback();
    TTestClient client;
    // The socket is handed back to the caller, and TPeer takes it over to close it.
    const int socket = client.ConnectUnregistered("127.0.0.1", uint16_t(listener.Port()), 5);
    ASSERT_GE(socket, 0);
    TPeer owned(socket);
    TPeer peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    // Not registered, no OnConnect, no worker.
    EXPECT_EQ(client.GetConnectionCount(), 0u);
    std::vector<TConnectionHandle> registered;
    client.GetConnections(registered);
    EXPECT_TRUE(registered.empty());
    EXPECT_TRUE(client.Events.Events().empty());
    EXPECT_FALSE(HasThreadNamed("TSocketWorker " + std::to_string(listener.Port())));
    ASSERT_TRUE(owned.Send("direct"));
    EXPECT_EQ(peer.Read(6), "direct");
}

// Notes the thread that runs OnReceive.
class TThreadNotingServer : public TTestServer {
public:
    ~TThreadNotingServer() override { JoinWorker(); }
    // Written on the worker thread, read by the test after the hook has run.
    std::atomic<uint32_t> ReceiveThread{0};

protected:
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        ReceiveThread = platform::GetCurrentThreadId();
        TTestServer::OnReceive(connection, data, length);
    }
};

// Returns the state of the thread with that id, or -1 when no such thread is listed.
int32_t ThreadState(uint32_t id)
{
    std::vector<TThreadInfo> threads;
    XThread::GetThreadInfos(threads, false);
    for (const TThreadInfo& info : threads)
        if (info.ThreadId == id)
            return info.State;
    return -1;
}

// Connects the peer and holds the server's worker in its receive hook until the gate opens.
void HoldWorkerInAHook(TThreadNotingServer& server, TPeer& peer)
{
    ASSERT_GE(server.Listen(0), 0);
    peer = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    server.Gate.Close();
    ASSERT_TRUE(peer.Send("BLOCK"));
    ASSERT_TRUE(server.Gate.WaitForWaiter());
}

TEST(TSocketBaseTest, WorkerThatDoesNotStopIsReportedOnStandardError)
{
    TThreadNotingServer server;
    TPeer peer;
    // The worker waits in a hook while StopWorker runs.
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInAHook(server, peer));

    testing::internal::CaptureStderr();
    // StopWorker gives up on the worker held in the hook and reports it in two lines; the
    // connection is closed and unregistered all the same.
    server.StopWorker();
    const std::string text = testing::internal::GetCapturedStderr();
    // The gate is opened only after the text is taken, so the report is made while the worker is
    // certainly still held.
    server.Gate.Open();
    EXPECT_EQ(text, "worker still busy, force shutdown\nworker shutdown failed\n");
    EXPECT_EQ(server.GetConnectionCount(), 0u);
    EXPECT_TRUE(peer.WaitClosed());
    // The worker left to itself ends once its hook returns.
    const uint32_t worker = server.ReceiveThread;
    // Nothing joins the worker after the forced stop, so its thread state is polled until it stops
    // running.
    EXPECT_TRUE(server.Events.WaitFor([&] { return ThreadState(worker) != XThread::STATE_RUNNING; }));
}

// Writes to the connection at the end of its receive hook and keeps the result (1 queued,
// 0 refused; -1 before).
class TLateWritingServer : public TThreadNotingServer {
public:
    ~TLateWritingServer() override { JoinWorker(); }
    std::atomic<int> WriteResult{-1};

protected:
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        TThreadNotingServer::OnReceive(connection, data, length);
        // By this point the base hook has waited at the gate, so the write comes after StopWorker
        // has given up; the result is kept for the test to read.
        WriteResult = Write(connection, "late", 4) ? 1 : 0;
    }
};

// A hook of a worker that did not stop in time writes once it goes on: the write is refused
// and the worker ends normally instead of by an exception.
TEST(TSocketBaseTest, WriteFromAHookAfterTheForcedStopIsRefused)
{
    TLateWritingServer server;
    TPeer peer;
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInAHook(server, peer));
    TStderrWatch errors;
    server.StopWorker();
    // The report is waited for because it is written before StopWorker returns control to the
    // hook.
    ASSERT_TRUE(errors.WaitForText("worker shutdown failed"));
    server.Gate.Open();
    const uint32_t worker = server.ReceiveThread;
    ASSERT_TRUE(server.Events.WaitFor([&] { return ThreadState(worker) != XThread::STATE_RUNNING; }));
    EXPECT_EQ(server.WriteResult, 0);
    // Text captured after the gate opens must not hold the abnormal-end report that a failed write
    // could bring.
    EXPECT_EQ(errors.Text().find("abnormal termination"), std::string::npos) << errors.Text();
}

// The inode of the open descriptor; 0 once it is closed.
ino_t OpenInode(int socket)
{
    struct stat status {};
    return ::fstat(socket, &status) == 0 ? status.st_ino : 0;
}

// The listeners of a worker that did not stop in time stay open, shut down, until it ends:
// closed at once, their numbers could go to new sockets while it still selects on them.
TEST(TSocketBaseTest, ListenersOfAWorkerThatDidNotStopAreClosedWhenItEnds)
{
    TThreadNotingServer server;
    TPeer peer;
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInAHook(server, peer));
    std::vector<std::pair<int, ino_t>> listeners;
    {
        scope_lock lock(server.ListenerLock);
        for (const TSocketListener& listener : *server.Listeners)
            listeners.emplace_back(listener.Socket, OpenInode(listener.Socket));
    }
    // Two listeners are expected: the served port's and the worker's wake-up listener.
    ASSERT_EQ(listeners.size(), 2u) << "the port's and the wake-up listener";
    {
        TStderrWatch errors;
        server.StopWorker();
        ASSERT_TRUE(errors.WaitForText("worker shutdown failed"));
    }
    for (const auto& [socket, inode] : listeners)
        EXPECT_EQ(OpenInode(socket), inode) << socket << " closed while the worker may still select on it";
    server.Gate.Open();
    const uint32_t worker = server.ReceiveThread;
    ASSERT_TRUE(server.Events.WaitFor([&] { return ThreadState(worker) != XThread::STATE_RUNNING; }));
    for (const auto& [socket, inode] : listeners)
        EXPECT_NE(OpenInode(socket), inode) << socket << " still open after the worker ended";
}

// Sets a flag when it goes, and notes then whether the hook had returned.
class TGoneNote {
public:
    TGoneNote(const std::atomic<bool>& hookLeft, std::atomic<bool>& gone, std::atomic<bool>& hookLeftBefore)
        : HookLeft(hookLeft), Gone(gone), HookLeftBefore(hookLeftBefore)
    {
    }
    // HookLeftBefore is taken before Gone is set, so that Gone being true implies HookLeftBefore
    // already holds its final value.
    ~TGoneNote()
    {
        HookLeftBefore = HookLeft.load();
        Gone = true;
    }

private:
    const std::atomic<bool>& HookLeft;
    std::atomic<bool>& Gone;
    std::atomic<bool>& HookLeftBefore;
};

// Waits in its receive hook at a gate of the test while it is closed.
class TJoiningServer : public TTestServer {
public:
    // Note takes a reference to HookLeft, which is declared earlier and so built first.
    TJoiningServer(sockettest::TGate& gate, std::atomic<bool>& gone, std::atomic<bool>& hookLeftBefore)
        : OuterGate(gate), Note(HookLeft, gone, hookLeftBefore)
    {
    }
    ~TJoiningServer() override { JoinWorker(); }

protected:
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        // Blocks while the test's gate is closed, with the worker inside this hook.
        OuterGate.Pass();
        TTestServer::OnReceive(connection, data, length);
        // Set only after the base hook returns; TGoneNote reads it as it goes.
        HookLeft = true;
    }

private:
    sockettest::TGate& OuterGate;
    std::atomic<bool> HookLeft{false};
    // Declared last, it is the first member destroyed, right after the destructor body's
    // JoinWorker returns.
    TGoneNote Note;
};

TEST(TSocketBaseTest, DestructorWaitsForAWorkerThatDidNotStopInTime)
{
    sockettest::TGate gate;
    std::atomic<bool> gone{false};
    std::atomic<bool> hookLeftBefore{false};
    auto server = std::make_unique<TJoiningServer>(gate, gone, hookLeftBefore);
    ASSERT_GE(server->Listen(0), 0);
    TPeer peer = TPeer::ConnectTo(server->GetListenPort());
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->GetConnectionCount() == 1; }));
    gate.Close();
    ASSERT_TRUE(peer.Send("held"));
    ASSERT_TRUE(gate.WaitForWaiter());
    {
        TStderrWatch errors;
        // The destruction runs on its own thread, because it must stay blocked while the test
        // checks on it.
        std::thread destroyer([&] { server.reset(); });
        EXPECT_TRUE(errors.WaitForText("worker shutdown failed"));
        // For a full second, with the gate closed, the members must not go, since the destructor
        // waits for the worker.
        EXPECT_FALSE(WaitFor([&] { return gone.load(); }, 1000))
            << "its members went while its worker was in a hook";
        gate.Open();
        // With the gate open, the hook returns, the worker ends and the destructor completes.
        destroyer.join();
    }
    EXPECT_TRUE(gone);
    // The hook had returned before the members went.
    EXPECT_TRUE(hookLeftBefore);
}

// Its disconnect hook takes a lock of the test, as the hooks of the program take its locks.
class TLockingHookServer : public TTestServer {
public:
    explicit TLockingHookServer(std::mutex& lock) : HookLock(lock) {}
    ~TLockingHookServer() override { JoinWorker(); }

    std::atomic<bool> HookWaiting{false};

protected:
    void OnDisconnect(const TConnectionHandle& connection) override
    {
        // Set before the lock is taken, so the test knows the hook is about to wait on it.
        HookWaiting = true;
        const std::lock_guard<std::mutex> hold(HookLock);
        TTestServer::OnDisconnect(connection);
    }

private:
    std::mutex& HookLock;
};

// A thread that holds a lock of the program writes while the worker's disconnect hook waits
// for that lock: the write must not wait for the hook.
TEST(TSocketBaseTest, WriteDoesNotWaitForAHookThatWaitsForTheWritersLock)
{
    std::mutex programLock;
    TLockingHookServer server(programLock);
    ASSERT_GE(server.Listen(0), 0);
    TPeer staying = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    const TConnectionHandle stayingSocket = sockets.at(0);
    TPeer leaving = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 2; }));

    // The test thread holds the lock the disconnect hook needs, so the hook started by the close
    // below stays blocked.
    std::unique_lock<std::mutex> held(programLock);
    leaving.Close();
    ASSERT_TRUE(WaitFor([&] { return server.HookWaiting.load(); }));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        server.Write(stayingSocket, std::string("after"));
        written = true;
    });
    const bool writtenWhileHookWaits = WaitFor([&] { return written.load(); });
    // Unlocked before the join, so a write that did wait for the hook is still released and the
    // test fails instead of hanging.
    held.unlock();
    writer.join();
    EXPECT_TRUE(writtenWhileHookWaits) << "the write waited for the hook";
    EXPECT_EQ(staying.Read(5), "after");
}

TEST(TSocketBaseTest, ConnectToAnUnknownHostFails)
{
    TTestClient client;
    // A name that cannot resolve gives the host-not-found code.
    EXPECT_FALSE(client.Connect("bad host!", 80, 1).IsValid());
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAHOST_NOT_FOUND);
}

TEST(TSocketBaseTest, StaleWriteNeverReachesALaterConnectionOnTheSameDescriptor)
{
    TPeer listener = TPeer::ListenLoopback();
    TTestClient client;
    // A second connection whose data holds the worker at the gate.
    const TConnectionHandle old = client.Connect("127.0.0.1", uint16_t(listener.Port()), 0);
    TPeer oldPeer = listener.Accept();
    client.AddWorkerSocket(old);
    ASSERT_TRUE(client.Write(old, std::string("warm"), false, 0, 0));
    ASSERT_EQ(oldPeer.Read(4), "warm");
    // The peer goes away: the worker unregisters and closes the descriptor.
    ::shutdown(oldPeer.Get(), SHUT_RDWR);
    ASSERT_TRUE(client.Events.WaitForEvent(Event("disconnect", old.Socket)));
    // An F_GETFD of -1 shows the number is really closed, so the next socket can take it.
    ASSERT_TRUE(
        client.Events.WaitFor([&] { return !client.ExistSocket(old) && ::fcntl(old.Socket, F_GETFD) == -1; }));
    // A write for the gone connection is refused.
    EXPECT_FALSE(client.Write(old, std::string("later"), false, 68, 0));
    // A new connection gets the same descriptor number.
    const TConnectionHandle reused = client.Connect("127.0.0.1", uint16_t(listener.Port()), 0);
    TPeer newPeer = listener.Accept();
    // The descriptor number has to be reused for the stale handle to be a real risk.
    ASSERT_EQ(reused.Socket, old.Socket) << "descriptor not reused; the case cannot be shown";
    // The two handles differ by generation alone.
    EXPECT_NE(reused, old);
    // The stale handle is still refused now that its number belongs to a live connection.
    EXPECT_FALSE(client.Write(old, std::string("later"), false, 69, 0));

    ASSERT_TRUE(client.Write(reused, std::string("fresh"), false, 67, 0));
    // The new connection's first bytes are its own.
    EXPECT_EQ(newPeer.Read(5), "fresh");
    EXPECT_TRUE(client.Events.WaitForEvent("sent " + std::to_string(reused.Socket) + " 5 67 0"));
}

TEST(TSocketBaseTest, CloseOfAGoneConnectionLeavesTheDescriptorThatTookItsNumber)
{
    TPeer listener = TPeer::ListenLoopback();
    TTestClient client;
    const TConnectionHandle connection = client.Connect("127.0.0.1", uint16_t(listener.Port()), 0);
    ASSERT_TRUE(connection.IsValid());
    const int old = connection.Socket;
    TPeer oldPeer = listener.Accept();
    client.AddWorkerSocket(connection);
    // The peer goes away; the worker unregisters and closes the descriptor.
    ::shutdown(oldPeer.Get(), SHUT_RDWR);
    ASSERT_TRUE(client.Events.WaitForEvent(Event("disconnect", old)));
    ASSERT_TRUE(
        client.Events.WaitFor([&] { return !client.ExistSocket(connection) && ::fcntl(old, F_GETFD) == -1; }));
    // Another part of the process (a database file, another listener's connection) gets the
    // number next.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Whichever end of the pair took the old number becomes the one watched.
    const int other = pair[0] == old ? pair[0] : pair[1];
    ASSERT_EQ(other, old) << "descriptor not reused; the case cannot be shown";
    const int otherEnd = other == pair[0] ? pair[1] : pair[0];

    // A close that names the gone connection, and the operator's close by that number.
    client.CloseConnection(connection);
    // The number is not registered, so a close by number refuses it.
    EXPECT_FALSE(client.CloseByNumber(old));

    EXPECT_NE(::fcntl(other, F_GETFD), -1) << "the descriptor that took the number was closed";
    // A byte sent from the other end still arrives, so the descriptor was neither closed nor shut
    // down.
    EXPECT_EQ(::send(otherEnd, "x", 1, MSG_NOSIGNAL), 1) << "the descriptor that took the number was shut down";
    char byte = 0;
    EXPECT_EQ(::recv(other, &byte, 1, MSG_DONTWAIT), 1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(TSocketBaseTest, CloseByNumberOfARegisteredConnectionUnregistersIt)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    // A registered number is closed and then unregistered by the worker with a disconnect hook.
    EXPECT_TRUE(setup.Server.CloseByNumber(setup.Socket));
    EXPECT_TRUE(setup.Peer.WaitClosed());
    EXPECT_TRUE(setup.Server.Events.WaitForEvent(Event("disconnect", setup.Socket)));
    EXPECT_TRUE(setup.Server.Events.WaitFor([&] { return !setup.Server.ExistSocket(setup.Connection); }));
}

TEST(TSocketBaseTest, DescriptorClosedBehindTheWorkersBackIsUnregisteredByTheCheck)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    TPeer second = TPeer::ConnectTo(setup.Server.GetListenPort());
    ASSERT_TRUE(setup.Server.Events.WaitFor([&] { return setup.Server.GetConnectionCount() == 2; }));
    std::vector<TConnectionHandle> sockets;
    setup.Server.GetConnections(sockets);
    // Picks whichever registered connection is not the one whose descriptor is closed below.
    const TConnectionHandle other = sockets.front() == setup.Connection ? sockets.back() : sockets.front();
    // The wake-up connection is made first, so that it does not take the number closed below.
    ASSERT_TRUE(EnsureWakeConnection(setup.Server, other, second));

    // select on the closed descriptor fails with 10038; the check unregisters it.
    ::close(setup.Socket);
    // The write wakes the worker, so it selects again and meets the closed descriptor.
    ASSERT_TRUE(setup.Server.Write(other, std::string("wake")));
    EXPECT_TRUE(setup.Server.Events.WaitForEvent(Event("disconnect", setup.Socket)));
    EXPECT_EQ(second.Read(4), "wake");
    EXPECT_TRUE(setup.Server.ExistSocket(other));
    // No log record is made, since the closed descriptor is dealt with without a reported failure.
    EXPECT_EQ(setup.Server.Events.CountPrefix("log"), 0u);
}

TEST(TSocketBaseTest, SecondListenerIsNotServedByARunningWorker)
{
    TTestServer server;
    server.Listen(0);
    const int first = server.GetListenPort();
    // The worker runs its loop once it has served a connection.
    TPeer served = TPeer::ConnectTo(first);
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }));

    // A second Listen while the worker runs adds a listener, but the worker does not watch it.
    ASSERT_GE(server.Listen(0), 0);
    int secondPort = -1;
    {
        scope_lock lock(server.ListenerLock);
        for (const TSocketListener& listener : *server.Listeners)
            if (listener.Real && listener.Port != first)
                secondPort = listener.Port;
    }
    ASSERT_GT(secondPort, 0);
    // The reported port stays that of the first listener.
    EXPECT_EQ(server.GetListenPort(), first);
    TPeer unserved = TPeer::ConnectTo(secondPort);
    ASSERT_TRUE(unserved.Valid());
    TPeer servedToo = TPeer::ConnectTo(first);
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 2; }));
    EXPECT_EQ(server.Events.CountPrefix("connect"), 2u);
    // The unserved connection waits in the second listener's queue.
    EXPECT_FALSE(unserved.WaitReadable(0));
}

TEST(TSocketBaseTest, SocketOptions)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    EXPECT_FALSE(setup.Server.SetKeepAlive(TConnectionHandle{}, 60));
    // Keep-alive is switched on with a 60 s idle time, which is stored as given.
    ASSERT_TRUE(setup.Server.SetKeepAlive(setup.Connection, 60));
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(setup.Socket, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length);
    EXPECT_EQ(value, 60);
    ASSERT_TRUE(setup.Server.SetKeepAlive(setup.Connection, 10));
    getsockopt(setup.Socket, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length);
    // 10 s is stored as 30.
    EXPECT_EQ(value, 30);
    getsockopt(setup.Socket, SOL_SOCKET, SO_KEEPALIVE, &value, &length);
    EXPECT_EQ(value, 1);

    ASSERT_TRUE(setup.Server.SetLinger(setup.Connection, 5));
    linger current{};
    length = sizeof(current);
    getsockopt(setup.Socket, SOL_SOCKET, SO_LINGER, &current, &length);
    EXPECT_EQ(current.l_onoff, 1);
    EXPECT_EQ(current.l_linger, 5);
    EXPECT_FALSE(setup.Server.SetLinger(TConnectionHandle{}, 5));
    // Nor for a connection that has gone.
    const TConnectionHandle gone = setup.Connection;
    setup.Server.CloseConnection(gone);
    ASSERT_TRUE(setup.Server.Events.WaitFor([&] { return !setup.Server.ExistSocket(gone); }));
    EXPECT_FALSE(setup.Server.SetLinger(gone, 5));
    EXPECT_FALSE(setup.Server.SetKeepAlive(gone, 60));
}

TEST(TSocketBaseTest, HandOverMovesAConnectionToAnotherObject)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    TTestServer target;
    // Handing a connection to its own object reports success and moves nothing, so it can still be
    // handed over below.
    EXPECT_TRUE(setup.Server.HandOver(setup.Connection, &setup.Server));
    EXPECT_FALSE(setup.Server.HandOver(TConnectionHandle{}, &target));
    EXPECT_FALSE(setup.Server.HandOver(setup.Connection, nullptr));
    // A handle of another connection on that number moves nothing.
    EXPECT_FALSE(setup.Server.HandOver(TConnectionHandle{setup.Socket, setup.Connection.Generation + 1}, &target));
    ASSERT_TRUE(setup.Server.HandOver(setup.Connection, &target));
    EXPECT_FALSE(setup.Server.ExistSocket(setup.Connection));
    std::vector<TConnectionHandle> moved;
    target.GetConnections(moved);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.front().Socket, setup.Socket);
    // The target gets only a takeover hook, not a connect hook.
    EXPECT_EQ(target.Events.Events(), std::vector<std::string>{Event("takeover", setup.Socket)});
    // The target never listened; the connection it took over is served by a worker of its own.
    EXPECT_TRUE(HasThreadNamed("TSocketWorker passiv"));
    ASSERT_TRUE(target.Write(moved.front(), std::string("moved")));
    EXPECT_EQ(setup.Peer.Read(5), "moved");
    // The source lets the connection go without a disconnect hook.
    EXPECT_EQ(setup.Server.Events.CountPrefix("disconnect"), 0u);
}

// A target that serves connections of its own keeps them: the connection moved joins them.
TEST(TSocketBaseTest, HandOverLeavesTheTargetsOwnConnectionsOpen)
{
    TServerWithPeer source;
    TServerWithPeer target;
    ASSERT_GE(source.Socket, 0);
    ASSERT_GE(target.Socket, 0);
    ASSERT_TRUE(source.Server.HandOver(source.Connection, &target.Server));
    std::vector<TConnectionHandle> held;
    target.Server.GetConnections(held);
    // The target's own connection and the moved one are both registered.
    ASSERT_EQ(held.size(), 2u);
    ASSERT_TRUE(target.Server.Write(target.Connection, std::string("own")));
    EXPECT_EQ(target.Peer.Read(3), "own");
    // The moved connection is the one whose descriptor came from the source.
    const TConnectionHandle moved = held.front().Socket == source.Socket ? held.front() : held.back();
    ASSERT_TRUE(target.Server.Write(moved, std::string("moved")));
    EXPECT_EQ(source.Peer.Read(5), "moved");
}

TEST(TSocketBaseTest, WriteReturnsFalseOnceTheWorkerHasFailed)
{
    TServerWithPeer setup;
    ASSERT_GE(setup.Socket, 0);
    // Makes sure the wake-up connection exists before descriptors run short.
    ASSERT_TRUE(EnsureWakeConnection(setup.Server, setup.Connection, setup.Peer));

    // With a descriptor limit below the size of its set, select fails with 10022: fatal.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // A limit of two open files is below the highest descriptor in the worker's set, so select
    // fails with an invalid-argument error.
    tight.rlim_cur = 2;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool queued = setup.Server.Write(setup.Connection, std::string("two"));
    const bool logged = setup.Server.Events.WaitForEvent("log 22 socket worker failed, error: 10022");
    // The limit is restored right after waiting for the log, before any assertion can return and
    // leave the process short of descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(queued);
    ASSERT_TRUE(logged) << ::testing::PrintToString(setup.Server.Events.Events());
    // Once the worker has failed, writes are refused.
    EXPECT_FALSE(setup.Server.Write(setup.Connection, std::string("three")));
    // No new worker until StopWorker removed the failed one.
    EXPECT_GE(setup.Server.Listen(0), 0);
    // Listen succeeds, yet no new worker takes the connection, so the write is still refused.
    EXPECT_FALSE(setup.Server.Write(setup.Connection, std::string("four")));
}

// Every derived test server is destroyed while its worker runs with a peer connected; the
// recording base fails the test when the derived destructor left the worker running.
template <typename TServer>
class TDerivedServerTest : public testing::Test {};
using TDerivedServers = testing::Types<TLengthNotingServer, TStopOpensGateServer, TThreadNotingServer>;
TYPED_TEST_SUITE(TDerivedServerTest, TDerivedServers);

TYPED_TEST(TDerivedServerTest, OwnDestructorStopsTheWorker)
{
    TPeer peer;
    {
        // The server is destroyed at the end of this scope while its worker runs with a peer
        // connected.
        TypeParam server;
        ASSERT_GE(server.Listen(0), 0);
        peer = TPeer::ConnectTo(server.GetListenPort());
        // The connect hook is awaited, so that the connection is known to be registered before its
        // handle is read.
        ASSERT_TRUE(server.Events.WaitFor([&] { return server.Events.CountPrefix("connect") == 1; }));
        std::vector<TConnectionHandle> sockets;
        server.GetConnections(sockets);
        ASSERT_TRUE(peer.Send("data"));
        ASSERT_TRUE(server.Events.WaitForBytes(sockets.front().Socket, "data"));
    }
    // The peer sees the close made by the destructor's stop of the worker.
    EXPECT_TRUE(peer.WaitClosed());
}

} // namespace
