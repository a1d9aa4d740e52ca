// The built program's own SOAP server, the door the PMS calls through, under crowds and
// hostile requests: the program keeps running and serves the PMS, closes connections that
// complete no request in time, refuses lengths that are no number within the bound, refuses
// callers off the list before reading them (one line per burst), answers each request on its
// own connection, keeps the PMS served and memory bounded under large bodies of other
// callers, and gives memory back after large requests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/src/generic/log/burst_lines.h"
#include "base/src/platform/resident_figures.h"

#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/process_status.h"
#include "rezezez/src/project/main/soap_door_support.h"

namespace {

using soap_door::Exchange;
using soap_door::SoapCall;
using soap_door::TestMessage;
using loopback::TSilentCrowd;

// More connections than the server holds, from the configured PMS host itself.
constexpr size_t kCrowd = 200;
// Rounds of the crowd that the program closes while the PMS calls: each connection is
// closed (made room for, or timed out) and opened again this often on average.
constexpr size_t kCrowdRounds = 3;
constexpr int kLeastCalls = 10;
constexpr int kMostCalls = 2000;

const std::string kEmptyEnvelope = "<SOAP-ENV:Body>\r\n</SOAP-ENV:Body>";

class SoapDoorProgramTest : public road_test::RoadFixture {
protected:
    // The configured program started with the settings; the port of its SOAP server. With
    // exactMemory, memory the program frees is not held back by the address checks.
    int StartWith(const std::vector<std::pair<std::string, std::string>>& system = {}, bool exactMemory = false)
    {
        Prepare();
        for (const auto& [key, value] : system)
            Sql("DELETE FROM 'Interface.Config' WHERE Section='System' AND Key='" + key +
                "';INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('System','" + key + "','" + value + "');");
        if (exactMemory) {
            startLines_ = LogCount(kStartLine);
            program_ = std::make_unique<TProgramProcess>(
                std::vector<std::string>{"-c", "--f", Data()}, Work(), folder_.File("out-memory"),
                std::vector<std::string>{road_test::kTimeScale, "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"});
            EXPECT_TRUE(program_->Started());
        } else {
            Start();
        }
        int port = 0;
        EXPECT_TRUE(WaitFor([&] { return soap_door::FindStationPort(Log(), port); })) << Log();
        return port;
    }
    // A call of the PMS is answered with the empty envelope.
    static bool Answered(const std::string& answer)
    {
        return answer.starts_with("HTTP/1.1 200") && answer.find(kEmptyEnvelope) != std::string::npos;
    }
    // The request is answered with the empty envelope once automates that stay locked no
    // longer answer it busy.
    static bool AnsweredAfterBusy(int port, const std::string& request)
    {
        return Answered(soap_door::AnswerAfterBusy(port, request));
    }
    long Status(const std::string& name) const { return process_status::StatusKiB(program_->Pid(), name); }
    void NothingFatal() const
    {
        EXPECT_EQ(LogCount("shutdown interface"), 0u) << Log();
        EXPECT_EQ(LogCount("exception: halvik server"), 0u) << Log();
    }
};

TEST_F(SoapDoorProgramTest, CrowdFromThePmsHostNeitherEndsTheProgramNorKeepsThePmsOut)
{
    const int port = StartWith();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    // The start-up inhouse check ends before the PMS knows the guest below: else its chain
    // asks for the guest as well.
    ASSERT_TRUE(WaitFor([&] {
        std::smatch found;
        const std::string log = Log();
        return std::regex_search(log, found, std::regex("ref: (\\d+) stored 'inhouse check'")) &&
               LogCount("ref: " + found[1].str() + " deleted by automate: 2.1") == 1;
    })) << Log();
    {
        TSilentCrowd crowd("127.0.0.1", port, kCrowd);
        ASSERT_TRUE(WaitFor([&] { return crowd.Closed() >= kCrowd; })) << crowd.Closed() << Log();
        int calls = 0;
        for (; calls < kMostCalls && (calls < kLeastCalls || crowd.Closed() < kCrowdRounds * kCrowd); ++calls) {
            const std::string answer = Exchange(port, TestMessage());
            ASSERT_TRUE(Answered(answer)) << calls << ": " << answer << "\n" << Log();
        }
        EXPECT_GE(crowd.Closed(), kCrowdRounds * kCrowd) << calls;
    }
    EXPECT_GT(LogCount("to make room for one from 127.0.0.1"), 0u) << Log();

    // After the crowd, a check-in runs its chain against the PMS, which knows the guest.
    Json::Value guests = TPmsPeer::Message("inhouse");
    Json::Value guest;
    guest["ResNo"] = 4711;
    guest["Room"] = "101";
    guest["RoomType"] = 0;
    guest["flags"]["LN"] = "Lind";
    guests["guests"].append(guest);
    ASSERT_TRUE(pms_.Command(guests)["ok"].asBool());
    // Automates held past the (scaled) wait answer "still busy", which the PMS asks again.
    const std::string checkIn = soap_door::AnswerAfterBusy(
        port, SoapCall("AuthorizationSwitch", "<AuthorizationSwitch><AuthorizationInfo><ResNo>4711</ResNo>"
                                              "<GRXHotel>1</GRXHotel><RoomNo>101</RoomNo><RoomType>0</RoomType>"
                                              "<Check>1</Check><StationID>5</StationID></AuthorizationInfo>"
                                              "</AuthorizationSwitch>"));
    EXPECT_TRUE(Answered(checkIn)) << checkIn;
    // Each step asks the PMS once; the last one writes the tills' guest list.
    const std::vector<std::string> steps{"ValidResNo", "GuestInquiry", "RoomDetails", "WakeupCall",
                                         "GuestMessageInquiry"};
    EXPECT_TRUE(WaitFor([&] {
        std::smatch found;
        const std::string log = Log();
        return std::all_of(steps.begin(), steps.end(), [&](const std::string& step) { return pms_.Count(step) > 0; }) &&
               std::regex_search(log, found, std::regex("ref: (\\d+) stored 'authorization switch' resno: 4711")) &&
               LogCount("ref: " + found[1].str() + " deleted by automate: 1.1") == 1;
    })) << Log();
    for (const std::string& step : steps)
        EXPECT_EQ(pms_.Count(step), 1) << step << "\n" << Log();
    NothingFatal();
    Stop();
}

TEST_F(SoapDoorProgramTest, ConnectionsThatCompleteNoRequestAreClosedWithinTheTimeOut)
{
    // 0.6 s at the test's time scale.
    const int port = StartWith({{"StationRequestTimeout", "30"}});
    ASSERT_GT(port, 0);
    TSilentCrowd silent("127.0.0.1", port, 60, false);
    // A head that comes one byte at a time, and a head complete with a body that does not.
    const std::string head = "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"TestMessage\"\r\n";
    const int dribbling = soap_door::ConnectFrom("127.0.0.1", port);
    const int bodiless = soap_door::ConnectFrom("127.0.0.1", port);
    ASSERT_GE(dribbling, 0);
    ASSERT_GE(bodiless, 0);
    const std::string promise = head + "Content-Length: 100\r\n\r\n<a>";
    ASSERT_EQ(::send(bodiless, promise.data(), promise.size(), MSG_NOSIGNAL), ssize_t(promise.size()));
    size_t sent = 0;
    bool dribblingClosed = false;
    EXPECT_TRUE(WaitFor([&] {
        if (!dribblingClosed) {
            // One byte, then a pause that ends early when the program closes.
            const char byte = head[sent++ % head.size()];
            pollfd polled{dribbling, POLLIN, 0};
            dribblingClosed = ::send(dribbling, &byte, 1, MSG_NOSIGNAL) != 1 ||
                              (::poll(&polled, 1, 50) == 1 && soap_door::ReadToEnd(dribbling).empty());
        }
        return dribblingClosed && silent.Closed() == 60;
    })) << silent.Closed() << " " << sent << "\n" << Log();
    EXPECT_EQ(soap_door::ReadToEnd(bodiless), "");
    ::close(dribbling);
    ::close(bodiless);
    EXPECT_GT(LogCount("connection(s) that completed no log-in or request in time"), 0u) << Log();
    EXPECT_TRUE(Answered(Exchange(port, TestMessage())));
    NothingFatal();
    Stop();
}

// Sends count times the bytes while it reads what comes, until the program closes the
// connection or all went out and the answer ended; what came.
std::string StreamAndRead(int socket, const std::string& bytes, size_t count)
{
    std::string answer;
    size_t sent = 0;
    const size_t total = bytes.size() * count;
    for (;;) {
        pollfd polled{socket, short(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (::poll(&polled, 1, soap_door::kPatienceSeconds * 1000) != 1)
            return answer;
        if (polled.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                return answer;
            if (n > 0)
                answer.append(buffer, size_t(n));
        }
        if (sent < total && (polled.revents & POLLOUT)) {
            const size_t at = sent % bytes.size();
            const ssize_t n = ::send(socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else if (!(errno == EAGAIN || errno == EWOULDBLOCK))
                sent = total;
        }
    }
}

// Digits beyond the bound are answered 413, a length that is not digits alone 400.
TEST_F(SoapDoorProgramTest, AnnouncedLengthThatIsNoNumberWithinTheBoundIsRefused)
{
    const int port = StartWith();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(Answered(Exchange(port, TestMessage())));
    const long before = Status("VmHWM");
    // The bytes streamed after each head; the bound holds on them too.
    const std::string stream(1 << 20, 'x');
    constexpr size_t kStreamed = 40;
    const struct {
        const char* length;
        const char* status;
    } cases[] = {{"9223372036854775808", "413"}, {"100000000000000000000000", "413"}, {"-1", "400"},
                 {"18446744073709551621", "413"}, {"12abc", "400"}, {"16777217", "413"}};
    for (const auto& [length, status] : cases) {
        const int socket = soap_door::ConnectFrom("127.0.0.1", port);
        ASSERT_GE(socket, 0);
        const std::string head = "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"TestMessage\"\r\n"
                                 "Content-Length: " + std::string(length) + "\r\n\r\n";
        ASSERT_EQ(::send(socket, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        const std::string answer = StreamAndRead(socket, stream, kStreamed);
        ::close(socket);
        EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + status)) << length << ": " << answer.substr(0, 200);
        EXPECT_TRUE(Answered(Exchange(port, TestMessage()))) << length;
    }
    const long after = Status("VmHWM");
    std::cout << "VmHWM before " << before << " KiB, after the streams " << after << " KiB" << std::endl;
    NothingFatal();
    Stop();
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << "the lengths were answered; the memory of the streams not judged: "
                     << kResidentFiguresCannotJudge;
    // The streamed bytes are dropped, not held.
    EXPECT_LT(after - before, 32L * 1024) << before << " " << after;
}

// Twenty bodies of 15 MiB at once from the PMS host: all are answered, and once they are,
// the program's resident memory is back near where it was.
TEST_F(SoapDoorProgramTest, LargeRequestsAtOnceAreAnsweredAndTheirMemoryGivenBack)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    constexpr size_t kRequests = 20;
    // The longest request time-out there is and a caller's patience of ten minutes: time
    // enough to send them all, whatever the machine.
    constexpr int kLargePatience = 600;
    const int port = StartWith({{"StationRequestTimeout", "86400"}}, true);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(Answered(Exchange(port, TestMessage())));
    const long residentBefore = Status("VmRSS");
    const long peakBefore = Status("VmHWM");
    const std::string request =
        SoapCall("TestMessage", "<TestMessage>" + std::string(size_t(15) << 20, ' ') + "</TestMessage>");
    std::atomic<size_t> answered{0};
    {
        std::vector<std::thread> callers;
        for (size_t i = 0; i < kRequests; ++i)
            callers.emplace_back(
                [&] { answered += Answered(Exchange(port, request, "127.0.0.1", kLargePatience)) ? 1 : 0; });
        for (std::thread& caller : callers)
            caller.join();
    }
    EXPECT_EQ(answered.load(), kRequests);
    // The last request's memory goes back right after its answer went out.
    long residentAfter = 0;
    EXPECT_TRUE(WaitFor([&] { return (residentAfter = Status("VmRSS")) - residentBefore < 64L * 1024; }));
    const long peakAfter = Status("VmHWM");
    std::cout << "VmHWM before " << peakBefore << " KiB, after " << peakAfter << " KiB; VmRSS before "
              << residentBefore << " KiB, after " << residentAfter << " KiB" << std::endl;
    NothingFatal();
    Stop();
}

// A check-in of the PMS with a chunked body is read as the chunks' data and runs; a head
// whose framing the strict reader refuses is answered 400 and closed, and runs nothing.
TEST_F(SoapDoorProgramTest, ChunkedCallIsDecodedAndFramingThatCannotBeReadIsRefused)
{
    const int port = StartWith();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    const auto checkIn = [](int resNo) {
        return SoapCall("AuthorizationSwitch", "<AuthorizationSwitch><AuthorizationInfo><ResNo>" +
                                                   std::to_string(resNo) + "</ResNo><GRXHotel>1</GRXHotel><RoomNo>" +
                                                   std::to_string(resNo - 4610) + "</RoomNo><RoomType>0</RoomType>"
                                                   "<Check>1</Check><StationID>5</StationID></AuthorizationInfo>"
                                                   "</AuthorizationSwitch>");
    };
    // The call's body in three chunks, one with an extension, behind a head without a length.
    const std::string call = checkIn(4711);
    const size_t bodyAt = call.find("\r\n\r\n") + 4;
    std::string head = call.substr(0, bodyAt - 2);
    head.replace(head.find("Content-Length: "), head.find("\r\n", head.find("Content-Length: ")) -
                                                     head.find("Content-Length: ") + 2, "");
    const std::string body = call.substr(bodyAt);
    const auto chunk = [](const std::string& data, const std::string& extension = "") {
        std::ostringstream size;
        size << std::hex << data.size();
        return size.str() + extension + "\r\n" + data + "\r\n";
    };
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(body.substr(0, 100)) +
                                chunk(body.substr(100, 7), ";part=2") + chunk(body.substr(107)) + "0\r\n\r\n";
    // Start-up work may hold the automates a while: "still busy" is asked again.
    const std::string answer = soap_door::AnswerAfterBusy(port, chunked);
    EXPECT_TRUE(Answered(answer)) << answer;
    // Its chain asks the PMS about the reservation.
    const auto pmsAsked = [&](const std::string& resNo) {
        for (int index = 0; index < pms_.Count(); ++index)
            if (pms_.Request(index).find("<ResNo>" + resNo + "</ResNo>") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return pmsAsked("4711"); })) << Log();
    EXPECT_EQ(LogCount("unknown soapaction"), 0u) << Log();

    // The other guest's check-in behind heads that cannot be read alike by every reader.
    const std::string other = checkIn(4712);
    const size_t lengthEnd = other.find("\r\n", other.find("Content-Length: ")) + 2;
    const std::string refusedHeads[] = {
        other.substr(0, lengthEnd) + "Content-Length: 5\r\n" + other.substr(lengthEnd),
        other.substr(0, lengthEnd) + "Transfer-Encoding: chunked\r\n" + other.substr(lengthEnd),
        other.substr(0, lengthEnd) + "Transfer-Encoding: gzip\r\n" + other.substr(lengthEnd),
        other.substr(0, lengthEnd) + "SOAPAction : \"AuthorizationSwitch\"\r\n" + other.substr(lengthEnd),
    };
    for (const std::string& request : refusedHeads) {
        const std::string refused = Exchange(port, request);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << request.substr(0, lengthEnd + 40) << "\n" << refused;
        EXPECT_EQ(refused.find("HTTP/1.1", 1), std::string::npos) << refused;
    }
    EXPECT_TRUE(Answered(Exchange(port, TestMessage())));
    EXPECT_EQ(LogCount("resno: 4712"), 0u) << Log();
    EXPECT_FALSE(pmsAsked("4712"));
    NothingFatal();
    Stop();
}

TEST_F(SoapDoorProgramTest, RefusedCallersWriteOneLinePerBurst)
{
    const int port = StartWith();
    ASSERT_GT(port, 0);
    {
        // Not on the caller list: refused, and back at once.
        TSilentCrowd refused("127.0.0.2", port, 20);
        ASSERT_TRUE(WaitFor([&] { return refused.Closed() >= 400; })) << refused.Closed();
    }
    ASSERT_TRUE(Answered(Exchange(port, TestMessage())));
    // The log's writer thread files the line after the refusals; the counts of the burst come
    // as its windows end.
    EXPECT_TRUE(WaitFor([&] { return burst_lines::FirstLines(Log(), {"halvik: refused caller 127.0.0.2"}) == 1u; }))
        << Log();
    NothingFatal();
    Stop();
    EXPECT_GE(burst_lines::EventsIn(Log(), {"halvik: refused caller 127.0.0.2"}), 400u) << Log();
}

// A check-in of the PMS for the reservation in room 101, as the call element names it.
std::string CheckIn(int resNo, const std::string& call = "AuthorizationSwitch")
{
    return SoapCall("AuthorizationSwitch", "<" + call + "><AuthorizationInfo><ResNo>" + std::to_string(resNo) +
                                               "</ResNo><GRXHotel>1</GRXHotel><RoomNo>101</RoomNo><RoomType>0"
                                               "</RoomType><Check>1</Check><StationID>5</StationID>"
                                               "</AuthorizationInfo></" + call + ">");
}

TEST_F(SoapDoorProgramTest, ACheckInFromARefusedCallerIsNeverCarriedOut)
{
    const int port = StartWith();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    // Sent in the write that follows the connect: closed unanswered, and never read.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Exchange(port, CheckIn(4712), "127.0.0.200"), "") << i;
    EXPECT_TRUE(AnsweredAfterBusy(port, CheckIn(4711))) << Log();
    EXPECT_TRUE(WaitFor([&] { return LogCount("stored 'retrieve checkin status' resno: 4711") > 0; })) << Log();
    EXPECT_EQ(LogCount("resno: 4712") + LogCount("<ResNo>4712"), 0u) << Log();
    EXPECT_EQ(burst_lines::FirstLines(Log(), {"halvik: refused caller 127.0.0.200"}), 1u) << Log();
    NothingFatal();
    Stop();
    EXPECT_EQ(burst_lines::EventsIn(Log(), {"halvik: refused caller 127.0.0.200"}), 3u) << Log();
}

// Refused senders calling unknown functions in a loop while the PMS host calls: every call
// of the PMS gets its own answer, no refused request reaches the dispatcher, and the program
// keeps running.
TEST_F(SoapDoorProgramTest, RefusedSendersBesideThePmsNeitherTakeItsAnswersNorEndTheProgram)
{
    constexpr int kSenders = 10;
    constexpr int kPmsCalls = 100;
    // Requests per refused sender at most.
    constexpr int kMostRefused = 2000;
    const int port = StartWith();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    std::atomic<bool> stop{false};
    std::atomic<size_t> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&, i] {
            const std::string source = "127.0.0." + std::to_string(200 + i);
            const std::string call = SoapCall("NoSuchCall", "<NoSuchCall/>");
            for (int sent = 0; sent < kMostRefused && !stop; ++sent) {
                Exchange(port, call, source);
                ++refused;
            }
        });
    int answered = 0;
    std::string wrong;
    for (int i = 0; i < kPmsCalls; ++i) {
        // Every tenth call a check-in. An automate held longer than the (scaled) wait on a loaded
        // machine answers "still busy", which the PMS asks again, however often it comes.
        const std::string call = i % 10 == 9 ? CheckIn(4800 + i) : TestMessage();
        const std::string answer = soap_door::AnswerAfterBusy(port, call);
        if (Answered(answer))
            ++answered;
        else if (wrong.empty())
            wrong = answer;
    }
    stop = true;
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(answered, kPmsCalls) << wrong;
    EXPECT_GE(refused.load(), size_t(kSenders));
    EXPECT_EQ(LogCount("received unknown soapaction"), 0u) << Log();
    EXPECT_EQ(LogCount("'NoSuchCall'"), 0u) << Log();
    // One line per burst, not one per refusal.
    EXPECT_LE(LogCount("halvik: refused caller") * 10, refused.load()) << Log();
    NothingFatal();
    Stop();
}

