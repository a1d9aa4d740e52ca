// The built program under a crowd of silent connections from many loopback addresses on its
// web and console listeners, each one opened again as soon as the program closes it: the
// operator still gets "/gwy/alive" answered, the console's log-in prompt, and completes
// the log-in; and when the operator's own address holds its cap, the operator from it is
// still served.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "generic/socket/socketbase.h"
#include "gwybase/src/project/gui/gui_channel_support.h"
#include "platform/command.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/silent_crowd.h"

namespace {

// 150 connections on each listener, more than twice what one listener holds.
constexpr uint32_t kCrowdAddresses = 50;
constexpr uint32_t kPerAddress = 3;
constexpr int kOperatorTries = 3;
// Longest wait for one connect or answer of the operator.
constexpr int kOperatorPatienceSeconds = 30;

// kPerAddress silent connections from each of addresses addresses (127.0.0.10 on) to each
// port.
std::vector<loopback::TMember> Crowd(const std::vector<int>& ports, uint32_t addresses = kCrowdAddresses)
{
    std::vector<loopback::TMember> members;
    for (uint32_t address = 0; address < addresses; ++address)
        for (const int port : ports)
            for (uint32_t i = 0; i < kPerAddress; ++i)
                members.push_back({"127.0.0." + std::to_string(10 + address), port});
    return members;
}

// An operator's connection from 127.0.0.1 to port; each wait for the program lasts at most
// the patience.
class TOperator {
public:
    explicit TOperator(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const timeval patience{kOperatorPatienceSeconds, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const sockaddr_in remote = loopback::Address("127.0.0.1", port);
        connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~TOperator() { ::close(socket_); }
    TOperator(const TOperator&) = delete;
    TOperator& operator=(const TOperator&) = delete;

    bool Send(const std::string& bytes) const
    {
        return connected_ &&
               (bytes.empty() || ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()));
    }
    // Reads until text came; false when the program closed first or the patience ran out.
    bool Expect(const std::string& text)
    {
        char buffer[4096];
        for (ssize_t n; connected_ && transcript_.find(text) == std::string::npos &&
                        (n = ::recv(socket_, buffer, sizeof buffer, 0)) > 0;)
            transcript_.append(buffer, size_t(n));
        return transcript_.find(text) != std::string::npos;
    }
    // The program has closed the connection (or it failed).
    bool Ended() const
    {
        pollfd entry{socket_, POLLIN | POLLRDHUP, 0};
        return !connected_ || (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
    }
    const std::string& Transcript() const { return transcript_; }

private:
    const int socket_;
    bool connected_ = false;
    std::string transcript_;
};

// One operator's exchange from 127.0.0.1: connects to port, sends request (when any) and
// reads until the text wanted came, the program closed or the patience ran out.
std::string OperatorExchange(int port, const std::string& request, const std::string& wanted)
{
    TOperator client(port);
    if (client.Send(request))
        client.Expect(wanted);
    return client.Transcript();
}

// An operator's log-in from 127.0.0.1: the client sends opening as it connects (a telnet
// client its window size), waits for "user: " and answers the prompts; what the console sent
// until its prompt after the log-in (or until it closed or the patience ran out).
std::string LogIn(int port, const std::string& opening, const std::string& user, const std::string& password)
{
    TOperator client(port);
    if (client.Send(opening) && client.Expect("user: ") && client.Send(user + "\r\n") && client.Expect("password: ") &&
        client.Send(password + "\r\n"))
        client.Expect(":/ # ");
    return client.Transcript();
}

// What a telnet client sends as it connects: IAC WILL NAWS, IAC SB NAWS 0 100 0 30 IAC SE.
const std::string kTelnetWindow{char(255), char(251), char(31), char(255), char(250), char(31),
                                char(0),   char(100), char(0),  char(30),  char(255), char(240)};

// The password of a new all-roles account "admin" in the data folder; "" on failure.
std::string CreateAdmin(const std::string& data)
{
    std::string output;
    EXPECT_EQ(0, platform::RunCommand({std::string(GWY_SOURCE_DIR) + "/tools/create-admin-account.sh", data}, &output));
    const size_t at = output.find("password ");
    return at == std::string::npos ? std::string() : output.substr(at + 9, 20);
}

// The browser's requests to the web port.
class TWeb : public guitest::TWebClient {
public:
    explicit TWeb(int port) : port_(port) {}
    int Port() const override { return port_; }

private:
    int port_;
};

class ListenerCrowdProgramTest : public road_test::RoadFixture {
protected:
    // The configured program's data folder with web and console on free ports.
    void PrepareListeners()
    {
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE (Section='WebAccess' OR Section='Debug') AND Key='Port';"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');"
            // Connections without log-in or request are not closed by time during the test.
            "DELETE FROM 'Interface.Config' WHERE Key IN ('RequestTimeout','LoginTimeout');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RequestTimeout','86400');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','LoginTimeout','86400');");
    }
    // Starts the program so prepared, with an administrator: its password and both ports.
    void StartListeners(std::string& password, int& webPort, int& consolePort)
    {
        PrepareListeners();
        password = CreateAdmin(Data());
        ASSERT_FALSE(password.empty());
        Start();
        webPort = WaitLoggedPort("gui: '[^']*:(\\d+)' activated");
        consolePort = WaitLoggedPort("service port: (\\d+)");
        ASSERT_GT(webPort, 0);
        ASSERT_GT(consolePort, 0);
    }
};

TEST_F(ListenerCrowdProgramTest, OperatorIsServedWhileACrowdHoldsBothListeners)
{
    PrepareListeners();
    Start();
    const int webPort = WaitLoggedPort("gui: '[^']*:(\\d+)' activated");
    const int consolePort = WaitLoggedPort("service port: (\\d+)");
    ASSERT_GT(webPort, 0);
    ASSERT_GT(consolePort, 0);
    {
        loopback::TSilentCrowd crowd(Crowd({webPort, consolePort}));
        // The crowd has filled both listeners and comes back as fast as it is closed.
        const size_t members = 2 * kCrowdAddresses * kPerAddress;
        ASSERT_TRUE(WaitFor([&] { return crowd.Closed() >= members; })) << crowd.Closed();
        for (int i = 0; i < kOperatorTries; ++i) {
            const std::string alive =
                OperatorExchange(webPort, "GET /gwy/alive HTTP/1.1\r\nHost: gwy\r\n\r\n", "\r\n\r\n");
            ASSERT_TRUE(alive.starts_with("HTTP/1.1 200")) << i << ": " << alive;
            const std::string prompt = OperatorExchange(consolePort, "", "user: ");
            ASSERT_NE(prompt.find("user: "), std::string::npos) << i << ": " << prompt;
        }
        EXPECT_TRUE(WaitFor([&] {
            return LogCount("closed the newest connection that sent nothing of the address holding the most") > 0;
        })) << Log();
    }
    Stop();
}

// The crowd comes back faster than the operator types: the connection that is sending its
// log-in is not the one closed to make room.
TEST_F(ListenerCrowdProgramTest, OperatorLogsInWhileALargerCrowdComesBack)
{
    constexpr uint32_t kLargerCrowd = 100;
    constexpr int kLogIns = 10;
    constexpr int kWebTries = 12;
    std::string password;
    int webPort = 0;
    int consolePort = 0;
    ASSERT_NO_FATAL_FAILURE(StartListeners(password, webPort, consolePort));
    {
        loopback::TSilentCrowd crowd(Crowd({webPort, consolePort}, kLargerCrowd));
        const size_t members = 2 * kLargerCrowd * kPerAddress;
        ASSERT_TRUE(WaitFor([&] { return crowd.Closed() >= members; })) << crowd.Closed();
        for (int i = 0; i < kLogIns; ++i) {
            const std::string transcript = LogIn(consolePort, kTelnetWindow, "admin", password);
            ASSERT_NE(transcript.find(":/ # "), std::string::npos) << i << ": " << transcript;
        }
        for (int i = 0; i < kWebTries; ++i) {
            const std::string alive =
                OperatorExchange(webPort, "GET /gwy/alive HTTP/1.1\r\nHost: gwy\r\n\r\n", "\r\n\r\n");
            ASSERT_TRUE(alive.starts_with("HTTP/1.1 200")) << i << ": " << alive;
        }
    }
    Stop();
}

// Waits without sending until the program closed the crowd's connections closings more
// times; false when it closed the operator's meanwhile.
bool WaitSilently(const TOperator& client, const loopback::TSilentCrowd& crowd, size_t closings)
{
    const size_t until = crowd.Closed() + closings;
    EXPECT_TRUE(WaitFor([&] { return crowd.Closed() >= until || client.Ended(); })) << crowd.Closed();
    return !client.Ended();
}

// A crowd of silent connections from a few addresses, opened again as soon as the program
// closes them, on one listener at a time; an operator from an address of its own sends nothing
// (a plain client after "user: " on the console, a browser before its request) while the
// program closes more of the crowd than the listener holds, each round: the operator keeps its
// place and is served.
TEST_F(ListenerCrowdProgramTest, OperatorWaitingSilentlyKeepsItsPlaceWhileACrowdComesBack)
{
    constexpr uint32_t kAddresses = 5;
    constexpr uint32_t kEach = 20;
    constexpr size_t kClosingsPerWait = 2 * TSocketBase::MaxConnections;
    constexpr int kRounds = 3;
    std::string password;
    int webPort = 0;
    int consolePort = 0;
    ASSERT_NO_FATAL_FAILURE(StartListeners(password, webPort, consolePort));
    const auto crowdOn = [&](int port) {
        std::vector<loopback::TMember> members;
        for (uint32_t address = 0; address < kAddresses; ++address)
            members.insert(members.end(), kEach, {"127.0.0." + std::to_string(10 + address), port});
        return members;
    };
    {
        loopback::TSilentCrowd crowd(crowdOn(consolePort));
        ASSERT_TRUE(WaitFor([&] { return crowd.Closed() >= kAddresses * kEach; })) << crowd.Closed();
        for (int i = 0; i < kRounds; ++i) {
            TOperator client(consolePort);
            ASSERT_TRUE(client.Expect("user: ")) << i << ": " << client.Transcript();
            ASSERT_TRUE(WaitSilently(client, crowd, kClosingsPerWait)) << i << ": closed after the greeting";
            ASSERT_TRUE(client.Send("admin\r\n") && client.Expect("password: ") && client.Send(password + "\r\n") &&
                        client.Expect(":/ # "))
                << i << ": " << client.Transcript();
        }
    }
    {
        loopback::TSilentCrowd crowd(crowdOn(webPort));
        ASSERT_TRUE(WaitFor([&] { return crowd.Closed() >= kAddresses * kEach; })) << crowd.Closed();
        for (int i = 0; i < kRounds; ++i) {
            TOperator client(webPort);
            ASSERT_TRUE(WaitSilently(client, crowd, kClosingsPerWait)) << i << ": closed before its request";
            ASSERT_TRUE(client.Send("GET /gwy/alive HTTP/1.1\r\nHost: gwy\r\n\r\n") && client.Expect("\r\n\r\n"));
            EXPECT_TRUE(client.Transcript().starts_with("HTTP/1.1 200")) << i << ": " << client.Transcript();
        }
    }
    Stop();
}

// The operator's own address holds its cap of silent connections on the console and on the
// web port, or of WebSockets of one session: the operator from that address is still served.
TEST_F(ListenerCrowdProgramTest, OperatorIsServedWhenItsOwnAddressHoldsItsCap)
{
    constexpr int kSilent = 60;
    constexpr int kWebSockets = 55;
    std::string password;
    int webPort = 0;
    int consolePort = 0;
    ASSERT_NO_FATAL_FAILURE(StartListeners(password, webPort, consolePort));
    const std::string alive = "GET /gwy/alive HTTP/1.1\r\nHost: gwy\r\n\r\n";
    for (const int port : {consolePort, webPort}) {
        std::vector<webtest::TPeer> silent;
        for (int i = 0; i < kSilent; ++i)
            silent.push_back(webtest::TPeer::ConnectFrom("127.0.0.1", port));
        if (port == consolePort) {
            const std::string prompt = OperatorExchange(port, "", "user: ");
            EXPECT_NE(prompt.find("user: "), std::string::npos) << prompt;
        } else {
            const std::string answer = OperatorExchange(port, alive, "\r\n\r\n");
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        }
    }

    TWeb web(webPort);
    const std::string session = web.LoginWhileBusy("admin", password);
    ASSERT_FALSE(session.empty()) << Log();
    std::vector<webtest::TPeer> sockets;
    for (int i = 0; i < kWebSockets; ++i) {
        // The GUI busy beyond its lock's patience refuses an upgrade: the page opens it again.
        std::string answer;
        ASSERT_TRUE(WaitFor([&] {
            webtest::TPeer socket = webtest::TPeer::ConnectFrom("127.0.0.1", webPort);
            if (!socket.Send(guitest::UpgradeFor(session)) ||
                !(answer = webtest::ReadAnswer(socket)).starts_with("HTTP/1.1 101"))
                return false;
            sockets.push_back(std::move(socket));
            return true;
        })) << i << ": " << answer;
    }
    const std::string answer = OperatorExchange(webPort, alive, "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(WaitFor([&] { return LogCount("closed the upgraded connection heard from least recently") > 0; }))
        << Log();
    Stop();
}

} // namespace
