// The built program's own SOAP server keeps room for the configured PMS host: while openers
// from many listed station addresses keep it full and churning, every call from the PMS host
// gets its answer.
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/soap_door_support.h"

namespace {

using soap_door::Exchange;
using soap_door::TestMessage;

constexpr int kOpeners = 4;
// Listed station addresses, 127.0.0.20 on, shared out among the openers.
constexpr int kStations = 58;
// Connections each opener keeps open: together more than the server holds.
constexpr size_t kKeptOpen = 40;
constexpr int kPmsCalls = 300;
// Bound of the connections one opener opens.
constexpr int kMostOpens = 200000;
// A head ended by bare line feeds, which is never a complete request.
const std::string kStationHead = "GET / HTTP/1.1\nHost: 127.0.0.1\n\n";

class SoapKeptHostProgramTest : public road_test::RoadFixture {
protected:
    static std::string Station(int i) { return "127.0.0." + std::to_string(20 + i); }

    // The program with the stations on the caller list and a request time-out no opener reaches.
    int StartListed()
    {
        std::string callers = "127.0.0.1";
        for (int i = 0; i < kStations; ++i)
            callers += "," + Station(i);
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE Section='System' AND Key IN ('StationCallers','StationRequestTimeout');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('System','StationCallers','" + callers +
            "'),('System','StationRequestTimeout','86400');");
        Start();
        int port = 0;
        EXPECT_TRUE(WaitFor([&] { return soap_door::FindStationPort(Log(), port); })) << Log();
        return port;
    }

    // Opens connections from its stations one after the other, each with a head, keeping the
    // last kKeptOpen open, till stop.
    static void Open(int opener, int port, const std::atomic<bool>& stop, std::atomic<int>& opened)
    {
        std::deque<int> open;
        for (int i = opener; !stop && i < kMostOpens * kOpeners; i += kOpeners) {
            const int socket = soap_door::ConnectFrom(Station(i % kStations), port, 5);
            if (socket < 0)
                continue;
            ++opened;
            ::send(socket, kStationHead.data(), kStationHead.size(), MSG_NOSIGNAL);
            open.push_back(socket);
            if (open.size() > kKeptOpen) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (const int socket : open)
            ::close(socket);
    }
};

TEST_F(SoapKeptHostProgramTest, EveryCallOfThePmsHostIsAnsweredWhileStationsChurn)
{
    const int port = StartListed();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(Exchange(port, TestMessage()).starts_with("HTTP/1.1 200")) << Log();
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i)
        openers.emplace_back([&, i] { Open(i, port, stop, opened); });
    // The server is full before the PMS calls: it closed a station's connection to make room,
    // or refused a station's newcomer. A loaded program accepts a burst of connections before
    // it reads their heads; while the silent ones are spread evenly over the stations, the
    // newcomer's address holds as many as any and is the one that goes.
    const bool full = WaitFor([&] {
        return LogCount("to make room for one from") > 0 ||
               LogCount("refused connection from 127.0.0.") > LogCount("refused connection from 127.0.0.1:");
    });
    int answered = 0;
    std::string unanswered;
    for (int i = 0; full && i < kPmsCalls; ++i) {
        const std::string answer = Exchange(port, TestMessage());
        if (answer.starts_with("HTTP/1.1 200"))
            ++answered;
        else if (unanswered.empty())
            unanswered = std::to_string(i) + ": '" + answer + "'";
    }
    stop = true;
    for (std::thread& opener : openers)
        opener.join();
    ASSERT_TRUE(full) << Log();
    EXPECT_EQ(answered, kPmsCalls) << unanswered << "\n" << Log();
    EXPECT_EQ(LogCount("refused connection from 127.0.0.1:"), 0u) << Log();
    EXPECT_GT(opened, kOpeners * int(kKeptOpen));
    Stop();
}

} // namespace
