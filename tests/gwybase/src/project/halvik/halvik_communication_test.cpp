// The link's settings, start with the station-port range, stop, routing and its maps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "halvik_fixture.h"

namespace {

// A listener on 127.0.0.1 that keeps a port busy; port 0 takes a free one.
class TBusyPort {
public:
    explicit TBusyPort(int port)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding fails when the port is already taken, which leaves Busy() false; the tests use
        // this as a probe of whether the link listens on a port.
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 1) != 0) {
            ::close(socket_);
            socket_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        // getsockname gives the port actually bound, which for port 0 is the one the kernel chose.
        port_ = ntohs(address.sin_port);
    }
    ~TBusyPort()
    {
        if (socket_ != -1)
            ::close(socket_);
    }
    bool Busy() const { return socket_ != -1; }
    int Port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// The ports the kernel hands out by itself, to connects and port-0 binds.
std::pair<int, int> EphemeralRange()
{
    // Fallback bounds, used where the kernel's setting cannot be read.
    std::pair<int, int> range{32768, 60999};
    std::ifstream settings("/proc/sys/net/ipv4/ip_local_port_range");
    settings >> range.first >> range.second;
    return range;
}

// Three consecutive ports held busy. They lie outside the ephemeral range, where no connect
// or port-0 bind elsewhere can take one, and a port some program bound by number moves the
// search on. The start depends on the process so that parallel runs look at other ports.
std::vector<std::unique_ptr<TBusyPort>> BusyRange()
{
    constexpr int Lowest = 10000;
    // Ports 10000 to 65535, that is 55536 candidates, each visited once as step wraps modulo
    // Count.
    constexpr int Count = 65536 - Lowest;
    const auto [low, high] = EphemeralRange();
    // A start derived from the process id spreads parallel runs over different parts of the range.
    const int start = int(::getpid() % Count);
    std::vector<std::unique_ptr<TBusyPort>> ports;
    for (int step = 0; step < Count && ports.size() < 3; ++step) {
        const int port = Lowest + (start + step) % Count;
        // The three must be consecutive: a wrap from 65535 to 10000, or a port skipped as
        // ephemeral, breaks adjacency and restarts the run. Example: held 32766 and 32767, then
        // 32768 is skipped, and at 32769 the last held port plus one is 32768, so the run is
        // cleared.
        if (!ports.empty() && ports.back()->Port() + 1 != port)
            ports.clear();
        if (port >= low && port <= high)
            continue;
        auto held = std::make_unique<TBusyPort>(port);
        if (held->Busy())
            ports.push_back(std::move(held));
        else
            ports.clear();
    }
    // An incomplete run after the whole search is dropped, so callers see zero ports and their
    // size assertion fails.
    if (ports.size() < 3)
        ports.clear();
    return ports;
}

using HalvikCommunicationTest = THalvikTest;

TEST_F(HalvikCommunicationTest, StationPortRangeTriesEveryPortAndLogsTheLastWhenAllAreBusy)
{
    const auto busy = BusyRange();
    ASSERT_EQ(busy.size(), 3u);
    const int first = busy[0]->Port();
    // All three ports are held, so Start fails and the logged error names the last port tried,
    // first + 2.
    config->SetValue("System", "StationPort", std::to_string(first) + " - " + std::to_string(first + 2));
    EXPECT_FALSE(link->Start());
    EXPECT_FALSE(link->IsActive());
    EXPECT_FALSE(link->HasClients());
    const std::string line = "gwy server failed, socket error: 10048 (port: " + std::to_string(first + 2) + ")";
    EXPECT_EQ(halvikHost.LevelOf(line), 3) << halvikHost.AllLines();
}

