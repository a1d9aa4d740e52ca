// The console listener: address, port, connections and shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "console_test_support.h"
#include "platform/time_scale.h"
#include "platform/timing.h"

namespace {

using consoletest::TConsoleFixture;
using sockettest::TPeer;

sockaddr_in Address(const char* address, int port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &target.sin_addr);
    return target;
}

bool Connects(const char* address, int port)
{
    TPeer peer(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in target = Address(address, port);
    return ::connect(peer.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
}

// A socket bound to the address and port without listening: while it is held no other test
// process can listen there, so a refused connection shows what the listener under test did.
TPeer HoldUnlistened(const char* address, int port)
{
    TPeer holder(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in local = Address(address, port);
    if (::bind(holder.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        holder.Close();
    return holder;
}

int BoundPort(const TPeer& peer)
{
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    ::getsockname(peer.Get(), reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

TEST(ConsoleListenerTest, ListensOnLoopbackOnlyByDefault)
{
    TConsoleFixture console;
    ASSERT_GT(console.Port, 0);
    EXPECT_TRUE(Connects("127.0.0.1", console.Port));
    const TPeer other = HoldUnlistened("127.0.0.2", console.Port);
    ASSERT_GE(other.Get(), 0) << "127.0.0.2 is free on the port, so nothing listens on every address there";
    EXPECT_FALSE(Connects("127.0.0.2", console.Port)) << "bound to 127.0.0.1, not to every address";

    const TPeer loopback = HoldUnlistened("127.0.0.1", 0);
    ASSERT_GE(loopback.Get(), 0);
    const int held = BoundPort(loopback);
    TAdminConsole wide("prog", nullptr, false);
    const int port = wide.Open(held, "127.0.0.2");
    ASSERT_EQ(port, held);
    EXPECT_TRUE(Connects("127.0.0.2", port));
    EXPECT_FALSE(Connects("127.0.0.1", port));
    TAdminConsole broken("prog", nullptr, false);
    EXPECT_EQ(broken.Open(0, "no address"), -1);
}

TEST(ConsoleListenerTest, TakenPortMovesOnToTheNext)
{
    TPeer taken = TPeer::ListenLoopback();
    TAdminConsole console("prog", nullptr, false);
    const int port = console.Open(taken.Port());
    EXPECT_GT(port, taken.Port());
    EXPECT_TRUE(Connects("127.0.0.1", port));
    EXPECT_EQ(console.Open(-1), -1);
}

TEST(ConsoleListenerTest, DisconnectRemovesTheSessionAndLogsIt)
{
    TConsoleFixture console;
    auto first = console.Connect();
    auto second = console.Connect();
    ASSERT_EQ(console.Listener->GetSessions().size(), 2u);
    std::set<uint32_t> ids;
    std::map<uint32_t, TConnectionHandle> connections;
    for (const auto& session : console.Listener->GetSessions()) {
        ids.insert(session->GetId());
        connections[session->GetId()] = session->GetTelnetConnection();
    }
    first->Close();
    ASSERT_TRUE(WaitFor([&] { return console.Listener->GetSessions().size() == 1; }));
    const uint32_t left = console.Listener->GetSessions().front()->GetId();
    ids.erase(left);
    ASSERT_EQ(ids.size(), 1u);
    const uint32_t gone = *ids.begin();
    ASSERT_TRUE(connections[gone].IsValid());
    EXPECT_EQ(console.Listener->FindConsole(connections[gone]), nullptr);
    // The line is written after the session leaves the list.
    const std::string destroyed = "6 console: destroy '" + std::to_string(gone) + "@prog.exe'";
    EXPECT_TRUE(WaitFor([&] { return console.Host.CountLogs(destroyed) == 1u; })) << console.Host.AllLogs();
    second->Send("\r\n");
    EXPECT_TRUE(second->ReadUntil("password: ")) << "the other session still answers";
}

// A stop closes the connections without their disconnect: their sessions end with them, so
// nothing of them is left for a later connection on the same number.
TEST(ConsoleListenerTest, AStopEndsTheSessionsOfTheConnectionsItCloses)
{
    TConsoleFixture console;
    auto first = console.LogIn();
    auto second = console.Connect();
    ASSERT_EQ(console.Listener->GetSessions().size(), 2u);
    std::vector<TConnectionHandle> connections;
    for (const auto& session : console.Listener->GetSessions())
        connections.push_back(session->GetTelnetConnection());
    console.Listener->StopWorker();
    EXPECT_TRUE(console.Listener->GetSessions().empty());
    for (const TConnectionHandle& connection : connections)
        EXPECT_EQ(console.Listener->FindConsole(connection), nullptr);
}

// A connection that leaves the listener without its end being told (handed to another socket
// object) leaves its session behind. A later connection on the same descriptor number gets a
// session of its own, and the old session's end, when the next connection purges it, leaves
// the newer connection alone.
TEST(ConsoleListenerTest, ALaterConnectionOnTheSameNumberNeverMeetsAnOldSession)
{
    TConsoleFixture console;
    int reused = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto first = console.LogIn();
        const std::shared_ptr<TConsole> old = console.OnlySession();
        ASSERT_TRUE(old);
        const TConnectionHandle gone = old->GetTelnetConnection();
        sockettest::TTestServer other;
        ASSERT_TRUE(console.Listener->HandOver(gone, &other));
        // The next client's socket exists before the old descriptor closes, so that the
        // listener's accept can get that number again.
        TPeer next(::socket(AF_INET, SOCK_STREAM, 0));
        std::vector<TConnectionHandle> taken;
        other.GetConnections(taken);
        ASSERT_EQ(taken.size(), 1u);
        other.CloseConnection(taken.front());
        ASSERT_TRUE(first->WaitClosed());
        const sockaddr_in target = Address("127.0.0.1", console.Port);
        ASSERT_EQ(::connect(next.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
        consoletest::TClient client(std::move(next));
        EXPECT_TRUE(client.ReadUntil("user: ")) << "greeted by a session of its own";
        std::shared_ptr<TConsole> fresh;
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& session : console.Listener->GetSessions())
                if (session != old && session->GetTelnetConnection().Socket != -1)
                    fresh = session;
            return fresh != nullptr;
        }));
        EXPECT_NE(fresh->GetTelnetConnection(), gone);
        reused += fresh->GetTelnetConnection().Socket == gone.Socket ? 1 : 0;
        // The next connection purges the old session; the newer one goes on.
        auto third = console.Connect();
        EXPECT_TRUE(WaitFor([&] { return console.Listener->FindConsole(gone) == nullptr; }));
        client.Send("admin\r\n");
        EXPECT_TRUE(client.ReadUntil("password: ")) << client.Take();
        client.Send("Secret-1\r\n");
        EXPECT_TRUE(client.ReadUntil(" # ")) << client.Take();
        EXPECT_TRUE(console.Listener->FindConsole(fresh->GetTelnetConnection()));
        third->Close();
        client.Close();
        ASSERT_TRUE(WaitFor([&] { return console.Listener->GetSessions().empty(); }));
    }
    EXPECT_GT(reused, 0) << "no round reused the number";
}

TEST(ConsoleListenerTest, DisconnectDuringWebTrafficLeavesNoZombie)
{
    TConsoleFixture console;
    std::atomic<bool> stop{false};
    // Another thread takes the listener lock again and again meanwhile.
    std::thread web([&] {
        while (!stop) {
            console.Listener->FindConsole(1);
            console.Listener->GetSessions();
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto client = console.Connect();
        client->Close();
        ASSERT_TRUE(WaitFor([&] { return console.Listener->GetSessions().empty(); })) << "round " << round;
    }
    stop = true;
    web.join();
}

TEST(ConsoleListenerTest, ShutdownClosesTheSessionsAndReturns)
{
    TConsoleFixture console;
    auto client = console.LogIn();
    auto other = console.Connect();
    const uint64_t start = platform::GetTickCount64();
    console.Listener->Shutdown();
    // Its wait for the sessions to go is bounded; a loaded machine may take long, never ten
    // times the bound.
    const uint64_t bound =
        TConsolenHandler::ShutdownWaits * uint64_t(platform::ScaledMs(TConsolenHandler::ShutdownWaitMs));
    EXPECT_LT(platform::GetTickCount64() - start, 10 * bound);
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(other->WaitClosed());
    EXPECT_FALSE(console.Listener->HasLiveSessions());
    EXPECT_FALSE(Connects("127.0.0.1", console.Port));
}

// A line that runs when the listener is destroyed or shut down: both wait until the line's
// call into the instance has returned.
TEST(ConsoleListenerTest, StopWaitsForALineHeldInTheInstance)
{
    const struct {
        const char* name;
        std::function<void(TConsoleFixture&)> stop;
    } cases[] = {
        {"destruction", [](TConsoleFixture& console) { console.Listener.reset(); }},
        {"shutdown", [](TConsoleFixture& console) { console.Listener->Shutdown(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        sockettest::TGate gate;
        std::atomic<bool> callLeft{false};
        TConsoleFixture console;
        console.Host.OnTrigger([&](uint32_t code) {
            gate.Pass();
            console.Host.EndSwitch(code == 11101);
            callLeft = true;
        });
        auto client = console.LogIn();
        gate.Close();
        ASSERT_TRUE(client->Send("activate\r\n"));
        ASSERT_TRUE(gate.WaitForWaiter());
        std::atomic<bool> stopped{false};
        std::atomic<bool> callLeftBefore{false};
        std::thread stopper([&] {
            test.stop(console);
            callLeftBefore = callLeft.load();
            stopped = true;
        });
        EXPECT_FALSE(WaitFor([&] { return stopped.load(); }, 1000)) << "stopped while a line ran";
        gate.Open();
        stopper.join();
        EXPECT_TRUE(callLeftBefore);
        EXPECT_TRUE(client->WaitClosed());
    }
}

// A logged-in session whose "activate" waits in the instance until the gate opens.
struct THeldLine {
    THeldLine()
    {
        console.Host.OnTrigger([this](uint32_t) {
            gate.Pass();
            console.Host.EndSwitch(true);
        });
        first = console.LogIn();
        session = console.OnlySession();
        gate.Close();
    }
    ~THeldLine() { gate.Open(); }
    // Sends the line (with what follows it) and waits until it is held.
    bool Hold(const std::string& lines)
    {
        return first->Send("activate\r\n" + lines) && gate.WaitForWaiter();
    }

    sockettest::TGate gate;
    TConsoleFixture console;
    std::unique_ptr<consoletest::TClient> first;
    std::weak_ptr<TConsole> session;
};

// A line held in the instance holds neither the greeting nor the log-in of another
// connection.
TEST(ConsoleListenerTest, LineHeldInTheInstanceHoldsNoOtherConnection)
{
    THeldLine held;
    ASSERT_TRUE(held.Hold(""));
    auto second = held.console.LogIn();
    EXPECT_NE(second->Transcript().find("prog/2:/ # "), std::string::npos) << second->Transcript();
    EXPECT_NE(second->Command("cd sql").find("prog/2:/sql/ # "), std::string::npos) << second->Transcript();
}

// What a line writes after its connection has gone never reaches a later connection, which
// may have the same descriptor.
TEST(ConsoleListenerTest, OutputOfALineEndingAfterItsConnectionWentIsDropped)
{
    THeldLine held;
    ASSERT_FALSE(held.session.expired());
    ASSERT_TRUE(held.Hold("marker-of-the-first\r\n"));
    held.first->Close();
    TConsoleFixture& console = held.console;
    ASSERT_TRUE(WaitFor([&] { return console.Listener->GetSessions().empty(); }));
    auto second = console.Connect();
    ASSERT_TRUE(WaitFor([&] { return console.Listener->GetSessions().size() == 1; }));
    held.gate.Open();
    // The first session goes once its lines have run.
    ASSERT_TRUE(WaitFor([&] { return held.session.expired(); }));
    second->Send("admin\r\n");
    ASSERT_TRUE(second->ReadUntil("password: "));
    second->Command("Secret-1");
    second->Command("cd sql");
    EXPECT_EQ(second->Transcript().find("marker-of-the-first"), std::string::npos) << second->Transcript();
    EXPECT_NE(second->Transcript().find("prog/2:/sql/ # "), std::string::npos) << second->Transcript();
}

TEST(ConsoleListenerTest, SessionNeedsAListener)
{
    EXPECT_THROW(TConsole(nullptr, nullptr, nullptr, 5, "prog", 140, 40), TMyException);
}

// Telnet clients from 127.0.0.1 that connect and then type nothing.
std::vector<std::unique_ptr<consoletest::TClient>> IdleTelnetCrowd(int port, size_t count)
{
    std::vector<std::unique_ptr<consoletest::TClient>> crowd;
    for (size_t i = 0; i < count; ++i)
        crowd.push_back(std::make_unique<consoletest::TClient>(TPeer::ConnectFrom("127.0.0.1", port)));
    return crowd;
}

TEST(ConsoleListenerTest, IdleCrowdOfOneAddressDoesNotLockOtherOperatorsOut)
{
    TConsoleFixture console;
    // As many as the listener's whole connection table holds: at its cap the address makes
    // room among its own connections, the one accepted first going first.
    auto crowd = IdleTelnetCrowd(console.Port, TSocketBase::MaxConnections);
    ASSERT_TRUE(crowd.front()->WaitClosed()) << "the first of the crowd makes room";
    EXPECT_TRUE(crowd.back()->ReadUntil("user: ")) << crowd.back()->Transcript();

    consoletest::TClient other(TPeer::ConnectFrom("127.0.0.2", console.Port));
    ASSERT_TRUE(other.ReadUntil("user: ")) << other.Transcript();
    other.Send("admin\r\n");
    ASSERT_TRUE(other.ReadUntil("password: "));
    other.Send("Secret-1\r\n");
    EXPECT_TRUE(other.ReadUntil(" # ")) << other.Transcript();
    EXPECT_EQ(console.Host.CountLogs("console: login 'admin' accepted (client: 127.0.0.2)"), 1u)
        << console.Host.AllLogs();
    EXPECT_EQ(console.Host.CountLogs("console: refused connection from "), 0u) << console.Host.AllLogs();
    EXPECT_EQ(console.Host.CountLogs("to make room for one from 127.0.0.1"), 1u) << console.Host.AllLogs();
}

TEST(ConsoleListenerTest, ConnectionWithoutLogInIsClosedAfterTheTimeOut)
{
    TConsoleFixture console;
    // Logged in before the time limits shrink.
    auto operatorClient = console.LogIn();
    const uint32_t id = console.Listener->GetSessions().front()->GetId();
    auto half = console.Connect();
    {
        const consoletest::TScaledTime quick(0.01);
        auto idle = IdleTelnetCrowd(console.Port, 3);
        auto typing = console.Connect();
        typing->Send("admin\r\n");
        for (const auto& client : idle)
            EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(typing->WaitClosed()) << "a user name alone is no log-in";
        EXPECT_TRUE(WaitFor([&] { return console.Host.CountLogs("console: closed ") > 0; })) << console.Host.AllLogs();
    }
    EXPECT_EQ(operatorClient->Command(""), consoletest::Prompt(id, "/")) << "a logged-in session stays";
    half->Send("admin\r\n");
    EXPECT_TRUE(half->ReadUntil("password: ")) << "accepted before the limits shrank: it keeps its minute";
}

} // namespace
