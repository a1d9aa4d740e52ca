#include "generic/sqlweb/webserver.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include <thread>

#include "base/src/generic/socket/stderr_watch.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/http/httpincoming.h"
#include "platform/time_scale.h"
#include "web_test_support.h"

namespace {

using webtest::Bytes;
using webtest::ClientFrame;
using webtest::ReadAnswer;
using webtest::TPeer;
using webtest::TWebFixture;
using webtest::UpgradeRequest;

void NoDelay(const TPeer& peer)
{
    const int on = 1;
    setsockopt(peer.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Connects, upgrades and returns the server's connection of the peer.
TWebConnection Upgraded(TWebFixture& fixture, TPeer& peer)
{
    peer = fixture.Connect();
    EXPECT_TRUE(peer.Send(UpgradeRequest()));
    const std::string answer = ReadAnswer(peer);
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    std::vector<TConnectionHandle> sockets;
    fixture.Server->GetConnections(sockets);
    for (const TConnectionHandle& socket : sockets)
        if (fixture.Server->IsWebSocket(socket) && fixture.Server->GetPeerPort(socket) > 0) {
            const TWebConnection connection = socket;
            // The newest upgraded connection: the one whose peer port is ours.
            sockaddr_in local{};
            socklen_t length = sizeof(local);
            getsockname(peer.Get(), reinterpret_cast<sockaddr*>(&local), &length);
            if (fixture.Server->GetPeerPort(socket) == ntohs(local.sin_port))
                return connection;
        }
    ADD_FAILURE() << "no upgraded connection";
    return TWebConnection{};
}

TEST(TWebServerTest, HandshakeAnswersWithTheAcceptValue)
{
    TWebFixture fixture;
    TPeer peer;
    Upgraded(fixture, peer);
    // The answer was checked for its status line; here for its headers.
    TPeer second = fixture.Connect();
    ASSERT_TRUE(second.Send(UpgradeRequest()));
    const std::string answer = ReadAnswer(second);
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nConnection: Upgrade\r\n"), std::string::npos);
}

// A stop (a restart of the server) drops what it kept of every connection: the handler hears
// of each page that went, and clients of the restarted server, on the descriptor numbers the
// pages had, are read as HTTP.
TEST(TWebServerTest, AStopDropsEveryConnectionAndTellsTheHandlerOfEachPage)
{
    TWebFixture fixture;
    std::vector<TPeer> pages(4);
    std::vector<TWebConnection> upgraded;
    for (TPeer& page : pages)
        upgraded.push_back(Upgraded(fixture, page));
    fixture.Server->StopWorker();
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] {
        std::lock_guard<std::mutex> lock(fixture.Handler.DroppedMutex);
        return fixture.Handler.Dropped.size() == upgraded.size();
    }));
    {
        std::lock_guard<std::mutex> lock(fixture.Handler.DroppedMutex);
        std::vector<TWebConnection> dropped = fixture.Handler.Dropped;
        std::sort(dropped.begin(), dropped.end());
        std::sort(upgraded.begin(), upgraded.end());
        EXPECT_EQ(dropped, upgraded);
    }
    ASSERT_GE(fixture.Server->Listen(0), 0);
    for (size_t i = 0; i < pages.size(); ++i) {
        const TPeer client = fixture.Connect();
        ASSERT_TRUE(client.Send("GET /no-such-page HTTP/1.1\r\nHost: a\r\n\r\n"));
        const std::string answer = ReadAnswer(client);
        EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
    }
}

TEST(TWebServerTest, VersionHeaderDecidesTheHandshake)
{
    const struct {
        std::string version;
        bool accepted;
    } cases[] = {
        {"13", true}, {"14", true}, {"  13", true}, {"13abc", true},
        {"8", false}, {"abc", false}, {"", false}, {"-13", false},
    };
    TWebFixture fixture;
    for (const auto& c : cases) {
        TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(UpgradeRequest(c.version)));
        const std::string answer = ReadAnswer(peer);
        if (c.accepted) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << c.version;
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.version << answer;
            EXPECT_NE(answer.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << c.version;
        }
    }
}

