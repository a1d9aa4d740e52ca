// Admission of accepted connections: the per-address cap, refusals logged once per burst and
// the time-out of connections that never complete their log-in or request.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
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

TEST(SocketAdmissionTest, AnAddressAtItsCapMakesRoomAmongItsOwnAndOthersAreStillServed)
{
    auto server = AdmittingServer(0);
    const uint32_t cap = TSocketBase::MaxConnectionsPerAddress;
    ASSERT_LT(cap, TSocketBase::MaxConnections);
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.1", cap, cap);

    // Each newcomer of that address takes the place of the first accepted of its own.
    std::vector<TPeer> newcomers;
    for (size_t i = 0; i < 3; ++i) {
        newcomers.push_back(TPeer::ConnectFrom("127.0.0.1", server->GetListenPort()));
        ASSERT_TRUE(newcomers.back().Valid());
        EXPECT_TRUE(crowd[i].WaitClosed()) << i;
    }
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("connect ") == cap + 3; }));
    EXPECT_EQ(server->Events.CountPrefix("disconnect "), 3u);
    EXPECT_EQ(server->GetConnectionCount(), cap);
    EXPECT_EQ(server->Events.CountPrefix("log 23 "), 0u) << "none refused";
    EXPECT_EQ(server->Events.Count("log 25 closed the connection accepted first among those that sent nothing (client: "
                                   "127.0.0.1) to make room for one from 127.0.0.1"),
              1u)
        << "one line for the burst: " << ::testing::PrintToString(server->Events.Events());
    std::vector<TPeer> others;
    ConnectCrowd(*server, others, "127.0.0.2", 2, cap + 2);
    std::vector<TConnectionHandle> sockets;
    server->GetConnections(sockets);
    for (const TConnectionHandle& socket : sockets) {
        if (server->GetPeerAddress(socket) == "127.0.0.2") {
            ASSERT_TRUE(server->Write(socket, std::string("hello")));
        }
    }
    EXPECT_EQ(others.front().Read(5), "hello");
    EXPECT_EQ(others.back().Read(5), "hello");
    // The later ones keep their places.
    ASSERT_TRUE(crowd.back().Send("still"));
    EXPECT_TRUE(server->Events.WaitFor([&] {
        std::vector<TConnectionHandle> open;
        server->GetConnections(open);
        return std::any_of(open.begin(), open.end(),
                           [&](const TConnectionHandle& socket) { return server->Events.Bytes(socket) == "still"; });
    }));
}

TEST(SocketAdmissionTest, ClosingAfterAQuietTimeStartsANewBurst)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.1", TSocketBase::MaxConnectionsPerAddress,
                 TSocketBase::MaxConnectionsPerAddress);
    TPeer first = TPeer::ConnectFrom("127.0.0.1", server->GetListenPort());
    ASSERT_TRUE(crowd[0].WaitClosed());
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 25 ") == 1; }));
    {
        // The quiet time shrinks to a moment; the next closing comes after it.
        const TAdmissionTimeScale quick(0.0001);
        const uint64_t closedAt = platform::GetTickCount64();
        ASSERT_TRUE(server->Events.WaitFor([&] { return platform::GetTickCount64() > closedAt + 20; }));
        TPeer later = TPeer::ConnectFrom("127.0.0.1", server->GetListenPort());
        ASSERT_TRUE(crowd[1].WaitClosed());
        // The line is written after the close: waited for while the quiet time is short.
        EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 25 ") == 2; }))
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
    TConnectionHandle keptSocket;
    {
        const TAdmissionTimeScale slower(0.05);
        keptDeadline = platform::GetTickCount64() + platform::ScaledMs(minute);
        ConnectCrowd(*server, kept, "127.0.0.1", 1, 1);
        std::vector<TConnectionHandle> sockets;
        server->GetConnections(sockets);
        keptSocket = sockets.front();
        server->SetPhase(keptSocket, TConnectionPhase::Upgraded);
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

TEST(SocketAdmissionTest, ConnectionsOfAClientClosedOneAfterAnotherForTheirTimeAreLoggedOncePerBurst)
{
    // 100 ms for a request; the burst's window (a minute) holds every closing.
    auto server = AdmittingServer(100);
    for (int i = 0; i < 4; ++i) {
        TPeer idle = TPeer::ConnectFrom("127.0.0.1", server->GetListenPort());
        ASSERT_TRUE(idle.Valid());
        EXPECT_TRUE(idle.WaitClosed()) << i;
        ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("disconnect ") == size_t(i + 1); }));
    }
    EXPECT_EQ(server->Events.CountPrefix("log 24 "), 1u) << ::testing::PrintToString(server->Events.Events());
    EXPECT_EQ(server->Events.Count("log 24 closed 1 connection(s) that completed no log-in or request in time "
                                   "(client: 127.0.0.1)"),
              1u)
        << ::testing::PrintToString(server->Events.Events());
}

