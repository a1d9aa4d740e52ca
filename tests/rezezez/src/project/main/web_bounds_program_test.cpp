// What an outside client can make the built program's web server hold: request bodies are
// bounded and checked before they are read and timed out when they stop, chunked bodies are
// read to their last chunk, framing that cannot be read is refused, a kept-alive connection
// gets one answer per request and its later requests are timed out as its first, a WebSocket
// control flood is closed, and every answer forbids framing.
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "generic/sqlweb/websocketframe.h"
#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/page_message.h"
#include "rezezez/src/project/main/web_program_fixture.h"
#include "rezezez/src/project/main/process_status.h"

namespace {

using web_program::kAdmin;
using web_program::kAdminPassword;
using web_program::kDataRoute;
using web_program::kMiB;

class WebBoundsProgramTest : public web_program::TWebProgramTest {};

// Eight clients without a session offer 32 MiB bodies each to the data API and keep their
// connections: each is answered before its body is read, the program's resident memory
// stays low, and it answers other requests all the while. Announced lengths beyond the bound
// are answered 413 whatever the route, also with a session.
TEST_F(WebBoundsProgramTest, BodiesAreBoundedAndCheckedBeforeTheyAreRead)
{
    StartWeb();
    const pid_t pid = process_status::ProcessIn(Work());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Request("GET", "/gwy/alive").Status, 200);
    const long before = process_status::StatusKiB(pid, "VmRSS");
    // The peak starts again from now.
    process_status::ResetPeak(pid);

    std::vector<webtest::TPeer> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(webtest::TPeer::ConnectTo(Port()));
        const std::string head = Head("POST", kDataRoute, {"Content-Length: " + std::to_string(32 * kMiB)});
        const guitest::TAnswer answer = Offer(clients.back(), head, 32 * kMiB);
        EXPECT_EQ(answer.Status, 413) << i << answer.Head;
        EXPECT_NE(answer.Head.find("Connection: close"), std::string::npos) << answer.Head;
        EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200) << i;
    }
    const long peak = process_status::StatusKiB(pid, "VmHWM");
    std::cout << "resident memory: " << before << " kB before, peak " << peak << " kB" << std::endl;
    EXPECT_LT(peak - before, long(64 * 1024)) << before << " kB before, peak " << peak << " kB";

    // Within the bound but without a session: refused before the body, which never comes.
    for (const std::string& route : {std::string(kDataRoute), std::string("/gwy/api/v1/upload/")}) {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        ASSERT_TRUE(client.Send(Head("POST", route, {"Content-Length: " + std::to_string(8 * kMiB)})));
        const guitest::TAnswer refused = Parse(webtest::ReadAnswer(client));
        if (route == kDataRoute) {
            EXPECT_EQ(refused.Status, 200) << refused.Head;
            EXPECT_EQ(refused.Json()["event"].asInt(), 1002) << refused.Body;
        } else {
            EXPECT_EQ(refused.Status, 403) << refused.Head;
        }
        EXPECT_TRUE(client.WaitClosed()) << route;
    }

    // A length of 2 GiB is answered 413 at once, on a route the session may use and off any
    // route.
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    for (const std::string& target : {std::string(kDataRoute), std::string("/gwy/nothing/")}) {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        const guitest::TAnswer answer =
            Offer(client, Head("POST", target, {"x-gwy-session: " + session, "Content-Length: 2147483648"}), 0);
        EXPECT_EQ(answer.Status, 413) << target << answer.Head;
        EXPECT_TRUE(client.WaitClosed()) << target;
    }
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
}