// The handler refuses: the answer is 403, never 101, and the connection stays HTTP (a frame
// sent afterwards is not taken as a message).
TEST(TWebServerTest, RefusedUpgradeIsAnswered403)
{
    TWebFixture fixture;
    fixture.Handler.AcceptUpgrade = false;
    TPeer peer = fixture.Connect();
    ASSERT_TRUE(peer.Send(UpgradeRequest()));
    const std::string answer = ReadAnswer(peer);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("101"), std::string::npos);
    EXPECT_EQ(answer.find("Sec-WebSocket-Accept"), std::string::npos);
    ASSERT_TRUE(peer.Send(ClientFrame(WebSocket::OpText, "hello")));
    ASSERT_TRUE(peer.Send("GET /hook HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 0u);
    EXPECT_EQ(fixture.Server->GetConnectionCount(), 1u);
    std::vector<TConnectionHandle> sockets;
    fixture.Server->GetConnections(sockets);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_FALSE(fixture.Server->IsWebSocket(sockets[0]));
}

TEST(TWebServerTest, TextFramesReachTheHandlerAndJsonGoesBack)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    ASSERT_TRUE(connection.IsValid());
    const std::string longText(300, 'L');
    ASSERT_TRUE(peer.Send(ClientFrame(WebSocket::OpText, "twenty bytes of text") +
                          ClientFrame(WebSocket::OpText, longText) + ClientFrame(WebSocket::OpText, "")));
    ASSERT_TRUE(fixture.Handler.Events.WaitForBytes(connection.Socket, "twenty bytes of text" + longText));
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 2u);

    Json::Value value;
    value["event"] = 11101;
    value["s"] = "42";
    ASSERT_TRUE(fixture.Server->SendJson(connection, &value));
    const std::string json = "{\"event\":11101,\"s\":\"42\"}";
    EXPECT_EQ(peer.Read(2 + json.size()), Bytes({0x81, int(json.size())}) + json);
}

TEST(TWebServerTest, LargeServerFrameUsesTheLongLengthForm)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    const std::string payload(65536, 'p');
    ASSERT_TRUE(fixture.Server->SendFrame(connection, payload, WebSocket::TextFrame));
    const std::string frame = peer.Read(10 + payload.size());
    ASSERT_EQ(frame.size(), 10 + payload.size());
    EXPECT_EQ(frame.substr(0, 10), Bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(frame.substr(10), payload);
}

// Three frames of one message, each byte sent on its own (no Nagle delay): the reads cut the
// frames anywhere, and the message still arrives whole, once.
TEST(TWebServerTest, FragmentedMessageSentByteByByteArrivesWhole)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    NoDelay(peer);
    const std::string whole = "{\"cmd\":\"console\",\"text\":\"" + std::string(200, 'c') + "\"}";
    const std::string bytes = ClientFrame(WebSocket::OpText, whole.substr(0, 10), false) +
                              ClientFrame(WebSocket::OpContinuation, whole.substr(10, 190), false) +
                              ClientFrame(WebSocket::OpContinuation, whole.substr(200), true);
    for (const char byte : bytes)
        ASSERT_TRUE(peer.Send(std::string(1, byte)));
    ASSERT_TRUE(fixture.Handler.Events.WaitForBytes(connection.Socket, whole));
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 1u);
}

// 2 MiB in one frame: the server answers close 1009 and ends the connection as soon as the
// header is in, without keeping the payload.
TEST(TWebServerTest, MessageOverTheBoundClosesWith1009)
{
    TWebFixture fixture;
    TPeer peer;
    Upgraded(fixture, peer);
    const std::string frame = ClientFrame(WebSocket::OpText, std::string(2 << 20, 'x'));
    ASSERT_TRUE(peer.Send(frame.substr(0, 4096)));
    EXPECT_EQ(peer.Read(4), Bytes({0x88, 0x02, 0x03, 0xF1}));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 0u);
    EXPECT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 0; }));

    // 2 MiB in fragments of 256 KiB: closed with 1009 once the message passes 1 MiB.
    TPeer fragmented;
    Upgraded(fixture, fragmented);
    const std::string piece(256 * 1024, 'y');
    for (int i = 0; i < 8; ++i)
        if (!fragmented.Send(ClientFrame(i == 0 ? WebSocket::OpText : WebSocket::OpContinuation, piece, i == 7)))
            break;
    EXPECT_EQ(fragmented.Read(4), Bytes({0x88, 0x02, 0x03, 0xF1}));
    EXPECT_TRUE(fragmented.WaitClosed());
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 0u);
}

// Empty continuation frames without end: the message is closed with 1009 once it has taken
// the most frames a message may take.
TEST(TWebServerTest, EndlessContinuationFramesCloseWith1009)
{
    TWebFixture fixture;
    TPeer peer;
    Upgraded(fixture, peer);
    std::string flood = ClientFrame(WebSocket::OpText, "a", false);
    for (size_t frame = 1; frame <= WebSocket::MaxMessageFrames; ++frame)
        flood += ClientFrame(WebSocket::OpContinuation, "", false);
    ASSERT_TRUE(peer.Send(flood));
    EXPECT_EQ(peer.Read(4), Bytes({0x88, 0x02, 0x03, 0xF1}));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 0u);
}