// The registered connection of the peer address given; invalid when there is none.
TConnectionHandle SocketOf(const TTestServer& server, const std::string& address)
{
    std::vector<TConnectionHandle> sockets;
    server.GetConnections(sockets);
    for (const TConnectionHandle& socket : sockets)
        if (server.GetPeerAddress(socket) == address)
            return socket;
    return {};
}

TEST(SocketAdmissionTest, FullServerClosesTheNewestSilentConnectionOfTheAddressHoldingMost)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> kept;
    ConnectCrowd(*server, kept, "127.0.0.2", 1, 1);
    const TConnectionHandle keptSocket = SocketOf(*server, "127.0.0.2");
    server->SetPhase(keptSocket, TConnectionPhase::Upgraded);
    // A lone silent connection, waiting before the crowd came.
    std::vector<TPeer> waiting;
    ConnectCrowd(*server, waiting, "127.0.0.7", 1, 2);
    // As many as the worker reads at once: two listeners and the wake-up socket take the
    // other places of its set.
    const uint32_t readable = platform::TSocketSet::Capacity - 3;
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.3", 30, 32);
    ConnectCrowd(*server, crowd, "127.0.0.4", readable - 32, readable);

    // Each newcomer takes the place of the newest silent connection of the address that
    // holds the most (of those that hold as many, the one that made room before), and is read.
    std::vector<TPeer> newcomers;
    const struct {
        const char* source;
        size_t closed; // index into crowd
    } cases[] = {{"127.0.0.5", 29}, {"127.0.0.6", 28}};
    for (const auto& c : cases) {
        newcomers.push_back(TPeer::ConnectFrom(c.source, server->GetListenPort()));
        ASSERT_TRUE(newcomers.back().Valid());
        EXPECT_TRUE(crowd[c.closed].WaitClosed()) << c.source;
        TConnectionHandle socket;
        ASSERT_TRUE(server->Events.WaitFor([&] { return (socket = SocketOf(*server, c.source)).IsValid(); }));
        ASSERT_TRUE(newcomers.back().Send("hello"));
        EXPECT_TRUE(server->Events.WaitForBytes(socket, "hello")) << c.source;
    }
    // A newcomer of the address that holds the most is the newest of it: refused.
    TPeer refused = TPeer::ConnectFrom("127.0.0.3", server->GetListenPort());
    ASSERT_TRUE(refused.Valid());
    EXPECT_TRUE(refused.WaitClosed());
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 23 ") == 1; }));
    EXPECT_EQ(server->Events.Count("log 23 refused connection from 127.0.0.3: " + std::to_string(readable) +
                                   " connections open, no room to read another, and its address holds as many as any "
                                   "that sent nothing"),
              1u)
        << ::testing::PrintToString(server->Events.Events());
    EXPECT_EQ(server->GetConnectionCount(), readable);
    EXPECT_TRUE(SocketOf(*server, "127.0.0.7").IsValid()) << "the client waiting longer keeps its place";
    EXPECT_TRUE(SocketOf(*server, "127.0.0.5").IsValid()) << "the newer connections stay";
    EXPECT_TRUE(server->ExistSocket(keptSocket)) << "a connection that logged in stays";
    // A burst per newcomer's address.
    EXPECT_EQ(server->Events.CountPrefix("log 25 "), 2u);
    for (const char* newcomer : {"127.0.0.5", "127.0.0.6"})
        EXPECT_EQ(server->Events.Count("log 25 closed the newest connection that sent nothing of the address holding "
                                       "the most (client: 127.0.0.3) to make room for one from " +
                                       std::string(newcomer)),
                  1u)
            << newcomer << ": " << ::testing::PrintToString(server->Events.Events());
}