TEST_F(HalvikCommunicationTest, ReversedRangeListensOnTheNextFreePort)
{
    auto busy = BusyRange();
    ASSERT_EQ(busy.size(), 3u);
    const int first = busy[0]->Port();
    // Only the top port is freed, so the reversed range, written without spaces, must still reach
    // it.
    busy[2].reset();
    config->SetValue("System", "StationPort", std::to_string(first + 2) + "-" + std::to_string(first));
    ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
    EXPECT_EQ(link->GetServerPort(), first + 2);
    EXPECT_EQ(halvikHost.LevelOf("gwy server port: " + std::to_string(first + 2)), 6);
}

TEST_F(HalvikCommunicationTest, EmptyStationPortListensOnAFreePortAndMakesTheClients)
{
    halvikHost.EnabledClients = {1, 2};
    ASSERT_TRUE(link->Start());
    const int port = link->GetServerPort();
    ASSERT_GT(port, 0);
    // Binding the same port fails while the link listens there, so Busy() being false confirms the
    // reported port.
    TBusyPort probe(port);
    EXPECT_FALSE(probe.Busy()) << "the own server listens on the port it reports";
    EXPECT_EQ(link->GetClients(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(link->IsClientLoggedIn(1));
    EXPECT_TRUE(link->Stop());
    EXPECT_FALSE(link->IsActive());
    EXPECT_FALSE(link->HasClients());
    EXPECT_EQ(link->GetServerPort(), -1);
    // After Stop the port can be bound again.
    EXPECT_TRUE(TBusyPort(port).Busy()) << "the port is free again after the stop";
}

TEST_F(HalvikCommunicationTest, StationNumberThatIsNotPositiveLeavesTheLinkInactiveWithoutLog)
{
    // Zero, negative, blank and non-numeric station numbers each make Start fail without a server
    // or clients, and nothing is logged for any of them.
    for (const char* station : {"0", "-4", " ", "abc"}) {
        config->SetValue("System", "StationNumber", station);
        EXPECT_FALSE(link->Start()) << station;
        EXPECT_FALSE(link->IsActive());
        EXPECT_FALSE(link->HasServer());
        EXPECT_FALSE(link->HasClients());
    }
    EXPECT_EQ(halvikHost.AllLines(), "");
}

TEST_F(HalvikCommunicationTest, ReadConfigTakesFirstWordsDefaultsAndTheBoundedTimeout)
{
    // Leading spaces are skipped and only the first word is kept; the empty port falls back to 90,
    // the timeout of 31 comes back as 5, and "12 main" becomes "12".
    config->SetValue("ComServer", "IP", "  10.1.2.3 old");
    config->SetValue("ComServer", "Port", "");
    config->SetValue("ComServer", "Timeout", "31");
    config->SetValue("System", "StationNumber", "12 main");
    config->SetValue("System", "StationFakeIP", "192.168.7.7");
    link->ReadConfig();
    const TServerAddress com = link->GetComServer();
    EXPECT_EQ(com.IP, "10.1.2.3");
    EXPECT_EQ(com.Port, 90);
    EXPECT_EQ(com.Timeout, 5) << "never a blocking connect";
    EXPECT_EQ(com.Path, "/hv_soap");
    EXPECT_EQ(link->GetStationNumber(), "12");
    EXPECT_EQ(link->GetOwnIp(), "192.168.7.7");
}

TEST_F(HalvikCommunicationTest, FunctionServerLikeTheComServerIsSwitchedOffInTheStore)
{
    // Even with the host's flag set, ReadConfig leaves the function server unconfigured and
    // rewrites its stored settings to off and empty.
    halvikHost.FunctionServerFlag = true;
    config->SetValue("FunctionServer", "Enabled", "1");
    config->SetValue("FunctionServer", "IP", "127.0.0.1");
    config->SetValue("FunctionServer", "Port", std::to_string(peer->Port()));
    link->ReadConfig();
    EXPECT_FALSE(link->GetFunctionServer().IsConfigured());
    EXPECT_EQ(Stored("FunctionServer", "Enabled"), "0");
    EXPECT_EQ(Stored("FunctionServer", "IP"), "");
    EXPECT_EQ(Stored("FunctionServer", "Port"), "");
}

TEST_F(HalvikCommunicationTest, RoutingSendsActionsToTheFunctionServerOnlyWhenOneIsConfigured)
{
    const struct {
        bool functionServer;
        bool inhouseOnFunction;
        const char* action;
        bool toFunction;
    } cases[] = {
        {false, false, "GuestDetails", false}, {false, true, "InhouseInquiry", false},
        {true, false, "GWYLogin", false},      {true, false, "GWYLogout", false},
        {true, false, "DispatchSOAPCall", false}, {true, false, "InhouseInquiry", false},
        {true, true, "InhouseInquiry", true},  {true, false, "GuestDetails", true},
    };
    for (const auto& c : cases) {
        halvikHost.FunctionServerFlag = c.functionServer;
        halvikHost.InhouseOnFunction = c.inhouseOnFunction;
        config->SetValue("FunctionServer", "Enabled", "1");
        config->SetValue("FunctionServer", "IP", "127.0.0.2");
        config->SetValue("FunctionServer", "Port", "9100");
        link->ReadConfig();
        TServerAddress address;
        link->GetServerAddress(4, c.action, address);
        EXPECT_EQ(address.Client, c.toFunction ? -1 : 4) << c.action;
        EXPECT_EQ(address.IP, c.toFunction ? "127.0.0.2" : "127.0.0.1") << c.action;
        EXPECT_EQ(address.Port, c.toFunction ? 9100 : peer->Port()) << c.action;
        EXPECT_EQ(address.Path, "/hv_soap");
    }
}

TEST_F(HalvikCommunicationTest, FunctionServerGetsAConnectionOfItsOwnAndClientZeroIgnoresIt)
{
    halvikHost.FunctionServerFlag = true;
    config->SetValue("FunctionServer", "Enabled", "1");
    config->SetValue("FunctionServer", "IP", "127.0.0.2");
    config->SetValue("FunctionServer", "Port", "9100");
    // Before Start there are no clients, and client 0 then reads as logged in.
    EXPECT_TRUE(link->IsClientLoggedIn(0)) << "no clients at all";
    ASSERT_TRUE(link->Start());
    // The function server's connection is listed as client -1 after client 1.
    EXPECT_EQ(link->GetClients(), (std::vector<int32_t>{1, -1}));
    EXPECT_FALSE(link->IsLoggedIn(0));
    link->SetLoggedIn(1, true);
    EXPECT_TRUE(link->IsLoggedIn(0)) << "only the function server is not logged in";
    EXPECT_FALSE(link->IsLoggedIn(-1));
    // Client 7 does not exist, so setting it leaves the list unchanged.
    link->SetLoggedIn(7, true);
    EXPECT_FALSE(link->IsClientLoggedIn(7)) << "entries are only changed, never added";
}

TEST_F(HalvikCommunicationTest, InhouseChecksAreAddedOnlyWhenActiveAndQueuedInquiriesMarkThem)
{
    // Clearing an absent client adds nothing; client 0 reads as active while client 3 is marked
    // and inactive again once it is cleared.
    link->SetInhouseCheckActive(3, false);
    EXPECT_FALSE(link->IsInhouseCheckActive(0));
    link->SetInhouseCheckActive(3, true);
    EXPECT_TRUE(link->IsInhouseCheckActive(3));
    EXPECT_TRUE(link->IsInhouseCheckActive(0));
    link->SetInhouseCheckActive(3, false);
    EXPECT_FALSE(link->IsInhouseCheckActive(0));

    halvikHost.EnabledClients = {1, 2};
    halvikHost.InquiryClients = {2};
    ASSERT_TRUE(link->Start());
    // Only the clients named in InquiryClients are marked by a queued inquiry, so client 1 stays
    // inactive.
    link->QueueInhouseSync();
    EXPECT_FALSE(link->IsInhouseCheckActive(1));
    EXPECT_TRUE(link->IsInhouseCheckActive(2));
}

} // namespace
