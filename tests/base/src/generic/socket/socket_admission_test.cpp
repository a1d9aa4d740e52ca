// Admission of accepted connections: the per-address cap, refusals logged once per burst and
// the time-out of connections that never complete their log-in or request.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/socket_select.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "socket_test_support.h"

namespace {

using sockettest::TPeer;
using sockettest::TTestServer;

// The time scale for a scope; 1 again at its end.
struct TAdmissionTimeScale {
    explicit TAdmissionTimeScale(double factor) { platform::SetTimeScale(factor); }
    ~TAdmissionTimeScale() { platform::SetTimeScale(0); }
};

// A server with admission on, listening on a free port.
std::unique_ptr<TTestServer> AdmittingServer(uint32_t pendingMs)
{
    auto server = std::make_unique<TTestServer>();
    server->SetAdmission(pendingMs);
    server->Listen(0);
    return server;
}

// Connects count peers from source and waits until the server registered total connections.
void ConnectCrowd(TTestServer& server, std::vector<TPeer>& peers, const char* source, size_t count, uint32_t total)
{
    for (size_t i = 0; i < count; ++i) {
        peers.push_back(TPeer::ConnectFrom(source, server.GetListenPort()));
        ASSERT_TRUE(peers.back().Valid()) << source << " " << i;
    }
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == total; }))
        << server.GetConnectionCount();
}

TEST(SocketAdmissionTest, OneAddressGetsItsCapAndOthersAreStillServed)
{
    auto server = AdmittingServer(0);
    const uint32_t cap = TSocketBase::MaxConnectionsPerAddress;
    ASSERT_LT(cap, TSocketBase::MaxConnections);
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.1", cap, cap);

    std::vector<TPeer> refused;
    for (int i = 0; i < 5; ++i)
        refused.push_back(TPeer::ConnectFrom("127.0.0.1", server->GetListenPort()));
    for (const TPeer& peer : refused)
        EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(server->GetConnectionCount(), cap);
    EXPECT_EQ(server->Events.CountPrefix("connect "), size_t(cap)) << "refused ones are never registered";
    // The 127.0.0.2 peers below are served by the worker after the refusals and their line.
    std::vector<TPeer> others;
    ConnectCrowd(*server, others, "127.0.0.2", 2, cap + 2);
    EXPECT_EQ(server->Events.CountPrefix("log "), 1u) << "one line for the burst";
    EXPECT_EQ(server->Events.Count("log 23 refused connection from 127.0.0.1: " + std::to_string(cap) +
                                   " connections of that address open (further refusals of this burst are not logged)"),
              1u);
    std::vector<int> sockets;
    server->GetSockets(sockets);
    for (const int socket : sockets) {
        if (server->GetPeerAddress(socket) == "127.0.0.2") {
            ASSERT_TRUE(server->Write(socket, std::string("hello")));
        }
    }
    EXPECT_EQ(others.front().Read(5), "hello");
    EXPECT_EQ(others.back().Read(5), "hello");

    // A place that comes free is taken again.
    crowd.pop_back();
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->GetConnectionCount() == cap + 1; }));
    ConnectCrowd(*server, crowd, "127.0.0.1", 1, cap + 2);
}

TEST(SocketAdmissionTest, RefusalAfterAQuietTimeStartsANewBurst)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.1", TSocketBase::MaxConnectionsPerAddress,
                 TSocketBase::MaxConnectionsPerAddress);
    TPeer first = TPeer::ConnectFrom("127.0.0.1", server->GetListenPort());
    ASSERT_TRUE(first.WaitClosed());
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 23 ") == 1; }));
    {
        // The quiet time shrinks to a moment; the next refusal comes after it.
        const TAdmissionTimeScale quick(0.0001);
        const uint64_t refusedAt = platform::GetTickCount64();
        ASSERT_TRUE(server->Events.WaitFor([&] { return platform::GetTickCount64() > refusedAt + 20; }));
        TPeer later = TPeer::ConnectFrom("127.0.0.1", server->GetListenPort());
        ASSERT_TRUE(later.WaitClosed());
        // The line is written after the close: waited for while the quiet time is short.
        EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 23 ") == 2; }))
            << ::testing::PrintToString(server->Events.Events());
    }
}