TEST(SocketAdmissionTest, WhenEveryAddressHoldsOneAnAddressRefusedBeforeMakesRoom)
{
    auto server = AdmittingServer(0);
    const uint32_t readable = platform::TSocketSet::Capacity - 3;
    std::vector<TPeer> crowd;
    for (uint32_t i = 0; i < readable; ++i)
        ConnectCrowd(*server, crowd, ("127.0.0." + std::to_string(20 + i)).c_str(), 1, i + 1);
    // A second connection of an address holds the most: refused.
    TPeer second = TPeer::ConnectFrom("127.0.0.20", server->GetListenPort());
    ASSERT_TRUE(second.Valid());
    EXPECT_TRUE(second.WaitClosed());
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 23 ") == 1; }));
    // A new address holds as many as every other: it takes the place of the address refused.
    TPeer first = TPeer::ConnectFrom("127.0.0.100", server->GetListenPort());
    ASSERT_TRUE(first.Valid());
    EXPECT_TRUE(crowd.front().WaitClosed());
    EXPECT_TRUE(server->Events.WaitFor([&] { return SocketOf(*server, "127.0.0.100").IsValid(); }));
    EXPECT_EQ(server->GetConnectionCount(), readable);
    EXPECT_EQ(server->Events.Count("log 25 closed the newest connection that sent nothing of the address holding the "
                                   "most (client: 127.0.0.20) to make room for one from 127.0.0.100"),
              1u)
        << ::testing::PrintToString(server->Events.Events());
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
    const TConnectionHandle sendingSocket = SocketOf(*server, "127.0.0.2");
    ASSERT_TRUE(sending.front().Send("user"));
    ASSERT_TRUE(server->Events.WaitForBytes(sendingSocket, "user"));
    std::vector<TPeer> crowd;
    FillReadSet(*server, crowd, 1);

    TPeer newcomer = TPeer::ConnectFrom("127.0.0.5", server->GetListenPort());
    ASSERT_TRUE(newcomer.Valid());
    // Both addresses hold 30: the newest of them goes.
    EXPECT_TRUE(crowd.back().WaitClosed()) << "the newest silent connection goes";
    ASSERT_TRUE(server->Events.WaitFor([&] { return SocketOf(*server, "127.0.0.5").IsValid(); }));
    EXPECT_TRUE(server->ExistSocket(sendingSocket));
    ASSERT_TRUE(sending.front().Send("name"));
    EXPECT_TRUE(server->Events.WaitForBytes(sendingSocket, "username"));
}

