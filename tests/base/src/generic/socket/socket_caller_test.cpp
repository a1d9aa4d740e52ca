// The caller list decided at accept, and writes and closes meant for one connection only.
#include <gtest/gtest.h>

#include <vector>

#include "generic/socket/sockettools.h"
#include "socket_test_support.h"

namespace {

using sockettest::TPeer;
using sockettest::TTestServer;

// Refuses callers from 127.0.0.2.
class TCallerListServer : public TTestServer {
public:
    ~TCallerListServer() override { JoinWorker(); }

protected:
    bool AdmitCaller(const sockaddr_storage& address) override
    {
        return SockAddrToText(reinterpret_cast<const sockaddr*>(&address)) != "127.0.0.2";
    }
};

// The only connection; invalid when there is not exactly one.
TConnectionHandle OnlyConnection(const TTestServer& server)
{
    std::vector<TConnectionHandle> connections;
    server.GetConnections(connections);
    return connections.size() == 1 ? connections.front() : TConnectionHandle{};
}

// The socket of the only connection.
int OnlySocket(const TTestServer& server) { return OnlyConnection(server).Socket; }

TEST(SocketCallerTest, ARefusedCallerIsNeitherRegisteredNorRead)
{
    TCallerListServer server;
    ASSERT_NE(server.Listen(0), -1);
    // Its bytes come in the write that follows the connect.
    TPeer refused = TPeer::ConnectFrom("127.0.0.2", server.GetListenPort());
    ASSERT_TRUE(refused.Valid());
    refused.Send("refused bytes");
    EXPECT_TRUE(refused.WaitClosed());
    TPeer listed = TPeer::ConnectFrom("127.0.0.3", server.GetListenPort());
    ASSERT_TRUE(listed.Send("hello"));
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.Events.Bytes(OnlySocket(server)) == "hello"; }));
    EXPECT_EQ(server.Events.CountPrefix("connect "), 1u);
    EXPECT_EQ(server.GetPeerAddress(OnlyConnection(server)), "127.0.0.3");
}

TEST(SocketCallerTest, AWriteOrCloseForAConnectionThatWentMissesTheOneOnItsNumber)
{
    TTestServer server;
    ASSERT_NE(server.Listen(0), -1);
    TPeer first = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return OnlySocket(server) != -1; }));
    const int socket = OnlySocket(server);
    const uint64_t generation = OnlyConnection(server).Generation;
    ASSERT_NE(generation, 0u);
    first.Close();
    ASSERT_TRUE(server.Events.WaitForEvent("disconnect " + std::to_string(socket)));
    // The lowest free descriptor number: the one the first connection had.
    TPeer second = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(server.Events.WaitFor([&] { return server.Events.CountPrefix("connect ") == 2; }));
    ASSERT_EQ(OnlySocket(server), socket);
    EXPECT_FALSE(server.Write(TConnectionHandle{socket, generation}, "stale", 5));
    server.CloseConnection(TConnectionHandle{socket, generation});
    EXPECT_TRUE(server.Write(OnlyConnection(server), "fresh", 5));
    EXPECT_EQ(second.Read(5), "fresh");
}

} // namespace
