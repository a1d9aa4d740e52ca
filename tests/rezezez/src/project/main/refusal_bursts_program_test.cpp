// The built program's lines that outside clients repeat, per client: wrong console and web
// log-ins from several addresses each leave their own first line, and the count of the rest
// is written when the burst's window ends, with no later event, or at the stop. Unknown SOAP
// calls of a listed caller leave a line per burst, not per request.
#include <netinet/tcp.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/generic/log/burst_lines.h"
#include "base/src/generic/socket/socket_test_support.h"
#include "rezezez/src/project/main/listening_road_fixture.h"
#include "rezezez/src/project/main/soap_door_support.h"

namespace {

using burst_lines::CountLines;
using burst_lines::EventsIn;
using burst_lines::FirstLines;

const std::vector<std::string> kConsoleSources = {"127.0.0.80", "127.0.0.81", "127.0.0.82"};
const std::vector<std::string> kWebSources = {"127.0.0.90", "127.0.0.91", "127.0.0.92"};
// Wrong log-ins per address: below the throttle's free failures.
constexpr int kAttemptsPerSource = 2;
// Rounds of them at most: all stay below the free failures.
constexpr int kRounds = 2;
constexpr int kWrongPasswords = 1000;
constexpr int kGuessers = 10;

// The console line of a wrong password from source, and the web one.
std::string ConsoleRejected(const std::string& source)
{
    return "login 'admin' rejected (client: " + source + ")";
}
std::string WebRejected(const std::string& source)
{
    return "gui: log-in 'unknown' rejected (client: " + source + ")";
}

class RefusalBurstsProgramTest : public ListeningRoadFixture {
protected:
    // Wrong passwords for admin on one console connection from source.
    void WrongConsolePasswords(const std::string& source, int attempts) const
    {
        const sockettest::TPeer peer = sockettest::TPeer::ConnectFrom(source.c_str(), consolePort_);
        ASSERT_TRUE(peer.Valid()) << source;
        // Each line at once: small writes held for an acknowledgement would make the attempts
        // outlast the log-in time-out.
        const int noDelay = 1;
        ::setsockopt(peer.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        std::string read;
        ASSERT_TRUE(ReadUntil(peer, read, "user: ")) << read;
        for (int i = 0; i < attempts; ++i) {
            peer.Send("admin\r\n");
            ASSERT_TRUE(ReadUntil(peer, read, "password: ")) << source << " " << i << ": " << read;
            // The line after a refused password asks for the user again.
            peer.Send("wrong\r\n\r\n");
            ASSERT_TRUE(ReadUntil(peer, read, "user: ")) << source << " " << i << ": " << read;
        }
    }
    // A web log-in with an unknown identity from source, answered. A busy GUI answers 503
    // (Retry-After) before it looks at the log-in, which is no attempt then: it is asked again
    // on a new connection.
    void WrongWebLogIn(const std::string& source) const
    {
        sockettest::TPeer peer;
        std::string read;
        bool answered = false;
        WaitFor([&] {
            peer = sockettest::TPeer::ConnectFrom(source.c_str(), webPort_);
            EXPECT_TRUE(peer.Valid()) << source;
            peer.Send("GET /gwy/login.json HTTP/1.1\r\nHost: 127.0.0.1\r\nx-gwy-t: tab\r\nx-gwy-i: guess\r\n"
                      "x-gwy-s: guess\r\nConnection: close\r\n\r\n");
            read.clear();
            answered = ReadUntil(peer, read, "\r\n\r\n");
            return !answered || read.size() < 12 || std::atoi(read.c_str() + 9) != 503;
        });
        ASSERT_TRUE(answered) << source << ": " << read;
        // The whole answer: the program closes the connection after it.
        char buffer[4096];
        for (size_t n; (n = peer.ReadSome(buffer, sizeof buffer, kTestPatienceMs)) != 0;)
            read.append(buffer, n);
        ASSERT_NE(read.find("\"success\""), std::string::npos) << source << ": " << read;
    }
    // The wrong log-ins of every address within moments.
    void WrongLogInsFromEachAddress() const
    {
        for (const std::string& source : kConsoleSources)
            WrongConsolePasswords(source, kAttemptsPerSource);
        for (const std::string& source : kWebSources)
            for (int i = 0; i < kAttemptsPerSource; ++i)
                WrongWebLogIn(source);
    }
    // Each address's first line is there, once, and the count of its other attempts.
    void EachAddressOnRecord(const std::string& log) const
    {
        for (const std::string& source : kConsoleSources) {
            EXPECT_EQ(FirstLines(log, {ConsoleRejected(source)}), 1u) << source << "\n" << log;
            EXPECT_EQ(EventsIn(log, {ConsoleRejected(source)}), uint64_t(kAttemptsPerSource)) << source << "\n" << log;
        }
        for (const std::string& source : kWebSources) {
            EXPECT_EQ(FirstLines(log, {WebRejected(source)}), 1u) << source << "\n" << log;
            EXPECT_EQ(EventsIn(log, {WebRejected(source)}), uint64_t(kAttemptsPerSource)) << source << "\n" << log;
        }
    }
    // Rounds of an address's attempts until its last line is a count: with no later event of
    // it, one only the clock can have written. A window that ends between two attempts of a
    // loaded machine leaves nothing to count: another round goes, within the free failures.
    // Every attempt is on record under its own address.
    void ClockWritesTheCount(const std::string& line, const std::function<void()>& round) const
    {
        uint64_t attempts = 0;
        std::vector<std::string> lines;
        for (int rounds = 0; rounds < kRounds; ++rounds) {
            round();
            attempts += kAttemptsPerSource;
            ASSERT_TRUE(WaitFor([&] { return EventsIn(Log(), {line}) == attempts; })) << line << "\n" << Log();
            lines = burst_lines::LinesWith(Log(), {line});
            if (burst_lines::IsCount(lines.back()))
                break;
        }
        EXPECT_TRUE(burst_lines::IsCount(lines.back())) << line << "\n" << Log();
    }
    // Reads from the peer until what was read holds text; false when the peer closed first.
    static bool ReadUntil(const sockettest::TPeer& peer, std::string& read, const std::string& text)
    {
        const size_t from = read.size();
        char buffer[4096];
        while (read.find(text, from) == std::string::npos) {
            const size_t n = peer.ReadSome(buffer, sizeof buffer, kTestPatienceMs);
            if (n == 0)
                return false;
            read.append(buffer, n);
        }
        return true;
    }
};

TEST_F(RefusalBurstsProgramTest, EachAddressHasItsLineAndTheClockWritesTheCountsWithNoLaterEvent)
{
    // The telnet log-in has the longest time there is: the default leaves 1.2 s at the time
    // scale, which a loaded machine can pass between two attempts.
    StartListening("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','LoginTimeout','86400');");
    // One address at a time, and nothing after its last attempt until its count is there.
    for (const std::string& source : kConsoleSources)
        ASSERT_NO_FATAL_FAILURE(ClockWritesTheCount(ConsoleRejected(source),
                                                    [&] { WrongConsolePasswords(source, kAttemptsPerSource); }));
    for (const std::string& source : kWebSources)
        ASSERT_NO_FATAL_FAILURE(ClockWritesTheCount(WebRejected(source), [&] {
            for (int i = 0; i < kAttemptsPerSource; ++i)
                WrongWebLogIn(source);
        }));
    Stop();
}

class RefusalBurstsAtStopProgramTest : public RefusalBurstsProgramTest {
protected:
    void SetUp() override
    {
        // Unscaled: the windows last beyond the stop.
        timeScale_ = ProgramTimeScale(1);
        RefusalBurstsProgramTest::SetUp();
    }
};

TEST_F(RefusalBurstsAtStopProgramTest, TheStopWritesTheCountsOfEveryAddress)
{
    StartListening();
    WrongLogInsFromEachAddress();
    Stop();
    EachAddressOnRecord(Log());
}

TEST_F(RefusalBurstsAtStopProgramTest, EveryOneOfAThousandWrongConsolePasswordsIsOnRecord)
{
    StartListening();
    // On connections side by side, each done well within the log-in time-out.
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuessers; ++i)
        guessers.emplace_back([this] { WrongConsolePasswords("127.0.0.83", kWrongPasswords / kGuessers); });
    for (std::thread& guesser : guessers)
        guesser.join();
    Stop();
    const std::string log = Log();
    // Each attempt is checked and rejected, or delayed by the throttle unchecked.
    const uint64_t rejected = EventsIn(log, {ConsoleRejected("127.0.0.83")});
    const uint64_t delayed = EventsIn(log, {"login 'admin' delayed, ", "(client: 127.0.0.83)"});
    EXPECT_EQ(rejected + delayed, uint64_t(kWrongPasswords)) << rejected << " + " << delayed << "\n" << log;
    EXPECT_GT(delayed, 0u);
    EXPECT_LT(LogCount("(client: 127.0.0.83)"), size_t(20)) << log;
}

TEST_F(RefusalBurstsProgramTest, UnknownSoapCallsOfAListedCallerAreLoggedPerBurstWithACountThatAddsUp)
{
    constexpr int kCalls = 500;
    StartListening();
    const int port = WaitLoggedPort("gwy server port: (\\d+)");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    const std::string call = soap_door::SoapCall("NoSuchCall", "<NoSuchCall/>");
    int unknown = 0;
    for (int i = 0; i < kCalls; ++i) {
        const std::string answer = soap_door::Exchange(port, call);
        ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << i << ": " << answer;
        // Automates held longer than the (scaled) wait answer busy instead.
        unknown += answer.find("unknown function") != std::string::npos ? 1 : 0;
    }
    ASSERT_GT(unknown, 0);
    Stop();
    const std::string log = Log();
    const std::vector<std::string> line = {"received unknown soapaction: NoSuchCall (client: 127.0.0.1)"};
    EXPECT_EQ(EventsIn(log, line), uint64_t(unknown)) << log.substr(0, 20000);
    // A line per window of the burst, far fewer than the calls.
    EXPECT_LE(burst_lines::LinesWith(log, line).size() * 10, size_t(kCalls)) << log.substr(0, 20000);
    EXPECT_EQ(LogCount("received function 'NoSuchCall'"), 0u) << log.substr(0, 20000);
}

} // namespace