TEST(SocketAdmissionTest, UpgradedConnectionsGoLastHeardFromLeastRecentlyFirst)
{
    // At an address's cap, and at a full server.
    for (const bool oneAddress : {true, false}) {
        SCOPED_TRACE(oneAddress);
        auto server = AdmittingServer(0);
        std::vector<TPeer> crowd;
        if (oneAddress)
            ConnectCrowd(*server, crowd, "127.0.0.1", TSocketBase::MaxConnectionsPerAddress,
                         TSocketBase::MaxConnectionsPerAddress);
        else
            FillReadSet(*server, crowd, 0);
        std::vector<TConnectionHandle> sockets;
        server->GetConnections(sockets);
        for (const TConnectionHandle& socket : sockets)
            server->SetPhase(socket, TConnectionPhase::Upgraded);
        // Every one heard from but the last accepted, which is then heard from least recently.
        for (size_t i = 0; i + 1 < crowd.size(); ++i)
            ASSERT_TRUE(crowd[i].Send("x"));
        ASSERT_TRUE(server->Events.WaitFor([&] {
            size_t heard = 0;
            for (const TConnectionHandle& socket : sockets)
                heard += server->Events.Bytes(socket) == "x";
            return heard == crowd.size() - 1;
        }));

        const char* const newcomer = oneAddress ? "127.0.0.1" : "127.0.0.5";
        TPeer late = TPeer::ConnectFrom(newcomer, server->GetListenPort());
        ASSERT_TRUE(late.Valid());
        EXPECT_TRUE(crowd.back().WaitClosed());
        EXPECT_TRUE(server->Events.WaitFor([&] {
            return server->Events.Count(std::string("log 25 closed the upgraded connection heard from least recently "
                                                    "(client: ") +
                                        (oneAddress ? "127.0.0.1" : "127.0.0.4") + ") to make room for one from " +
                                        newcomer) == 1;
        })) << ::testing::PrintToString(server->Events.Events());
        EXPECT_EQ(server->Events.CountPrefix("log 23 "), 0u) << "not refused";
        EXPECT_EQ(server->Events.CountPrefix("disconnect "), 1u);
    }
}

// A connection from source, registered and in that phase.
TConnectionHandle PeerIn(TTestServer& server, std::vector<TPeer>& peers, const char* source, TConnectionPhase phase)
{
    ConnectCrowd(server, peers, source, 1, server.GetConnectionCount() + 1);
    const TConnectionHandle socket = SocketOf(server, source);
    server.SetPhase(socket, phase);
    return socket;
}

// Sends text from the peer and waits until the server read it and the tick moved on, so
// that the next peer heard is heard later.
void HearFrom(TTestServer& server, const TPeer& peer, const TConnectionHandle& socket, const std::string& text)
{
    ASSERT_TRUE(peer.Send(text));
    ASSERT_TRUE(server.Events.WaitForBytes(socket, text));
    const uint64_t heard = platform::GetTickCount64();
    ASSERT_TRUE(server.Events.WaitFor([&] { return platform::GetTickCount64() > heard + 1; }));
}