TEST(SocketAdmissionTest, ConnectionNotEstablishedInTimeIsClosed)
{
    // One minute: three seconds for the first connection, which is marked established at
    // once, and less than a second for the later ones.
    const uint32_t minute = 60000;
    auto server = AdmittingServer(minute);
    std::vector<TPeer> kept;
    std::vector<TPeer> idle;
    uint64_t keptDeadline = 0;
    int keptSocket = -1;
    {
        const TAdmissionTimeScale slower(0.05);
        keptDeadline = platform::GetTickCount64() + platform::ScaledMs(minute);
        ConnectCrowd(*server, kept, "127.0.0.1", 1, 1);
        std::vector<int> sockets;
        server->GetSockets(sockets);
        keptSocket = sockets.front();
        server->MarkEstablished(keptSocket);
    }
    {
        const TAdmissionTimeScale quick(0.01);
        ConnectCrowd(*server, idle, "127.0.0.1", 2, 3);
        for (const TPeer& peer : idle)
            EXPECT_TRUE(peer.WaitClosed());
    }
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->GetConnectionCount() == 1; }));
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 24 closed ") >= 1; }));
    // Past the deadline the first connection had before it was marked.
    ASSERT_TRUE(server->Events.WaitFor([&] { return platform::GetTickCount64() > keptDeadline + 500; }));
    EXPECT_TRUE(server->ExistSocket(keptSocket));
    EXPECT_EQ(server->Events.CountPrefix("disconnect "), 2u);
    ASSERT_TRUE(server->Write(keptSocket, std::string("still")));
    EXPECT_EQ(kept.front().Read(5), "still");
}

// The registered connection of the peer address given; -1 when there is none.
int SocketOf(const TTestServer& server, const std::string& address)
{
    std::vector<int> sockets;
    server.GetSockets(sockets);
    for (const int socket : sockets)
        if (server.GetPeerAddress(socket) == address)
            return socket;
    return -1;
}

TEST(SocketAdmissionTest, FullServerClosesItsOldestConnectionWithoutLogInForANewOne)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> kept;
    ConnectCrowd(*server, kept, "127.0.0.2", 1, 1);
    const int keptSocket = SocketOf(*server, "127.0.0.2");
    server->MarkEstablished(keptSocket);
    // As many as the worker reads at once: two listeners and the wake-up socket take the
    // other places of its set.
    const uint32_t readable = platform::TSocketSet::Capacity - 3;
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.3", 30, 31);
    ConnectCrowd(*server, crowd, "127.0.0.4", readable - 31, readable);

    // Each newcomer takes the place of the oldest connection without log-in and is read.
    std::vector<TPeer> newcomers;
    for (const char* source : {"127.0.0.5", "127.0.0.6"}) {
        newcomers.push_back(TPeer::ConnectFrom(source, server->GetListenPort()));
        ASSERT_TRUE(newcomers.back().Valid());
        EXPECT_TRUE(crowd[newcomers.size() - 1].WaitClosed()) << source;
        int socket = -1;
        ASSERT_TRUE(server->Events.WaitFor([&] { return (socket = SocketOf(*server, source)) != -1; }));
        ASSERT_TRUE(newcomers.back().Send("hello"));
        EXPECT_TRUE(server->Events.WaitForBytes(socket, "hello")) << source;
    }
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->GetConnectionCount() == readable; }));
    EXPECT_NE(SocketOf(*server, "127.0.0.5"), -1) << "the newer connections stay";
    EXPECT_TRUE(server->ExistSocket(keptSocket)) << "a connection that logged in stays";
    EXPECT_EQ(server->Events.CountPrefix("log 25 "), 1u);
    EXPECT_EQ(server->Events.Count("log 25 closed the connection heard from least recently without log-in or "
                                   "request (client: 127.0.0.3) to make room for one from 127.0.0.5 (further "
                                   "closings of this burst are not logged)"),
              1u)
        << "one line for the burst: " << ::testing::PrintToString(server->Events.Events());
}

// As many connections as the worker reads at once, from two addresses (each below its cap).
void FillReadSet(TTestServer& server, std::vector<TPeer>& crowd, uint32_t already)
{
    const uint32_t readable = platform::TSocketSet::Capacity - 3;
    ConnectCrowd(server, crowd, "127.0.0.3", 30, already + 30);
    ConnectCrowd(server, crowd, "127.0.0.4", readable - already - 30, readable);
}