// An unmasked client frame is a protocol error: close 1002, the connection ends, the log says why.
TEST(TWebServerTest, UnmaskedFrameClosesWith1002)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    ASSERT_TRUE(peer.Send(WebSocket::BuildFrame(WebSocket::TextFrame, "plain")));
    EXPECT_EQ(peer.Read(4), Bytes({0x88, 0x02, 0x03, 0xEA}));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("text "), 0u);
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("log 4 web server: unmasked websocket frame, connection closed (client: "), 1u);
    (void)connection;
}

// A method the server does not serve is answered 501 and the connection closed, so it holds
// no slot; junk that is no request line is answered 400 and closed.
TEST(TWebServerTest, UnknownMethodIsAnswered501AndClosed)
{
    TWebFixture fixture;
    for (const char* request : {"OPTIONS /gwy/ HTTP/1.1\r\nHost: x\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n",
                                "PATCH /gwy/api HTTP/1.1\r\n\r\n"}) {
        TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(request));
        const std::string answer = webtest::ReadAnswer(peer);
        EXPECT_EQ(answer.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << request << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(peer.WaitClosed()) << request;
    }
    TPeer junk = fixture.Connect();
    ASSERT_TRUE(junk.Send("hello there\r\n\r\n"));
    EXPECT_EQ(webtest::ReadAnswer(junk).rfind("HTTP/1.1 400 ", 0), 0u);
    EXPECT_TRUE(junk.WaitClosed());
}

// A close frame is answered with status 1000 and reported; the connection stays upgraded
// until the peer goes, and a broadcast in between still reaches it.
TEST(TWebServerTest, CloseFrameIsAnsweredWithStatus1000)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    ASSERT_TRUE(peer.Send(ClientFrame(WebSocket::OpClose, Bytes({0x03, 0xE8}))));
    EXPECT_EQ(peer.Read(7), Bytes({0x88, 0x05, 0x03, 0xE8, 'b', 'y', 'e'}));
    EXPECT_TRUE(fixture.Handler.Events.WaitForEvent("closed " + std::to_string(connection.Socket)));
    EXPECT_TRUE(fixture.Server->IsWebSocket(connection));
    ASSERT_TRUE(fixture.Server->SendFrame(connection, "late", WebSocket::TextFrame));
    EXPECT_EQ(peer.Read(6), Bytes({0x81, 4}) + "late");
}

// Requests sent at once on one connection are each answered, in turn, once.
TEST(TWebServerTest, RequestsSentAtOnceAreAnsweredInTurn)
{
    TWebFixture fixture;
    TPeer peer = fixture.Connect();
    ASSERT_TRUE(peer.Send("GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"
                          "POST /hook HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                          "POST /hook HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n"
                          "GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadAnswer(peer).rfind("HTTP/1.1 200 OK", 0), 0u) << i;
    EXPECT_EQ(fixture.Handler.Events.Count("body abc"), 1u);
    EXPECT_EQ(fixture.Handler.Events.Count("body de"), 1u);
    EXPECT_EQ(fixture.Handler.Events.Count("body "), 2u);
    EXPECT_FALSE(peer.WaitReadable(50));
}

// The server reads ReceiveSize bytes at a time, so one write cuts a head or a body between two
// reads: bytes after the cut continue the message, whatever they look like alone.
TEST(TWebServerTest, AMessageCutBetweenTwoReadsIsOneMessage)
{
    // 50 bytes each: the cut at 2048 falls before the last line break of the 41st head.
    const std::string request = "GET /hook HTTP/1.1\r\nHost: x\r\nX: " + std::string(14, 'p') + "\r\n\r\n";
    ASSERT_EQ(request.size(), 50u);
    ASSERT_EQ(TWebServer::ReceiveSize % request.size(), 48u);
    // A body whose bytes after the cut read as a request of their own.
    const std::string smuggled = "GET /hook HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string head = "POST /hook HTTP/1.1\r\nContent-Length: 2048\r\n\r\n";
    const std::string body = std::string(TWebServer::ReceiveSize - head.size(), 'a') + smuggled +
                             std::string(2048 - (TWebServer::ReceiveSize - head.size()) - smuggled.size(), 'b');
    ASSERT_EQ(body.size(), 2048u);
    const struct {
        std::string bytes;
        size_t answers;
        std::string body;
    } cases[] = {{head + body, 1, body},
                 {[&] {
                      std::string all;
                      for (int i = 0; i < 60; ++i)
                          all += request;
                      return all;
                  }(),
                  60, ""}};
    for (const auto& c : cases) {
        TWebFixture fixture;
        TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(c.bytes));
        for (size_t i = 0; i < c.answers; ++i)
            ASSERT_EQ(ReadAnswer(peer).rfind("HTTP/1.1 200 OK", 0), 0u) << i << " of " << c.answers;
        if (!c.body.empty()) {
            EXPECT_EQ(fixture.Handler.Events.Count("body " + c.body), 1u);
        }
        EXPECT_FALSE(peer.WaitReadable(50)) << "no answer more";
    }
}

// Pings are reported on standard error, once per connection, never to the log.
TEST(TWebServerTest, PingIsReportedOnceAndNotAnswered)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    TStderrWatch errors;
    ASSERT_TRUE(peer.Send(ClientFrame(WebSocket::OpPing, "p") + ClientFrame(WebSocket::OpPing, "q") +
                          ClientFrame(WebSocket::OpText, "after")));
    ASSERT_TRUE(fixture.Handler.Events.WaitForBytes(connection.Socket, "after"));
    ASSERT_TRUE(errors.WaitForText("opcode: 9\n"));
    const std::string text = errors.Text();
    EXPECT_EQ(text.find("opcode"), text.rfind("opcode")) << text;
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("log 7 opcode"), 0u);
    EXPECT_FALSE(peer.WaitReadable(50));
}