// A chunked insert reaches the data API whole once its last chunk is in; a chunked body that
// grows beyond the configured bound is answered 413 and closed, and so is a longer announced
// length.
TEST_F(WebBoundsProgramTest, ChunkedBodiesAreReadToTheirLastChunkWithinTheBound)
{
    StartWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','BodyLimit','65536');");
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    // The first read describes the tables.
    const auto rows = [&] { return Rows({"x-gwy-session: " + session}); };
    const Json::ArrayIndex before = rows().size();
    const std::vector<std::string> headers = {"x-gwy-session: " + session, "Transfer-Encoding: chunked"};

    webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
    const std::string insert = R"({"insert":{"Device":4,"TAA":100,"Description":"Lobby"}})";
    ASSERT_TRUE(client.Send(Head("POST", kDataRoute, headers)));
    // Chunks of 1, 16 and the rest, the sizes in both cases of hex digits, a chunk extension.
    ASSERT_TRUE(client.Send("1\r\n" + insert.substr(0, 1) + "\r\n"));
    ASSERT_TRUE(client.Send("10;x=y\r\n" + insert.substr(1, 16) + "\r\n"));
    std::ostringstream size;
    size << std::uppercase << std::hex << insert.size() - 17;
    ASSERT_TRUE(client.Send(size.str() + "\r\n" + insert.substr(17) + "\r\n"));
    // Nothing is answered before the last chunk.
    EXPECT_FALSE(client.WaitReadable(200));
    ASSERT_TRUE(client.Send("0\r\n\r\n"));
    const guitest::TAnswer inserted = Parse(webtest::ReadAnswer(client));
    EXPECT_EQ(inserted.Status, 200) << inserted.Head;
    EXPECT_TRUE(inserted.Json()["success"].asBool()) << inserted.Body;
    EXPECT_EQ(inserted.Json()["insert"]["Description"].asString(), "Lobby") << inserted.Body;
    const Json::Value after = rows();
    ASSERT_EQ(after.size(), before + 1) << after;
    EXPECT_EQ(after[before]["Description"].asString(), "Lobby") << after;
    EXPECT_EQ(after[before]["TAA"].asInt(), 100) << after;

    // The connection stays usable for the next request.
    ASSERT_TRUE(client.Send(Head("GET", "/gwy/alive", {})));
    EXPECT_EQ(Parse(webtest::ReadAnswer(client)).Status, 200);

    // Chunks past the bound of 64 KiB.
    webtest::TPeer streamer = webtest::TPeer::ConnectTo(Port());
    ASSERT_TRUE(streamer.Send(Head("POST", kDataRoute, headers)));
    const std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
    for (int i = 0; i < 64 && !streamer.WaitReadable(0); ++i)
        if (!streamer.Send(chunk))
            break;
    const guitest::TAnswer tooLarge = Parse(webtest::ReadAnswer(streamer));
    EXPECT_EQ(tooLarge.Status, 413) << tooLarge.Head;
    EXPECT_TRUE(streamer.WaitClosed());

    webtest::TPeer announcer = webtest::TPeer::ConnectTo(Port());
    const guitest::TAnswer announced =
        Offer(announcer, Head("POST", kDataRoute, {"x-gwy-session: " + session, "Content-Length: 65537"}), 0);
    EXPECT_EQ(announced.Status, 413) << announced.Head;
    EXPECT_EQ(rows().size(), before + 1);
}

// Every kind of answer of the web server forbids framing.
TEST_F(WebBoundsProgramTest, EveryAnswerForbidsFraming)
{
    StartWeb();
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {Head("GET", "/gwy/nothing.html", {}), 404},
        {Head("OPTIONS", "/gwy/", {}), 501},
        {Head("PATCH", "/gwy/api/v1/db/", {"Content-Length: 0"}), 501},
        // An upgrade without a session is refused.
        {webtest::UpgradeRequest(), 403},
        {webtest::UpgradeRequest("8"), 400},
        {Head("POST", kDataRoute, {"Content-Length: 2147483648"}), 413},
        {Head("POST", "/gwy/api/v1/upload/", {"Content-Length: 10"}), 403},
        {Head("GET", "/gwy/alive", {}), 200},
    };
    for (const auto& c : cases) {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        ASSERT_TRUE(client.Send(c.request));
        const guitest::TAnswer answer = Parse(webtest::ReadAnswer(client));
        EXPECT_EQ(answer.Status, c.status) << c.request;
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY") << c.request << answer.Head;
        EXPECT_EQ(answer.Header("Content-Security-Policy"), "frame-ancestors 'none'") << c.request;
    }
}