// Sends the request while it reads what comes; what came until the program closed.
std::string SendAndRead(const std::string& source, int port, const std::string& request)
{
    const int socket = soap_door::ConnectFrom(source, port);
    if (socket < 0)
        return "";
    const std::string answer = StreamAndRead(socket, request, 1);
    ::close(socket);
    return answer;
}

// Twelve callers on the list send bodies of 15 MiB (180 MiB at once, near three budgets) again
// and again while the PMS host calls: every call of the PMS is answered, and the program's peak
// resident memory stays within the budget of held bodies and 64 MiB.
TEST_F(SoapDoorProgramTest, LargeBodiesOfOtherCallersNeitherLeaveThePmsUnansweredNorPassTheBudget)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    constexpr int kSenders = 12;
    constexpr int kPmsCalls = 60;
    constexpr long kBudgetKiB = 64L * 1024;
    const int port = StartWith({{"StationCallers", "127.0.0.1,127.0.0.3"}, {"StationRequestTimeout", "3000"},
                                {"StationBodyBudget", std::to_string(kBudgetKiB * 1024)}},
                               true);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(Answered(Exchange(port, TestMessage())));
    const long peakBefore = Status("VmHWM");
    const std::string large =
        SoapCall("TestMessage", "<TestMessage>" + std::string(size_t(15) << 20, ' ') + "</TestMessage>");
    std::atomic<bool> stop{false};
    std::atomic<size_t> served{0}, busy{0}, other{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&] {
            while (!stop) {
                const std::string answer = SendAndRead("127.0.0.3", port, large);
                (Answered(answer) ? served : answer.starts_with("HTTP/1.1 503") ? busy : other)++;
            }
        });
    int answered = 0;
    long slowestMs = 0;
    // The PMS calls while the large bodies come, at least till as many of them ended as there are senders.
    for (int i = 0; i < kPmsCalls || (served + busy + other < size_t(kSenders) && i < 50 * kPmsCalls); ++i) {
        const auto start = std::chrono::steady_clock::now();
        answered += Answered(Exchange(port, TestMessage())) ? 1 : 0;
        slowestMs = std::max<long>(slowestMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        if (answered <= i)
            break;
    }
    stop = true;
    for (std::thread& sender : senders)
        sender.join();
    const long peakAfter = Status("VmHWM");
    std::cout << "PMS calls answered " << answered << ", slowest " << slowestMs << " ms; large bodies answered "
              << served << ", refused busy " << busy << ", other " << other << "; VmHWM before " << peakBefore
              << " KiB, after " << peakAfter << " KiB" << std::endl;
    EXPECT_GE(answered, kPmsCalls);
    EXPECT_GT(served + busy + other, size_t(0));
    EXPECT_LE(peakAfter - peakBefore, kBudgetKiB + 64L * 1024) << peakBefore << " " << peakAfter;
    NothingFatal();
    Stop();
}