TEST(SocketAdmissionTest, FullServerKeepsAConnectionThatIsSendingAndClosesASilentOne)
{
    auto server = AdmittingServer(0);
    // The first connection, and so the oldest: it is sending its log-in.
    std::vector<TPeer> sending;
    ConnectCrowd(*server, sending, "127.0.0.2", 1, 1);
    const int sendingSocket = SocketOf(*server, "127.0.0.2");
    ASSERT_TRUE(sending.front().Send("user"));
    ASSERT_TRUE(server->Events.WaitForBytes(sendingSocket, "user"));
    std::vector<TPeer> crowd;
    FillReadSet(*server, crowd, 1);

    TPeer newcomer = TPeer::ConnectFrom("127.0.0.5", server->GetListenPort());
    ASSERT_TRUE(newcomer.Valid());
    EXPECT_TRUE(crowd.front().WaitClosed()) << "the silent connection accepted first goes";
    ASSERT_TRUE(server->Events.WaitFor([&] { return SocketOf(*server, "127.0.0.5") != -1; }));
    EXPECT_TRUE(server->ExistSocket(sendingSocket));
    ASSERT_TRUE(sending.front().Send("name"));
    EXPECT_TRUE(server->Events.WaitForBytes(sendingSocket, "username"));
}

TEST(SocketAdmissionTest, ConnectionThatCannotBeReadIsRefused)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> crowd;
    FillReadSet(*server, crowd, 0);
    // Logged in: none of them may be closed to make room.
    std::vector<int> sockets;
    server->GetSockets(sockets);
    for (const int socket : sockets)
        server->MarkEstablished(socket);
    ASSERT_LT(server->GetConnectionCount(), TSocketBase::MaxConnections) << "the table still has places";

    TPeer late = TPeer::ConnectFrom("127.0.0.5", server->GetListenPort());
    ASSERT_TRUE(late.Valid());
    EXPECT_TRUE(late.WaitClosed());
    EXPECT_TRUE(server->Events.WaitFor([&] {
        return server->Events.Count("log 23 refused connection from 127.0.0.5: " +
                                    std::to_string(sockets.size()) +
                                    " connections open, no room to read another (further refusals of this burst "
                                    "are not logged)") == 1;
    })) << ::testing::PrintToString(server->Events.Events());
    EXPECT_EQ(server->GetConnectionCount(), sockets.size());
    EXPECT_EQ(server->Events.CountPrefix("disconnect "), 0u);
}

TEST(SocketAdmissionTest, KeptAddressAtItsCapMakesRoomAmongItsOwnConnections)
{
    auto server = AdmittingServer(0);
    server->SetKeptAddresses({"127.0.0.1", "not an address"});
    const uint32_t cap = TSocketBase::MaxConnectionsPerAddress;
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.1", cap, cap);

    TPeer call = TPeer::ConnectFrom("127.0.0.1", server->GetListenPort());
    ASSERT_TRUE(call.Valid());
    EXPECT_TRUE(crowd.front().WaitClosed());
    ASSERT_TRUE(call.Send("POST"));
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 25 ") == 1; }));
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->GetConnectionCount() == cap; }));
    EXPECT_EQ(server->Events.CountPrefix("log 23 "), 0u) << "not refused";
}

// A connection from source, registered and established; its socket.
int EstablishedPeer(TTestServer& server, std::vector<TPeer>& peers, const char* source)
{
    ConnectCrowd(server, peers, source, 1, server.GetConnectionCount() + 1);
    const int socket = SocketOf(server, source);
    server.MarkEstablished(socket);
    return socket;
}

// Sends text from the peer and waits until the server read it and the tick moved on, so
// that the next peer heard is heard later.
void HearFrom(TTestServer& server, const TPeer& peer, int socket, const std::string& text)
{
    ASSERT_TRUE(peer.Send(text));
    ASSERT_TRUE(server.Events.WaitForBytes(socket, text));
    const uint64_t heard = platform::GetTickCount64();
    ASSERT_TRUE(server.Events.WaitFor([&] { return platform::GetTickCount64() > heard + 1; }));
}