TEST(SocketAdmissionTest, FullServerMakesRoomByPhase)
{
    auto server = AdmittingServer(0);
    std::vector<TPeer> peers;
    // Upgraded, accepted first and never heard.
    const TConnectionHandle upgraded = PeerIn(*server, peers, "127.0.0.2", TConnectionPhase::Upgraded);
    const TConnectionHandle later = PeerIn(*server, peers, "127.0.0.5", TConnectionPhase::Idle);
    const TConnectionHandle earlier = PeerIn(*server, peers, "127.0.0.6", TConnectionPhase::Idle);
    const TConnectionHandle begun = PeerIn(*server, peers, "127.0.0.7", TConnectionPhase::Idle);
    // Idle ones heard from in this order; the last one's next request has begun.
    HearFrom(*server, peers[2], earlier, "e");
    HearFrom(*server, peers[1], later, "l");
    HearFrom(*server, peers[3], begun, "b");
    server->SetPhase(earlier, TConnectionPhase::Idle);
    server->SetPhase(later, TConnectionPhase::Idle);
    EXPECT_EQ(server->GetPhase(begun), TConnectionPhase::Head);
    // Two silent ones of one address; the rest of the read set upgraded.
    ConnectCrowd(*server, peers, "127.0.0.3", 2, 6);
    std::vector<TConnectionHandle> silent;
    server->GetConnections(silent);
    std::vector<TPeer> crowd;
    FillReadSet(*server, crowd, 6);
    std::vector<TConnectionHandle> sockets;
    server->GetConnections(sockets);
    for (const TConnectionHandle& socket : sockets)
        if (std::find(silent.begin(), silent.end(), socket) == silent.end())
            server->SetPhase(socket, TConnectionPhase::Upgraded);

    // Each newcomer is upgraded at once; the order of the closings.
    const struct {
        const char* source;
        size_t closed; // index into peers
    } cases[] = {{"127.0.0.8", 5},  {"127.0.0.14", 4}, {"127.0.0.9", 2},
                 {"127.0.0.10", 1}, {"127.0.0.11", 3},  {"127.0.0.13", 0}};
    std::vector<TPeer> newcomers;
    for (const auto& c : cases) {
        newcomers.push_back(TPeer::ConnectFrom(c.source, server->GetListenPort()));
        ASSERT_TRUE(newcomers.back().Valid());
        EXPECT_TRUE(peers[c.closed].WaitClosed()) << c.source;
        TConnectionHandle socket;
        ASSERT_TRUE(server->Events.WaitFor([&] { return (socket = SocketOf(*server, c.source)).IsValid(); }));
        server->SetPhase(socket, TConnectionPhase::Upgraded);
    }
    EXPECT_FALSE(server->ExistSocket(upgraded));
    EXPECT_EQ(server->Events.Count("log 25 closed the newest connection that sent nothing of the address holding the "
                                   "most (client: 127.0.0.3) to make room for one from 127.0.0.8"),
              1u);
    EXPECT_EQ(server->Events.Count("log 25 closed the connection heard from least recently with an unfinished or no "
                                   "next request (client: 127.0.0.6) to make room for one from 127.0.0.9"),
              1u);
    EXPECT_EQ(server->Events.Count("log 25 closed the upgraded connection heard from least recently (client: "
                                   "127.0.0.2) to make room for one from 127.0.0.13"),
              1u)
        << ::testing::PrintToString(server->Events.Events());
    // A burst per newcomer's address.
    EXPECT_EQ(server->Events.CountPrefix("log 25 "), std::size(cases));
}

TEST(SocketAdmissionTest, NextRequestOnAnIdleConnectionIsTimedOutAgain)
{
    const uint32_t minute = 60000;
    auto server = AdmittingServer(minute);
    std::vector<TPeer> peers;
    const TConnectionHandle begun = PeerIn(*server, peers, "127.0.0.2", TConnectionPhase::Idle);
    const TConnectionHandle idle = PeerIn(*server, peers, "127.0.0.3", TConnectionPhase::Idle);
    const TConnectionHandle upgraded = PeerIn(*server, peers, "127.0.0.4", TConnectionPhase::Upgraded);
    uint64_t deadline = 0;
    {
        // Less than a second.
        const TAdmissionTimeScale quick(0.01);
        deadline = platform::GetTickCount64() + platform::ScaledMs(minute);
        server->SetPhase(begun, TConnectionPhase::Head);
        server->SetPhase(upgraded, TConnectionPhase::Head);
        EXPECT_TRUE(peers[0].WaitClosed());
    }
    EXPECT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("log 24 closed 1 ") == 1; }))
        << ::testing::PrintToString(server->Events.Events());
    ASSERT_TRUE(server->Events.WaitFor([&] { return platform::GetTickCount64() > deadline + 500; }));
    EXPECT_TRUE(server->ExistSocket(idle));
    EXPECT_TRUE(server->ExistSocket(upgraded));
    EXPECT_EQ(server->GetPhase(upgraded), TConnectionPhase::Upgraded);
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

// A source of count bytes.
class TFilledSource : public TSendSource {
public:
    explicit TFilledSource(uint64_t count) : Left(count) {}
    int64_t Read(char* buffer, uint32_t size) override
    {
        const uint64_t count = std::min<uint64_t>(size, Left);
        std::fill(buffer, buffer + count, 's');
        Left -= count;
        return int64_t(count);
    }

private:
    uint64_t Left;
};