// One connection that stays open serves a mixed sequence of requests as new connections
// would: each request gets its own answer, once, and every insert is stored.
TEST_F(WebBoundsProgramTest, KeptAliveConnectionAnswersEveryRequestOnce)
{
    StartWeb();
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    const std::vector<std::string> headers = {"x-gwy-session: " + session};
    const Json::ArrayIndex before = Rows(headers).size();

    webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        const guitest::TAnswer read = Ask(client, "GET", kDataRoute, headers);
        EXPECT_EQ(read.Status, 200) << round << read.Head;
        EXPECT_EQ(read.Json()["data"].size(), before + Json::ArrayIndex(round)) << round << read.Body;
        const guitest::TAnswer setup = Ask(client, "GET", "/gwy/api/v1/gwy.json", headers);
        EXPECT_EQ(setup.Status, 200) << round << setup.Head;
        EXPECT_TRUE(setup.Json()["account"].isObject()) << round << setup.Body;
        EXPECT_EQ(Ask(client, "GET", "/gwy/alive", {}).Status, 200) << round;
        const std::string insert = R"({"insert":{"Device":)" + std::to_string(40 + round) +
                                   R"(,"TAA":)" + std::to_string(400 + round) + R"(,"Description":"Kept"}})";
        const guitest::TAnswer inserted = Ask(client, "POST", kDataRoute, headers, insert);
        EXPECT_EQ(inserted.Status, 200) << round << inserted.Head;
        EXPECT_TRUE(inserted.Json()["success"].asBool()) << round << inserted.Body;
        EXPECT_EQ(inserted.Header("Connection"), "keep-alive") << round << inserted.Head;
    }
    const guitest::TAnswer last = Ask(client, "GET", kDataRoute, headers);
    EXPECT_EQ(last.Status, 200) << last.Head;
    EXPECT_EQ(last.Json()["data"].size(), before + kRounds) << last.Body;
    // Nothing more came than the answers asked for.
    EXPECT_EQ(Parse(AnswerAfterMarker(client)).Status, 404);
    EXPECT_EQ(Rows(headers).size(), before + kRounds);

    // Requests sent at once are answered in turn.
    ASSERT_TRUE(client.Send(Head("GET", "/gwy/alive", {}) + Head("GET", kDataRoute, headers)));
    EXPECT_EQ(Parse(webtest::ReadAnswer(client)).Status, 200);
    const guitest::TAnswer second = Parse(webtest::ReadAnswer(client));
    EXPECT_EQ(second.Status, 200) << second.Head;
    EXPECT_EQ(second.Json()["data"].size(), before + kRounds) << second.Body;
}

// The server reads 2048 bytes at a time, so one write is cut between two reads: the bytes
// after the cut continue the message, whatever they look like alone. Sixty pipelined requests
// get sixty answers, and a body's bytes that read as a request are never answered as one.
TEST_F(WebBoundsProgramTest, AMessageCutBetweenTwoReadsIsOneMessage)
{
    StartWeb();
    constexpr size_t kRead = 2048;
    const std::string alive = Head("GET", "/gwy/alive", {"X: p"});
    ASSERT_EQ(kRead % alive.size(), alive.size() - 2) << "the cut falls before a head's last line break";
    std::string pipelined;
    for (int i = 0; i < 60; ++i)
        pipelined += alive;
    const webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
    ASSERT_TRUE(client.Send(pipelined));
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(Parse(webtest::ReadAnswer(client)).Status, 200) << i << " of 60";
    const guitest::TAnswer marker = Parse(AnswerAfterMarker(client));
    EXPECT_EQ(marker.Status, 404) << "no answer more: " << marker.Head;

    // With a session, so that the body is read before the answer.
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    const std::string post =
        Head("POST", kDataRoute, {"x-gwy-session: " + session, "Content-Length: " + std::to_string(kRead)});
    const std::string smuggled = Head("GET", "/gwy/alive", {});
    // The first read ends just before the smuggled head.
    const std::string body =
        std::string(kRead - post.size(), 'a') + smuggled + std::string(post.size() - smuggled.size(), 'b');
    ASSERT_EQ(body.size(), kRead);
    // The same POST in one piece, for its answer.
    const webtest::TPeer plain = webtest::TPeer::ConnectTo(Port());
    ASSERT_TRUE(plain.Send(post + std::string(kRead, 'a')));
    const guitest::TAnswer expected = Parse(webtest::ReadAnswer(plain));
    ASSERT_NE(expected.Status, 0);
    const webtest::TPeer cut = webtest::TPeer::ConnectTo(Port());
    ASSERT_TRUE(cut.Send(post + body));
    const guitest::TAnswer answer = Parse(webtest::ReadAnswer(cut));
    EXPECT_EQ(answer.Status, expected.Status) << answer.Head;
    EXPECT_EQ(answer.Body, expected.Body) << answer.Head;
    // The POST may be answered with the close: nothing but the close or the marker's answer
    // follows.
    const std::string next = AnswerAfterMarker(cut);
    if (next.empty())
        EXPECT_TRUE(cut.WaitClosed()) << "neither the close nor an answer came";
    else
        EXPECT_EQ(Parse(next).Status, 404) << "the body's request was answered: " << next;
}