TEST(SocketAdmissionTest, FullServerClosesAnIdleConnectionOnlyWhenNoneWithoutRequestIsLeft)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> peers;
    // Established and not idle (as an upgraded connection): accepted first, never heard.
    const int busy = EstablishedPeer(*server, peers, "127.0.0.2");
    const int later = EstablishedPeer(*server, peers, "127.0.0.5");
    const int earlier = EstablishedPeer(*server, peers, "127.0.0.6");
    // Idle, then the first bytes of its next request came.
    const int begun = EstablishedPeer(*server, peers, "127.0.0.7");
    for (const int socket : {later, earlier, begun})
        server->MarkIdle(socket);
    HearFrom(*server, peers[2], earlier, "e");
    HearFrom(*server, peers[1], later, "l");
    HearFrom(*server, peers[3], begun, "b");
    server->MarkRequestBegun(begun);
    server->MarkRequestBegun(busy);
    // Silent and without request; the rest of the read set established.
    ConnectCrowd(*server, peers, "127.0.0.12", 1, 5);
    std::vector<TPeer> crowd;
    FillReadSet(*server, crowd, 5);
    std::vector<int> sockets;
    server->GetSockets(sockets);
    for (const int socket : sockets)
        if (server->GetPeerAddress(socket) != "127.0.0.12")
            server->MarkEstablished(socket);

    // Each newcomer completes its request at once; the order of the closings.
    const struct {
        const char* source;
        size_t closed; // index into peers
    } cases[] = {{"127.0.0.8", 4}, {"127.0.0.9", 2}, {"127.0.0.10", 1}};
    std::vector<TPeer> newcomers;
    for (const auto& c : cases) {
        newcomers.push_back(TPeer::ConnectFrom(c.source, server->GetListenPort()));
        ASSERT_TRUE(newcomers.back().Valid());
        EXPECT_TRUE(peers[c.closed].WaitClosed()) << c.source;
        int socket = -1;
        ASSERT_TRUE(server->Events.WaitFor([&] { return (socket = SocketOf(*server, c.source)) != -1; }));
        server->MarkEstablished(socket);
    }
    TPeer refused = TPeer::ConnectFrom("127.0.0.11", server->GetListenPort());
    EXPECT_TRUE(refused.WaitClosed()) << "no connection without request nor idle one is left";
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 23 ") == 1; }));
    EXPECT_TRUE(server->ExistSocket(busy));
    EXPECT_TRUE(server->ExistSocket(begun));
    EXPECT_EQ(server->Events.Count("log 25 closed the connection heard from least recently without log-in or "
                                   "request (client: 127.0.0.12) to make room for one from 127.0.0.8 (further "
                                   "closings of this burst are not logged)"),
              1u);
    EXPECT_EQ(server->Events.Count("log 25 closed the idle connection heard from least recently between requests "
                                   "(client: 127.0.0.6) to make room for one from 127.0.0.9 (further closings of "
                                   "this burst are not logged)"),
              1u)
        << "one line for the burst: " << ::testing::PrintToString(server->Events.Events());
    EXPECT_EQ(server->Events.CountPrefix("log 25 "), 2u);
}

TEST(SocketAdmissionTest, NextRequestOnAnIdleConnectionIsTimedOutAgain)
{
    const uint32_t minute = 60000;
    auto server = AdmittingServer(minute);
    std::vector<TPeer> peers;
    const int begun = EstablishedPeer(*server, peers, "127.0.0.2");
    const int idle = EstablishedPeer(*server, peers, "127.0.0.3");
    const int established = EstablishedPeer(*server, peers, "127.0.0.4");
    server->MarkIdle(begun);
    server->MarkIdle(idle);
    uint64_t deadline = 0;
    {
        // Less than a second.
        const TAdmissionTimeScale quick(0.01);
        deadline = platform::GetTickCount64() + platform::ScaledMs(minute);
        server->MarkRequestBegun(begun);
        server->MarkRequestBegun(established);
        EXPECT_TRUE(peers[0].WaitClosed());
    }
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 24 closed 1 ") == 1; }))
        << ::testing::PrintToString(server->Events.Events());
    ASSERT_TRUE(server->Events.WaitFor([&] { return platform::GetTickCount64() > deadline + 500; }));
    EXPECT_TRUE(server->ExistSocket(idle));
    EXPECT_TRUE(server->ExistSocket(established));
    EXPECT_EQ(server->Events.CountPrefix("disconnect "), 1u);
}

TEST(SocketAdmissionTest, WithoutAdmissionNothingIsCappedOrTimed)
{
    const TAdmissionTimeScale quick(0.001);
    TTestServer server;
    server.Listen(0);
    std::vector<TPeer> peers;
    ConnectCrowd(server, peers, "127.0.0.1", TSocketBase::MaxConnectionsPerAddress + 2,
                 TSocketBase::MaxConnectionsPerAddress + 2);
    EXPECT_EQ(server.Events.CountPrefix("log "), 0u);
    EXPECT_EQ(server.Events.CountPrefix("disconnect "), 0u);
}

} // namespace