// More control frames within the window than the bound: closed with 1008, and what follows is
// not served.
TEST(TWebServerTest, ControlFrameFloodIsClosed)
{
    TWebFixture fixture;
    TPeer peer;
    const TWebConnection connection = Upgraded(fixture, peer);
    std::string flood;
    for (size_t i = 0; i <= TFrameWatch::MaxControlFrames; ++i)
        flood += ClientFrame(i % 2 ? WebSocket::OpPong : WebSocket::OpPing, "");
    ASSERT_TRUE(peer.Send(flood + ClientFrame(WebSocket::OpText, "late")));
    EXPECT_EQ(peer.Read(4), Bytes({0x88, 2, 0x03, 0xF0}));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(fixture.Handler.Events.WaitFor(
        [&] { return fixture.Handler.Events.CountPrefix("log 4 web server: websocket control frames over") == 1; }));
    EXPECT_TRUE(fixture.Handler.Events.WaitFor([&] { return !fixture.Server->ExistSocket(connection); }));
    EXPECT_EQ(fixture.Handler.Events.Bytes(connection.Socket).find("late"), std::string::npos);
}

// A TLS client hello (record form) and an SSL 2 hello get eight zero bytes and the close;
// the handler logs the refusal.
TEST(TWebServerTest, TlsHelloIsRefused)
{
    const std::string hellos[] = {
        Bytes({0x16, 0x03, 0x01, 0x00, 0xA5, 0x01, 0x00, 0x00, 0xA1, 0x03, 0x03}) + std::string(160, '\x2a'),
        Bytes({0x16, 0x03, 0x03, 0x00, 0x40}),
        Bytes({0x80, 0x2E, 0x01, 0x03, 0x00, 0x00, 0x15}) + std::string(40, '\x11'),
    };
    TWebFixture fixture;
    size_t refused = 0;
    for (const std::string& hello : hellos) {
        TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(hello));
        EXPECT_EQ(peer.Read(8), std::string(8, '\0')) << refused;
        EXPECT_TRUE(peer.WaitClosed()) << refused;
        ++refused;
        EXPECT_TRUE(fixture.Handler.Events.WaitFor(
            [&] { return fixture.Handler.Events.Count("log 7 ssl connection refused") == refused; }));
    }
}

