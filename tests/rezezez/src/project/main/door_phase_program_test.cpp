// The built program's web port under clients that hold its places or its memory: kept-alive
// connections that began their next request make room for a new client, a client that sends
// without reading holds no more than its bound and stalls nobody, and a client still sending
// when its request is refused reads the answer instead of a reset.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/src/platform/resident_figures.h"
#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/process_status.h"

namespace {

constexpr char kAlive[] = "GET /gwy/alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr long kMiBInKiB = 1024;

// The status of an answer text; 0 when none came.
int StatusOf(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }

class DoorPhaseProgramTest : public road_test::RoadFixture, public guitest::TWebClient {
protected:
    int Port() const override { return port_; }

    // The program with its web server on a free port, nothing closed by time, the extra
    // statements run on its data and the extra environment given to it.
    void StartWeb(const std::string& statements = "", const std::vector<std::string>& environment = {})
    {
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key IN ('Port','RequestTimeout','BodyLimit');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RequestTimeout','86400');" +
            statements);
        std::vector<std::string> variables{road_test::kTimeScale};
        variables.insert(variables.end(), environment.begin(), environment.end());
        startLines_ = LogCount(kStartLine);
        NoteLaunch();
        program_ = std::make_unique<TProgramProcess>(std::vector<std::string>{"-c", "--f", Data()}, Work(),
                                                     folder_.File("out"), variables);
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(WaitWebPort(port_)) << Log();
    }

    int port_ = 0;
};

// 70 connections from two addresses each complete one request and send one byte of the
// next: the connection heard from least recently makes room for a new client.
TEST_F(DoorPhaseProgramTest, KeptAliveConnectionsThatBeganTheirNextRequestMakeRoom)
{
    StartWeb();
    std::vector<webtest::TPeer> crowd;
    for (const char* source : {"127.0.0.20", "127.0.0.21"})
        for (int i = 0; i < 35; ++i) {
            crowd.push_back(webtest::TPeer::ConnectFrom(source, Port()));
            // Answered, or closed when there was no room.
            if (crowd.back().Send(kAlive) && StatusOf(webtest::ReadAnswer(crowd.back())) == 200) {
                EXPECT_TRUE(crowd.back().Send("G"));
            }
        }
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
    EXPECT_TRUE(WaitFor([&] {
        return LogCount("closed the connection heard from least recently with an unfinished or no next request") > 0;
    })) << Log();
    Stop();
}

// Freed memory goes back at once, so that the resident figures show what is held.
const std::vector<std::string> kMemoryEnvironment{
    "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"};

// Sends requests on socket without reading until the program has taken none for a while,
// or the patience ran out; the bytes sent.
uint64_t FloodUntilHeld(int socket, const std::string& requests)
{
    constexpr int kHeldMs = 2000;
    constexpr auto kPatience = std::chrono::seconds(30);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    uint64_t sent = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(socket, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += uint64_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd entry{socket, POLLOUT, 0};
        if (::poll(&entry, 1, kHeldMs) == 0)
            break;
    }
    return sent;
}

// One client without a session sends style sheet requests back to back with a small receive
// window and never reads: the program stops reading it, its memory stays within a few MiB
// of the bound, a new client is answered meanwhile, and the memory returns when it closes.
TEST_F(DoorPhaseProgramTest, AClientThatSendsWithoutReadingHoldsItsBoundAndStallsNobody)
{
    // The web alone: the interface's start-up runs beside the first requests and would
    // grow the process after the baseline.
    StartWeb("UPDATE 'Interface.Config' SET Value='0' WHERE Section='System' AND Key='Active';", kMemoryEnvironment);
    const pid_t pid = process_status::ProcessIn(Work());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Request("GET", "/gwy/alive").Status, 200);
    const std::string request = "GET /gwy/css/gwy.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    {
        // A client that reads has first as many answers as the bound holds (some 2 KiB each):
        // the baseline holds what serving them leaves (code first run, the allocator's
        // caches), the flooder's figures its own.
        const webtest::TPeer reader = webtest::TPeer::ConnectFrom("127.0.0.31", Port());
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(reader.Send(request)) << i;
            ASSERT_EQ(StatusOf(webtest::ReadAnswer(reader)), 200) << i;
        }
    }
    const long before = process_status::StatusKiB(pid, "VmRSS");
    const bool peakReset = process_status::ResetPeak(pid);

    webtest::TPeer flooder = webtest::TPeer::ConnectFrom("127.0.0.30", Port(), SO_RCVBUF, 4096);
    ASSERT_TRUE(flooder.Valid());
    std::string requests;
    for (int i = 0; i < 100; ++i)
        requests += request;
    const uint64_t sent = FloodUntilHeld(flooder.Get(), requests);
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200) << "a new client while the flooder waits";
    const long held = process_status::StatusKiB(pid, "VmRSS");
    const long peak = process_status::StatusKiB(pid, "VmHWM");
    flooder.Close();
    if (kResidentFiguresCannotJudge) {
        Stop();
        GTEST_SKIP() << "the client was served beside the flooder; its memory not judged: "
                     << kResidentFiguresCannotJudge;
    }
    long after = 0;
    EXPECT_TRUE(WaitFor([&] {
        Request("GET", "/gwy/alive");
        after = process_status::StatusKiB(pid, "VmRSS");
        return after < before + 8 * kMiBInKiB;
    })) << after;
    const std::string figures = "sent " + std::to_string(sent) + " bytes; VmRSS before " + std::to_string(before) +
                                " KiB, while held " + std::to_string(held) + " KiB, after the close " +
                                std::to_string(after) + " KiB; VmHWM " + (peakReset ? std::to_string(peak) : "-") +
                                " KiB";
    std::cout << figures << std::endl;
    EXPECT_LT(held, before + 32 * kMiBInKiB) << figures;
    if (peakReset) {
        EXPECT_LT(peak, before + 32 * kMiBInKiB) << figures;
    }
    Stop();
}

// A client sends a body over the bound in one write with a small send buffer: the program
// answers 413 after the head, reads and drops the rest, and the client's write completes and
// it reads the answer and the end.
TEST_F(DoorPhaseProgramTest, AClientStillSendingWhenRefusedReadsTheAnswer)
{
    constexpr size_t kBody = 512 * 1024;
    StartWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','BodyLimit','65536');");
    for (int i = 0; i < 3; ++i) {
        const webtest::TPeer client = webtest::TPeer::ConnectFrom("127.0.0.40", Port(), SO_SNDBUF, 16384);
        ASSERT_TRUE(client.Valid());
        const std::string request = "POST /gwy/alive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'x');
        const ssize_t sent = ::send(client.Get(), request.data(), request.size(), MSG_NOSIGNAL);
        const int error = errno;
        EXPECT_EQ(sent, ssize_t(request.size())) << i << ": " << std::strerror(error);
        const std::string answer = webtest::ReadAnswer(client);
        EXPECT_EQ(StatusOf(answer), 413) << i << ": " << answer;
        EXPECT_TRUE(client.WaitClosed()) << i;
    }
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
    Stop();
}

} // namespace