// A connection with a streamed answer its peer does not read yet, made while it was answering
// or written behind a request answered at once: a full server closes the others, heard from
// more recently, before it; once its peer has read the last byte it is Idle.
TEST(SocketAdmissionTest, AConnectionWithBytesQueuedIsNotClosedToMakeRoom)
{
    constexpr uint64_t kStream = uint64_t(32) << 20;
    const struct {
        const char* name;
        TConnectionPhase phase;
    } cases[] = {{"answer made", TConnectionPhase::Answering}, {"answered at once", TConnectionPhase::Idle}};
    for (const auto& c : cases) {
        auto server = AdmittingServer(0);
        std::vector<TPeer> peers;
        const TConnectionHandle owed = PeerIn(*server, peers, "127.0.0.2", c.phase);
        ASSERT_TRUE(server->WriteStream(owed, std::make_unique<TFilledSource>(kStream))) << c.name;
        server->EndAnswering(owed);
        EXPECT_EQ(server->GetPhase(owed), c.phase) << c.name;
        // The others have completed a request since.
        std::vector<TPeer> crowd;
        FillReadSet(*server, crowd, 1);
        std::vector<TConnectionHandle> connections;
        server->GetConnections(connections);
        for (const TConnectionHandle& connection : connections)
            if (connection != owed)
                server->SetPhase(connection, TConnectionPhase::Idle);

        TPeer newcomer = TPeer::ConnectFrom("127.0.0.5", server->GetListenPort());
        ASSERT_TRUE(newcomer.Valid());
        EXPECT_TRUE(crowd.front().WaitClosed()) << c.name;
        EXPECT_TRUE(server->ExistSocket(owed)) << c.name;
        EXPECT_EQ(peers.front().Read(kStream).size(), kStream) << c.name;
        EXPECT_TRUE(server->Events.WaitFor([&] { return server->GetPhase(owed) == TConnectionPhase::Idle; }))
            << c.name;
    }
}

// Others fill what the server leaves them and churn; the host room is kept for gets the places
// kept, and then room among the others.
TEST(SocketAdmissionTest, AHostRoomIsKeptForIsNeverRefused)
{
    auto server = std::make_unique<TTestServer>();
    server->SetAdmission(0);
    server->SetKeptHosts({"127.0.0.1"});
    server->Listen(0);
    const uint32_t readable = platform::TSocketSet::Capacity - 3;
    const uint32_t others = readable - TSocketBase::KeptPlaces;
    std::vector<TPeer> crowd;
    ConnectCrowd(*server, crowd, "127.0.0.3", 30, 30);
    ConnectCrowd(*server, crowd, "127.0.0.4", others - 30, others);
    // Another newcomer of theirs makes room among them.
    crowd.push_back(TPeer::ConnectFrom("127.0.0.5", server->GetListenPort()));
    EXPECT_TRUE(crowd[29].WaitClosed()) << "the newest of the address holding the most";
    ASSERT_TRUE(server->Events.WaitFor([&] { return SocketOf(*server, "127.0.0.5").IsValid(); }));
    EXPECT_EQ(server->GetConnectionCount(), others);

    std::vector<TPeer> kept;
    ConnectCrowd(*server, kept, "127.0.0.1", TSocketBase::KeptPlaces, readable);
    kept.push_back(TPeer::ConnectFrom("127.0.0.1", server->GetListenPort()));
    EXPECT_TRUE(crowd[28].WaitClosed()) << "room is made among the others";
    const size_t connected = others + 1 + TSocketBase::KeptPlaces + 1;
    ASSERT_TRUE(server->Events.WaitFor([&] { return server->Events.CountPrefix("connect ") == connected; }));
    EXPECT_EQ(server->GetConnectionCount(), readable);
    EXPECT_EQ(server->Events.CountPrefix("log 23 refused connection from 127.0.0.1"), 0u)
        << ::testing::PrintToString(server->Events.Events());
}