// A body whose bytes look like a hello is not refused: only a message's first bytes are
// tested.
TEST(TWebServerTest, BodyBytesAreNotTakenForAHello)
{
    TWebFixture fixture;
    TPeer peer = fixture.Connect();
    NoDelay(peer);
    const std::string body = Bytes({0x16, 0x03, 0x01, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x00});
    ASSERT_TRUE(peer.Send("POST /hook HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 1; }));
    ASSERT_TRUE(peer.Send(body));
    const std::string answer = ReadAnswer(peer);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
}

// Requests on one connection are answered one after another with keep-alive; "Connection:
// close" ends the connection after the answer.
TEST(TWebServerTest, KeepAliveUntilTheRequestAsksForClose)
{
    TWebFixture fixture;
    TPeer peer = fixture.Connect();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.Send("GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string answer = ReadAnswer(peer);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\n\r\nhooked"), std::string::npos) << answer;
    }
    ASSERT_TRUE(peer.Send("GET /hook HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const std::string last = ReadAnswer(peer);
    EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
    EXPECT_TRUE(peer.WaitClosed());
}

// What a connection may make the server hold is bounded: an endless head ends the connection,
// a body announced beyond the limit is answered 413, before the bytes pile up.
TEST(TWebServerTest, OversizedRequestClosesTheConnection)
{
    TWebFixture fixture;
    TPeer endless = fixture.Connect();
    ASSERT_TRUE(endless.Send("GET /hook HTTP/1.1\r\n"));
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    bool closed = false;
    for (size_t sent = 0; sent <= 2 * TWebServer::MaxHeadBytes && !closed; sent += line.size())
        closed = !endless.Send(line);
    EXPECT_TRUE(closed || endless.WaitClosed());
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("log 4 web server: request too large, connection closed (client: "), 1u);

    TPeer huge = fixture.Connect();
    ASSERT_TRUE(huge.Send("POST /hook HTTP/1.1\r\nContent-Length: 100000000\r\n\r\nstart of the body"));
    EXPECT_EQ(ReadAnswer(huge).rfind("HTTP/1.1 413 ", 0), 0u);
    EXPECT_TRUE(huge.WaitClosed());

    // A body within the limit is taken.
    TPeer fair = fixture.Connect();
    const std::string body(200 * 1024, 'b');
    ASSERT_TRUE(fair.Send("POST /hook HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(ReadAnswer(fair).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// A body over the bound is answered 413 and closed before it is read: announced, or grown
// chunk by chunk; the handler may refuse a request by its head, or give it more room. What
// fits is answered, a chunked body unpacked.
TEST(TWebServerTest, BodiesAreHeldToTheBoundBeforeTheyAreRead)
{
    TWebFixture fixture;
    fixture.Server->SetBodyLimit(1000);
    const std::string post = "POST /hook HTTP/1.1\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "100\r\n" + std::string(0x100, 'c') + "\r\n";
    const struct {
        std::string name;
        std::string request;
        std::string status;
        std::string body; // what the hook got, for an answered request
    } cases[] = {
        {"announced over", post + "Content-Length: 1001\r\n\r\n", "413", ""},
        {"announced at", post + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'a'), "200", std::string(1000, 'a')},
        {"chunks over", chunked + chunk + chunk + chunk + chunk, "413", ""},
        {"chunks within", chunked + chunk + chunk + "0\r\n\r\n", "200", std::string(0x200, 'c')},
        {"refused by its head", "POST /guarded HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "401", ""},
        {"more room", post + "X-Roomy: 1\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'r'), "200",
         std::string(4000, 'r')},
    };
    for (const auto& c : cases) {
        TPeer peer = fixture.Connect();
        ASSERT_TRUE(peer.Send(c.request)) << c.name;
        const std::string answer = ReadAnswer(peer);
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + c.status + " ") << c.name << answer;
        EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << c.name << answer;
        if (c.status == "200") {
            EXPECT_EQ(fixture.Handler.Events.Count("body " + c.body), 1u) << c.name;
        } else {
            EXPECT_TRUE(peer.WaitClosed()) << c.name;
        }
    }
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("body "), 3u);
    // Both refusals come from one address within a burst: the first is written, the second
    // counted for the burst's count line.
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("log 4 web server: request body over 1000 bytes, connection closed (client: "),
              1u);
    // Only requests with a body are asked about.
    TPeer plain = fixture.Connect();
    ASSERT_TRUE(plain.Send("GET /hook HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(plain).rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_EQ(fixture.Handler.Events.CountPrefix("head "), 6u);
}

// A request split at every byte is answered once it is complete.
TEST(TWebServerTest, RequestSplitIntoSingleBytesIsAnswered)
{
    TWebFixture fixture;
    TPeer peer = fixture.Connect();
    NoDelay(peer);
    for (const char byte : std::string("GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"))
        ASSERT_TRUE(peer.Send(std::string(1, byte)));
    EXPECT_EQ(ReadAnswer(peer).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The detector hands over only requests that decode; one that does not is answered 404.
TEST(TWebServerTest, UndecodableRequestIsAnswered404)
{
    TWebFixture fixture;
    TPeer peer = fixture.Connect();
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    fixture.Server->GetConnections(sockets);
    ASSERT_EQ(sockets.size(), 1u);
    const std::string garbage = "GET / HTTP/1.1\r\nHost: x\r\n";
    THttpIncoming request(garbage.data(), uint32_t(garbage.size()));
    ASSERT_TRUE(fixture.Server->HandleRequest(sockets[0], &request));
    const std::string answer = ReadAnswer(peer);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n"), std::string::npos) << answer;
    EXPECT_FALSE(fixture.Server->HandleRequest(sockets[0], nullptr));
    // Nor for a connection that has gone.
    EXPECT_FALSE(fixture.Server->HandleRequest(TConnectionHandle{sockets[0].Socket, sockets[0].Generation + 1},
                                               &request));
}

// A stored file over the wire: 200 with its tag, then 304 for that tag on the same
// connection; a missing file is 404.
TEST(TWebServerTest, StoredFileIsServedAndRevalidated)
{
    TWebFixture fixture;
    const std::string web = fixture.Folder.Path() + "/web";
    std::filesystem::create_directories(web);
    const std::string page = "<html>" + std::string(500, 'w') + "</html>";
    webtest::WriteFile(web + "/index.html", page);
    ASSERT_TRUE(fixture.Handler.ImportDirectory(web, "/gwy/", false));
    TPeer peer = fixture.Connect();
    ASSERT_TRUE(peer.Send("GET /gwy/index.html HTTP/1.1\r\n\r\n"));
    const std::string first = ReadAnswer(peer);
    EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos);
    const size_t at = first.find("\r\nETag: ");
    ASSERT_NE(at, std::string::npos);
    const std::string tag = first.substr(at + 8, first.find("\r\n", at + 2) - at - 8);
    ASSERT_TRUE(peer.Send("GET /gwy/index.html HTTP/1.1\r\nIf-None-Match: " + tag + "\r\n\r\n"));
    const std::string second = ReadAnswer(peer);
    EXPECT_EQ(second.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << second;
    ASSERT_TRUE(peer.Send("GET /gwy/missing.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(peer).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

// A hook that throws costs only its connection; the server goes on serving.
TEST(TWebServerTest, HookExceptionClosesOnlyItsConnection)
{
    TWebFixture fixture;
    TPeer failing = fixture.Connect();
    ASSERT_TRUE(failing.Send("GET /throw HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(failing.WaitClosed());
    EXPECT_EQ(fixture.Handler.Events.Count("log 2 exception: web server: handler failed"), 1u);
    TPeer next = fixture.Connect();
    ASSERT_TRUE(next.Send("GET /hook HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(next).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// A dropped WebSocket connection is reported with its generation; a send to it fails, also
// when a new client got the same socket number, and the new client receives nothing of it.
TEST(TWebServerTest, DroppedConnectionIsReportedAndNeverReused)
{
    TWebFixture fixture;
    TPeer first;
    const TWebConnection old = Upgraded(fixture, first);
    ASSERT_TRUE(old.IsValid());
    first.Close();
    ASSERT_TRUE(fixture.Handler.Events.WaitForEvent("dropped " + std::to_string(old.Socket)));
    {
        std::lock_guard<std::mutex> lock(fixture.Handler.DroppedMutex);
        ASSERT_EQ(fixture.Handler.Dropped.size(), 1u);
        EXPECT_EQ(fixture.Handler.Dropped[0], old);
    }
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 0; }));

    TPeer second;
    const TWebConnection current = Upgraded(fixture, second);
    ASSERT_TRUE(current.IsValid());
    EXPECT_NE(current.Generation, old.Generation);
    Json::Value value("for the old client");
    EXPECT_FALSE(fixture.Server->SendJson(old, &value));
    Json::Value mine("new");
    ASSERT_TRUE(fixture.Server->SendJson(current, &mine));
    EXPECT_EQ(second.Read(7), Bytes({0x81, 5}) + "\"new\"");
}

// The drop report may wait for a lock of the handler while the holder of that lock writes to
// the server: the report holds no lock of the server.
TEST(TWebServerTest, DropReportWaitsWithoutBlockingWriters)
{
    TWebFixture fixture;
    TPeer leaving;
    Upgraded(fixture, leaving);
    TPeer staying;
    const TWebConnection stays = Upgraded(fixture, staying);
    {
        std::unique_lock<std::mutex> gate(fixture.Handler.DropGate);
        leaving.Close();
        ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 1; }));
        Json::Value value("still served");
        EXPECT_TRUE(fixture.Server->SendJson(stays, &value));
    }
    EXPECT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Handler.Events.CountPrefix("dropped ") == 1; }));
    EXPECT_EQ(staying.Read(16), Bytes({0x81, 14}) + "\"still served\"");
}

// A report the handler cannot take yet is delivered again until it is taken, once; a report
// handed back by the handler itself takes the same way.
TEST(TWebServerTest, DropReportNotTakenIsDeliveredAgain)
{
    platform::SetTimeScale(0.1);
    TWebFixture fixture;
    TPeer leaving;
    const TWebConnection gone = Upgraded(fixture, leaving);
    fixture.Handler.DropRefusals = 3;
    leaving.Close();
    const std::string dropped = "dropped " + std::to_string(gone.Socket);
    ASSERT_TRUE(fixture.Handler.Events.WaitForEvent(dropped));
    EXPECT_EQ(fixture.Handler.Events.Count("refused drop " + std::to_string(gone.Socket)), 3u);

    const TWebConnection closed{gone.Socket, gone.Generation + 1000};
    fixture.Handler.DropRefusals = 1;
    fixture.Server->ReportPeerGone(closed);
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Handler.Events.Count(dropped) == 2; }));
    platform::SetTimeScale(0);
    std::lock_guard<std::mutex> lock(fixture.Handler.DroppedMutex);
    ASSERT_EQ(fixture.Handler.Dropped.size(), 2u);
    EXPECT_EQ(fixture.Handler.Dropped[0], gone);
    EXPECT_EQ(fixture.Handler.Dropped[1], closed);
}

// Bytes of an unfinished request do not outlive their connection: a later client on the
// same socket number starts afresh (its hello is seen as the first bytes of a message).
TEST(TWebServerTest, UnfinishedRequestIsDroppedWithItsConnection)
{
    TWebFixture fixture;
    TConnectionHandle oldSocket;
    {
        TPeer first = fixture.Connect();
        ASSERT_TRUE(first.Send("POST /nothing HTTP/1.1\r\nContent-Length: 100\r\n\r\npart"));
        ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 1; }));
        std::vector<TConnectionHandle> sockets;
        fixture.Server->GetConnections(sockets);
        oldSocket = sockets.at(0);
    }
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 0; }));
    TPeer second = fixture.Connect();
    ASSERT_TRUE(fixture.Handler.Events.WaitFor([&] { return fixture.Server->GetConnectionCount() == 1; }));
    std::vector<TConnectionHandle> sockets;
    fixture.Server->GetConnections(sockets);
    EXPECT_EQ(sockets.at(0).Socket, oldSocket.Socket) << "socket number not reused: the test shows nothing";
    ASSERT_TRUE(second.Send(Bytes({0x16, 0x03, 0x01, 0x00, 0x30, 0x01})));
    EXPECT_EQ(second.Read(8), std::string(8, '\0'));
    EXPECT_TRUE(second.WaitClosed());
}