TEST_F(SoapDoorProgramTest, SoapActionsThatDifferOrNameAnotherCallRunNothing)
{
    const int port = StartWith();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    std::string twice = CheckIn(4713);
    twice.insert(twice.find("SOAPAction:"), "SOAPAction: \"TestMessage\"\r\n");
    std::string same = TestMessage();
    same.insert(same.find("SOAPAction:"), "SOAPAction: TestMessage \r\n");
    const struct {
        const char* name;
        std::string request;
        const char* status;
        const char* text;
    } cases[] = {
        {"two differing actions", twice, "HTTP/1.1 400", ""},
        {"call element of another function", CheckIn(4713, "TriggerLogin"), "HTTP/1.1 200", "<faultcode>1003</faultcode>"},
        {"call element with a prefix", CheckIn(4713, "m:TriggerLogin"), "HTTP/1.1 200", "<faultcode>1003</faultcode>"},
        {"the same action twice", same, "HTTP/1.1 200", "<SOAP-ENV:Body>"},
    };
    for (const auto& c : cases) {
        const std::string answer = Exchange(port, c.request);
        EXPECT_TRUE(answer.starts_with(c.status)) << c.name << ": " << answer;
        EXPECT_NE(answer.find(c.text), std::string::npos) << c.name << ": " << answer;
    }
    // A check-in whose call matches runs; those above ran nothing.
    EXPECT_TRUE(AnsweredAfterBusy(port, CheckIn(4714))) << Log();
    EXPECT_TRUE(WaitFor([&] { return LogCount("stored 'retrieve checkin status' resno: 4714") > 0; })) << Log();
    EXPECT_EQ(LogCount("resno: 4713") + LogCount("<ResNo>4713"), 0u) << Log();
    NothingFatal();
    Stop();
    // Both refused calls are on record: a caller's repeated refusal is counted in its burst.
    const std::string refusedCall = "halvik: call 'TriggerLogin' under soapaction 'AuthorizationSwitch' refused";
    EXPECT_EQ(burst_lines::EventsIn(Log(), {refusedCall}), 2u) << Log();
}

} // namespace