// A body that stops half-way is held to the same limit as a head: the connection is closed,
// with and without a session, whatever the route, also when it is the second request of a
// kept-alive connection.
TEST_F(WebBoundsProgramTest, BodyThatStopsHalfWayIsTimedOut)
{
    // 6 s at the time scale: the client's head and first bytes go out well within it.
    const long seconds = std::lround(6 / StretchedScale(road_test::kRoadScale));
    StartWeb("UPDATE 'Interface.Config' SET Value='" + std::to_string(seconds) +
             "' WHERE Section='WebAccess' AND Key='RequestTimeout';");
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    const struct {
        std::string target;
        std::vector<std::string> headers;
        bool keptAlive; // one request answered on the connection before
    } cases[] = {
        {"/gwy/login.json", {}, false},
        {"/gwy/alive", {}, false},
        {kDataRoute, {"x-gwy-session: " + session}, false},
        {"/gwy/alive", {}, true},
        {kDataRoute, {"x-gwy-session: " + session}, true},
    };
    for (const auto& c : cases) {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        if (c.keptAlive) {
            ASSERT_EQ(Ask(client, "GET", "/gwy/alive", {}).Status, 200);
        }
        std::vector<std::string> headers = c.headers;
        headers.push_back("Content-Length: 1000");
        ASSERT_TRUE(client.Send(Head("POST", c.target, headers) + std::string(10, 'b')));
        EXPECT_TRUE(client.WaitClosed()) << c.target << " " << c.keptAlive;
    }
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
}

// Chunk size lines that are no size lines are answered 400, sizes past the bound (however
// large) 413, and so are two different lengths 400; each closes the connection and nothing
// is stored.
TEST_F(WebBoundsProgramTest, ChunkLinesAndLengthsThatCannotBeReadAreRefused)
{
    StartWeb();
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    const std::vector<std::string> headers = {"x-gwy-session: " + session};
    const Json::ArrayIndex before = Rows(headers).size();
    const std::string insert = R"({"insert":{"Device":7,"TAA":700,"Description":"Framed"}})";
    std::ostringstream size;
    size << std::hex << insert.size();
    const std::string chunked = Head("POST", kDataRoute, {"x-gwy-session: " + session, "Transfer-Encoding: chunked"});
    const std::string lengths = std::to_string(insert.size());
    const struct {
        std::string name;
        std::string request;
        uint64_t extension; // bytes of a chunk extension sent behind the request
        int status;
    } cases[] = {
        {"negative", chunked + "-" + size.str() + "\r\n" + insert + "\r\n0\r\n\r\n", 0, 400},
        {"prefixed", chunked + "0x" + size.str() + "\r\n" + insert + "\r\n0\r\n\r\n", 0, 400},
        {"letters", chunked + "zz\r\n" + insert + "\r\n0\r\n\r\n", 0, 400},
        {"long extension", chunked + size.str() + ";x=", 4 * kMiB, 400},
        {"over 32 bits", chunked + "10000003A\r\n" + insert, 0, 413},
        {"over 64 bits", chunked + "1000000000000003A\r\n" + insert, 0, 413},
        {"two lengths", Head("POST", kDataRoute, {"x-gwy-session: " + session, "Content-Length: " + lengths,
                                                  "Content-Length: " + std::to_string(insert.size() + 5)}) + insert,
         0, 400},
    };
    for (const auto& c : cases) {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        const guitest::TAnswer answer = Offer(client, c.request, c.extension);
        EXPECT_EQ(answer.Status, c.status) << c.name << answer.Head << answer.Body;
        EXPECT_EQ(answer.Header("Connection"), "close") << c.name << answer.Head;
        EXPECT_TRUE(client.WaitClosed()) << c.name;
    }
    EXPECT_EQ(Rows(headers).size(), before);
}