// A request on a request worker holds neither the other clients nor, once its connection
// has gone, the next connection on the same descriptor: its late answer is dropped.
TEST(TWebServerTest, WorkersAnswerForAClosedConnectionNeverReachesTheNextOnItsDescriptor)
{
    TWebFixture fixture;
    fixture.Handler.HeldOnWorker = true;
    fixture.Handler.HoldGate.Close();
    std::vector<TConnectionHandle> before;
    {
        TPeer first = fixture.Connect();
        ASSERT_TRUE(first.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(fixture.Handler.HoldGate.WaitForWaiter());
        fixture.WaitConnections(1);
        fixture.Server->GetConnections(before);
        // Meanwhile the serving thread answers another client.
        TPeer other = fixture.Connect();
        ASSERT_TRUE(other.Send("POST /hook HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_NE(ReadAnswer(other).find("hooked"), std::string::npos);
    }
    ASSERT_TRUE(WaitFor([&] { return fixture.Server->GetConnectionCount() == 0; }));
    TPeer next = fixture.Connect();
    fixture.WaitConnections(1);
    std::vector<TConnectionHandle> after;
    fixture.Server->GetConnections(after);
    // The system hands out the lowest free descriptor: the first connection's, as a rule.
    const bool reused = before.size() == 1 && after.size() == 1 && after.front().Socket == before.front().Socket;
    fixture.Handler.HoldGate.Open();
    // The stop waits until the held request's answer is made and queued or dropped.
    fixture.Server->StopRequests();
    EXPECT_TRUE(fixture.Handler.HoldLeft.load());
    fixture.Server->StartRequests();
    // Dropped: the next client reads its own answer first.
    ASSERT_TRUE(next.Send("POST /hook HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    const std::string answer = ReadAnswer(next);
    EXPECT_NE(answer.find("hooked"), std::string::npos) << answer << (reused ? " (descriptor reused)" : "");
    EXPECT_EQ(answer.find("held"), std::string::npos) << answer;
}

// The server is destroyed while its worker is held in a request hook past the forced stop:
// the destructor waits until the hook has returned, and the worker, going on with the
// request, still finds the whole server.
TEST(TWebServerTest, DestructionWaitsForAWorkerHeldInAHook)
{
    TWebFixture fixture;
    fixture.Handler.HoldGate.Close();
    TPeer peer = fixture.Connect();
    ASSERT_TRUE(peer.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(fixture.Handler.HoldGate.WaitForWaiter());
    std::atomic<bool> destroyed{false};
    std::atomic<bool> hookLeftBefore{false};
    {
        TStderrWatch errors;
        std::thread destroyer([&] {
            fixture.Server.reset();
            hookLeftBefore = fixture.Handler.HoldLeft.load();
            destroyed = true;
        });
        EXPECT_TRUE(errors.WaitForText("worker shutdown failed"));
        EXPECT_FALSE(WaitFor([&] { return destroyed.load(); }, 1000)) << "destroyed while its worker was in a hook";
        fixture.Handler.HoldGate.Open();
        destroyer.join();
    }
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(hookLeftBefore);
    EXPECT_TRUE(peer.WaitClosed());
}

} // namespace

namespace {

// The time scale for a scope; 1 again at its end.
struct TWebTimeScale {
    explicit TWebTimeScale(double factor) { platform::SetTimeScale(factor); }
    ~TWebTimeScale() { platform::SetTimeScale(0); }
};

// Peers that connect from 127.0.0.1 and then send nothing at all.
std::vector<TPeer> IdleCrowd(const TWebFixture& fixture, size_t count)
{
    std::vector<TPeer> peers;
    for (size_t i = 0; i < count; ++i) {
        peers.push_back(TPeer::ConnectFrom("127.0.0.1", fixture.Server->GetListenPort()));
        EXPECT_TRUE(peers.back().Valid()) << i;
    }
    return peers;
}

TEST(TWebServerTest, IdleCrowdOfOneAddressDoesNotShutOtherClientsOut)
{
    TWebFixture fixture;
    // As many as the server's whole connection table holds: at its cap the address makes room
    // among its own connections, the one accepted first going first.
    std::vector<TPeer> crowd = IdleCrowd(fixture, TSocketBase::MaxConnections);
    ASSERT_TRUE(crowd.front().WaitClosed()) << "the first of the crowd makes room";

    TPeer other = TPeer::ConnectFrom("127.0.0.2", fixture.Server->GetListenPort());
    ASSERT_TRUE(other.Valid());
    ASSERT_TRUE(other.Send("GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string answer = ReadAnswer(other);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    size_t roomLines = 0;
    for (const std::string& event : fixture.Handler.Events.Events()) {
        EXPECT_EQ(event.find("refused connection"), std::string::npos) << event;
        if (event.rfind("socket log ", 0) == 0 && event.find("to make room for one from 127.0.0.1") != std::string::npos)
            ++roomLines;
    }
    EXPECT_EQ(roomLines, 1u) << "one line for the burst";
}

// The time-out covers a request's body as well as its head: only a connection whose whole
// request has come stays.
TEST(TWebServerTest, ConnectionWithoutACompleteRequestIsClosedAfterTheTimeOut)
{
    TWebFixture fixture;
    std::optional<TWebTimeScale> quick(std::in_place, 0.01);
    // The head is complete; the body is still on its way when the time-out passes.
    TPeer uploading = fixture.Connect();
    ASSERT_TRUE(uploading.Send("POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    TPeer served = fixture.Connect();
    ASSERT_TRUE(served.Send("GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(served).rfind("HTTP/1.1 200 OK", 0), 0u);
    TPeer silent = fixture.Connect();
    TPeer halfHead = fixture.Connect();
    ASSERT_TRUE(halfHead.Send("GET /hook HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(halfHead.WaitClosed());
    EXPECT_TRUE(uploading.WaitClosed()) << "a body that stops is timed out as a head is";
    EXPECT_EQ(fixture.Handler.Events.Count("body abc"), 0u);
    quick.reset();
    ASSERT_TRUE(served.Send("GET /hook HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(served).rfind("HTTP/1.1 200 OK", 0), 0u) << "a connection that was served stays";
}

} // namespace