// Heads whose framing two readers could read apart (a length beside a transfer coding, a
// length that is not digits alone, a coding other than chunked last, a blank before a
// colon) are answered 400 or 501 alone: the connection is closed, no request behind them
// is read and nothing is stored.
TEST_F(WebBoundsProgramTest, FramingTheStrictReaderRefusesClosesAndStoresNothing)
{
    StartWeb();
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    const std::vector<std::string> headers = {"x-gwy-session: " + session};
    const Json::ArrayIndex before = Rows(headers).size();
    const std::string insert = R"({"insert":{"Device":9,"TAA":900,"Description":"Smuggled"}})";
    const std::string size = std::to_string(insert.size());
    const std::string request =
        Head("POST", kDataRoute, {"x-gwy-session: " + session, "Content-Length: " + size}) + insert;
    // A body that ends a chunked one at once and holds a whole insert behind.
    const std::string smuggled = "0\r\n\r\n" + request;
    const std::string smuggledLength = "Content-Length: " + std::to_string(smuggled.size());
    std::ostringstream hex;
    hex << std::hex << insert.size();
    const std::string chunks = hex.str() + "\r\n" + insert + "\r\n0\r\n\r\n";
    const auto alive = [](const std::vector<std::string>& fields, const std::string& body) {
        return Head("POST", "/gwy/alive", fields) + body;
    };
    const auto data = [&](const std::string& field, const std::string& body) {
        return Head("POST", kDataRoute, {"x-gwy-session: " + session, field}) + body;
    };
    const struct {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"length and chunked", alive({smuggledLength, "Transfer-Encoding: chunked"}, smuggled)},
        {"length and CHUNKED", alive({smuggledLength, "Transfer-Encoding: CHUNKED"}, smuggled)},
        {"length and blank chunked", alive({smuggledLength, "Transfer-Encoding:  chunked"}, smuggled)},
        {"length and two codings", alive({smuggledLength, "Transfer-Encoding: chunked", "Transfer-Encoding: chunked"},
                                         smuggled)},
        {"chunked and length", alive({"Transfer-Encoding: chunked", smuggledLength}, smuggled)},
        {"length +", data("Content-Length: +" + size, insert)},
        {"length abc", data("Content-Length: " + size + "abc", insert)},
        {"length .0", data("Content-Length: " + size + ".0", insert)},
        {"length list", data("Content-Length: " + size + "," + size, insert)},
        {"length 0x", alive({"Content-Length: 0x207"}, request)},
        {"length 0;", alive({"Content-Length: 0;207"}, request)},
        {"length 0abc", alive({"Content-Length: 0abc"}, request)},
        {"length 1e2", alive({"Content-Length: 1e2"}, request)},
        {"length empty", alive({"Content-Length:"}, request)},
        {"gzip", data("Transfer-Encoding: gzip", chunks)},
        {"identity", data("Transfer-Encoding: identity", chunks)},
        {"chunked, identity", data("Transfer-Encoding: chunked, identity", chunks)},
        {"blank before colon", data("Transfer-Encoding : chunked", chunks)},
        {"blank before colon, length", alive({smuggledLength, "Transfer-Encoding : chunked"}, smuggled)},
    };
    for (const auto& c : cases) {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        ASSERT_TRUE(client.Send(c.bytes)) << c.name;
        const guitest::TAnswer answer = Parse(webtest::ReadAnswer(client));
        EXPECT_TRUE(answer.Status == 400 || answer.Status == 501) << c.name << "\n" << answer.Head << answer.Body;
        EXPECT_EQ(answer.Header("Connection"), "close") << c.name << "\n" << answer.Head;
        // Nothing more than the refusal, then the end.
        const std::string more = client.Read(1 << 16);
        EXPECT_EQ(more.find("HTTP/1.1"), std::string::npos) << c.name << "\n" << more;
        EXPECT_TRUE(client.WaitClosed()) << c.name;
    }
    EXPECT_EQ(Rows(headers).size(), before);
    // The same insert with a length that is digits alone is stored: the refusals were of the framing.
    // A busy answer (the database held a moment) stored nothing: the insert is sent again.
    guitest::TAnswer stored;
    ASSERT_TRUE(WaitFor([&] {
        webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
        EXPECT_TRUE(client.Send(request));
        stored = Parse(webtest::ReadAnswer(client));
        return stored.Status != 503;
    }));
    EXPECT_EQ(stored.Status, 200) << stored.Head;
    EXPECT_TRUE(stored.Json()["success"].asBool()) << stored.Head << stored.Body;
    EXPECT_EQ(Rows(headers).size(), before + 1);
}

// HEAD is answered as GET is, without the body: the start page's redirect, a stored style
// sheet, a page that is not there and the log file's size.
TEST_F(WebBoundsProgramTest, HeadIsAnsweredAsGetWithoutTheBody)
{
    StartWeb();
    const std::string session = HeldSession();
    ASSERT_FALSE(session.empty());
    const std::string file = "/gwy/api/v1/proxy/get/file/?f=logs/Rezezez.log";
    for (const std::string& target : {std::string("/"), std::string("/gwy/css/gwy.css"), std::string("/gwy/nothing.html"),
                                      file}) {
        const std::vector<std::string> headers =
            target == file ? std::vector<std::string>{"x-gwy-session: " + session} : std::vector<std::string>{};
        // The start page and the file are answered under the GUI's lock: a busy one answers 503
        // (Retry-After), to either request, and both are asked again on a new connection.
        webtest::TPeer client;
        guitest::TAnswer get;
        guitest::TAnswer answer;
        ASSERT_TRUE(WaitFor([&] {
            client = webtest::TPeer::ConnectTo(Port());
            get = Ask(client, "GET", target, headers);
            if (get.Status == 503)
                return false;
            EXPECT_TRUE(client.Send(Head("HEAD", target, headers)));
            // The head alone; a body would show as the next answer.
            answer = ReadHead(client);
            return answer.Status != 503;
        })) << target << "\n" << get.Head << answer.Head;
        EXPECT_EQ(answer.Status, get.Status) << target << "\n" << answer.Head;
        // A redirect names a new log-in nonce each time.
        EXPECT_EQ(answer.Header("Location").substr(0, 18), get.Header("Location").substr(0, 18)) << target;
        if (target != file) { // the log grows between the two
            EXPECT_EQ(answer.Header("Content-Length"), get.Header("Content-Length")) << target << "\n" << answer.Head;
        }
        // The connection goes on with the next request's answer, no body in between.
        ASSERT_TRUE(client.Send(Head("GET", "/gwy/alive", {})));
        const guitest::TAnswer next = Parse(webtest::ReadAnswer(client));
        EXPECT_EQ(next.Status, 200) << target << "\n" << next.Head;
    }
}

// The frame's close code; 0 when it has none.
uint16_t CloseCode(const std::string& payload)
{
    return payload.size() >= 2 ? uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1])) : 0;
}

// Pings go to standard error once per connection, never to the log, and a connection that
// floods control frames is closed with 1008; the program's peak memory is printed.
TEST_F(WebBoundsProgramTest, PingFloodIsReportedOnceAndClosed)
{
    const std::string errors = folder_.File("errors");
    StartWeb("", errors);
    const pid_t pid = process_status::ProcessIn(Work());
    ASSERT_GT(pid, 0);
    guitest::TWsPage page(*this, kAdmin, kAdminPassword, "tab1");
    ASSERT_EQ(page.Status, 101);
    const std::string ping = webtest::ClientFrame(WebSocket::OpPing, "p");
    std::string few;
    for (int i = 0; i < 5; ++i)
        few += ping;
    ASSERT_TRUE(page.Socket.Send(few));
    // Still served after pings below the bound.
    EXPECT_EQ(page_message::AskUntilAnswered(page, page_message::Event(1), 1, LogCounter())["event"].asInt(), 1)
        << Log();
    const long before = process_status::StatusKiB(pid, "VmHWM");

    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += ping;
    uint8_t opcode = 0;
    std::string payload;
    for (int round = 0; round < 100 && page.Socket.Send(flood) && !page.Socket.WaitReadable(0); ++round) {
    }
    // Frames up to the close frame; none is a pong.
    for (;;) {
        const std::string head = page.Socket.Read(2);
        if (head.size() < 2)
            break;
        opcode = uint8_t(head[0]) & 0x0F;
        uint64_t length = uint8_t(head[1]) & 0x7F;
        if (length >= 126) {
            const size_t bytes = length == 126 ? 2 : 8;
            length = 0;
            for (const char byte : page.Socket.Read(bytes))
                length = (length << 8) | uint8_t(byte);
        }
        payload = page.Socket.Read(size_t(length));
        EXPECT_NE(opcode, WebSocket::OpPong);
        if (opcode == WebSocket::OpClose)
            break;
    }
    EXPECT_EQ(opcode, WebSocket::OpClose);
    EXPECT_EQ(CloseCode(payload), WebSocket::ClosePolicyViolation);
    EXPECT_TRUE(page.Socket.WaitClosed());
    const long after = process_status::StatusKiB(pid, "VmHWM");
    std::cout << "peak memory: " << before << " kB before the flood, " << after << " kB after" << std::endl;

    EXPECT_TRUE(WaitFor([&] { return TProgramProcess::ReadText(errors).find("frames not served") != std::string::npos; }))
        << TProgramProcess::ReadText(errors);
    const std::string text = TProgramProcess::ReadText(errors);
    size_t lines = 0;
    for (size_t at = text.find("opcode: 9\n"); at != std::string::npos; at = text.find("opcode: 9\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text.substr(0, 2000);
    EXPECT_EQ(Log().find("opcode"), std::string::npos);
    EXPECT_EQ(program_->Output().find("opcode"), std::string::npos);
    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
}

} // namespace
