// The own SOAP server on the station port, called over real loopback connections.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "halvik_fixture.h"
#include "http_caller.h"
#include "project/halvik/halvik_socket_server.h"

using halviktest::CallHttp;
using halviktest::ConnectFrom;
using halviktest::Request;
using halviktest::SoapBody;

namespace {

const std::string kEmptyEnvelope =
    "<?xml version=\"1.0\"?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
    "<SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Envelope>";

class THalvikServerTest : public THalvikTest {
protected:
    void StartServer()
    {
        ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
        ASSERT_GT(link->GetServerPort(), 0);
    }
    halviktest::THttpReply Call(const std::string& request, const char* from = "127.0.0.1")
    {
        return CallHttp(uint16_t(link->GetServerPort()), request, from);
    }
};

struct TCase {
    const char* Name;
    std::string Request;
    const char* Status;
    const char* BodyPart;  // empty: the body is empty
    const char* LogLine;   // empty: none expected
};

TEST_F(THalvikServerTest, AnswersEachKindOfRequestAndCloses)
{
    StartServer();
    const TCase cases[] = {
        {"no SOAPAction", Request("POST", "/hv_soap", ""), "HTTP/1.1 200 OK",
         "<faultcode>1001</faultcode><faultstring>Request with no function</faultstring>",
         "halvik: empty soapaction"},
        {"blank SOAPAction", Request("POST", "/hv_soap", "SOAPAction: \" \"\r\n"), "HTTP/1.1 200 OK",
         "<faultcode>1001</faultcode>", "halvik: empty soapaction"},
        {"HEAD", Request("HEAD", "/hv_soap", ""), "HTTP/1.1 501", "", ""},
        {"PUT", Request("PUT", "/hv_soap", ""), "HTTP/1.1 501", "", ""},
        {"POST status", Request("POST", "/status", "SOAPAction: TestMessage\r\n"), "HTTP/1.1 404", "", ""},
        {"GET other without web", Request("GET", "/x", ""), "HTTP/1.1 403", "", ""},
        {"function without dispatcher",
         Request("POST", "/hv_soap", "SOAPAction: \"CheckIn\"\r\n", SoapBody("CheckIn")),
         "HTTP/1.1 404", "", ""},
        {"card data without key coding", Request("POST", "/hv_soap", "SOAPAction: GetCardData\r\n", SoapBody("GetCardData")),
         "HTTP/1.1 200 OK", "<faultcode>1006</faultcode><faultstring>still busy</faultstring>", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto reply = Call(c.Request);
        EXPECT_TRUE(reply.Closed);
        EXPECT_EQ(reply.Status().rfind(c.Status, 0), 0u) << reply.Bytes;
        if (*c.BodyPart) {
            EXPECT_NE(reply.Body().find(c.BodyPart), std::string::npos) << reply.Bytes;
        } else {
            EXPECT_EQ(reply.Body(), "");
        }
        if (*c.LogLine) {
            EXPECT_TRUE(halvikHost.WaitForLine(c.LogLine)) << halvikHost.AllLines();
        }
    }
}

TEST_F(THalvikServerTest, TestMessageGetsTheEmptyEnvelopeByteForByte)
{
    StartServer();
    const auto reply =
        Call(Request("POST", "/hv_soap", "SOAPAction: \"TestMessage\"\r\n", SoapBody("TestMessage")));
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.Body(), kEmptyEnvelope);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(kEmptyEnvelope.size()));
    EXPECT_EQ(reply.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(reply.Header("Connection"), "close");
}

TEST_F(THalvikServerTest, TriggerLoginAnswersAndLogsInAboutOneSecondLater)
{
    StartServer();
    ASSERT_EQ(peer->Count("GWYLogin"), 0);
    const auto reply =
        Call(Request("POST", "/hv_soap", "SOAPAction:  \"TriggerLogin\" \r\n", SoapBody("TriggerLogin")));
    EXPECT_EQ(reply.Status(), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.Body().find("<TriggerLogin"), std::string::npos) << reply.Body();
    EXPECT_NE(reply.Body().find("SOAP-ENV:Body"), std::string::npos) << reply.Body();
    // The log-in task is due within a second, which the scheduler counts as due; its run
    // re-arms it at the log-in rhythm at once, so the pending task tells nothing about the
    // call: the log-in itself is watched, allowing ten times the second.
    EXPECT_TRUE(peer->WaitForCount("GWYLogin", 1, 10000)) << halvikHost.AllLines();
}

TEST_F(THalvikServerTest, OtherGetIsRedirectedToTheRunningWebInterface)
{
    halvikHost.SetWebUrl("http://127.0.0.1:7756/");
    StartServer();
    const auto reply = Call(Request("GET", "/x", ""));
    EXPECT_EQ(reply.Status().rfind("HTTP/1.1 301", 0), 0u) << reply.Bytes;
    EXPECT_EQ(reply.Header("Location"), "http://127.0.0.1:7756/");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=us-ascii");
    EXPECT_EQ(reply.Body(), "");
}

TEST_F(THalvikServerTest, StatusPageEscapesTheReferer)
{
    StartServer();
    const auto plain = Call(Request("GET", "/status", ""));
    EXPECT_EQ(plain.Status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(plain.Header("Content-Type"), "text/html");
    EXPECT_EQ(plain.Body().rfind("<html><head><title>halvik gwy</title><style", 0), 0u) << plain.Body();
    EXPECT_EQ(plain.Body().substr(plain.Body().size() - 25), "</head><body>gwy.2</body>") << plain.Body();

    halvikHost.SetWebUrl("http://127.0.0.1:7756/");
    const auto linked = Call(Request("GET", "/status", "Referer: \"><script>alert(1)</script>\r\n"));
    const std::string body = linked.Body();
    EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
    EXPECT_NE(body.find("<body><a href=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">back to "
                        "<b>ComServer</b></a> / <a href=\"http://127.0.0.1:7756/\" target=\"_blank\">access "
                        "<b>gwy.2</b></a></body>"),
              std::string::npos)
        << body;
}

TEST_F(THalvikServerTest, CallerOutsideTheAllowListIsRefused)
{
    StartServer();
    const std::string test = Request("POST", "/hv_soap", "SOAPAction: TestMessage\r\n", SoapBody("TestMessage"));
    const auto refused = Call(test, "127.0.0.2");
    EXPECT_TRUE(refused.Closed);
    EXPECT_EQ(refused.Bytes, "");
    EXPECT_TRUE(halvikHost.WaitForLine("halvik: refused caller 127.0.0.2")) << halvikHost.AllLines();

    link->Stop();
    config->SetValue("System", "StationCallers", "127.0.0.2, 10.1.1.1");
    StartServer();
    EXPECT_EQ(Call(test, "127.0.0.2").Body(), kEmptyEnvelope);
    EXPECT_EQ(Call(test).Bytes, "");
}

// A body over the bound is answered 413 and its connection closed, with one log line: at
// once when its length is announced, once the bound is passed when it is not.
TEST_F(THalvikServerTest, BodyOverTheLimitIsAnswered413AndClosed)
{
    StartServer();
    const std::string head = "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: TestMessage\r\n";
    const auto announced = CallHttp(uint16_t(link->GetServerPort()), head + "Content-Length: 16777217\r\n\r\n",
                                    "127.0.0.1", 120000);
    EXPECT_TRUE(announced.Closed);
    EXPECT_EQ(announced.Status().rfind("HTTP/1.1 413", 0), 0u) << announced.Bytes;
    const std::string line = "halvik: request from 127.0.0.1 refused, body over 16777216 bytes";
    EXPECT_TRUE(halvikHost.WaitForLine(line)) << halvikHost.AllLines();

    link->Stop();
    config->SetValue("System", "StationBodyLimit", "65536");
    StartServer();
    const std::string chunk = std::string(100 * 1024, 'c');
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    const auto chunked = CallHttp(uint16_t(link->GetServerPort()),
                                  head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + chunk + "\r\n0\r\n\r\n",
                                  "127.0.0.1", 120000);
    EXPECT_TRUE(chunked.Closed);
    EXPECT_EQ(chunked.Status().rfind("HTTP/1.1 413", 0), 0u) << chunked.Bytes.substr(0, 200);
    EXPECT_TRUE(halvikHost.WaitForLine("refused, body over 65536 bytes")) << halvikHost.AllLines();
    // Under the bound a request is answered as before.
    const std::string padded = SoapBody("TestMessage", std::string(60 * 1024, ' '));
    const auto fits = Call(Request("POST", "/hv_soap", "SOAPAction: TestMessage\r\n", padded));
    EXPECT_EQ(fits.Body(), kEmptyEnvelope);
    EXPECT_EQ(halvikHost.Count("refused, body over"), 2u) << halvikHost.AllLines();
}

// A request that arrives in thousands of pieces reaches the dispatcher thread once, whole,
// and collecting it moved each of its bytes a few times at most.
TEST_F(THalvikServerTest, ALargeRequestReachesTheDispatcherWhole)
{
    // The request's time-out is the longest there is: at the test's time scale the default
    // leaves less than a second for the 4 MiB, which a slow machine can miss.
    config->SetValue("System", "StationRequestTimeout", "86400");
    THalvikSocketServer server(*link);
    ASSERT_NE(server.Listen("127.0.0.1", 0), -1);
    const int port = server.GetListenPort();
    ASSERT_GT(port, 0);
    const std::string request =
        Request("POST", "/hv_soap", "SOAPAction: TestMessage\r\n", SoapBody("TestMessage", std::string(4 << 20, ' ')));
    const auto reply = CallHttp(uint16_t(port), request, "127.0.0.1", 120000);
    EXPECT_EQ(reply.Body(), kEmptyEnvelope);
    EXPECT_EQ(server.GetProcessedPieces(), 1u);
    EXPECT_LE(server.GetAssembledBytes(), 4 * request.size());
}

// A restart with requests half sent: the bodies they held go with them, so a caller of the
// restarted server has the whole budget (it would be refused 503 for bytes of connections
// gone); a new connection, on a number the stop freed, is served as a new one.
TEST_F(THalvikServerTest, ARestartDropsWhatTheOpenConnectionsHeld)
{
    config->SetValue("System", "StationCallers", "127.0.0.1,127.0.0.2");
    config->SetValue("System", "StationBodyLimit", "65536");
    config->SetValue("System", "StationBodyBudget", "65536");
    config->SetValue("System", "StationRequestTimeout", "86400");
    THalvikSocketServer server(*link);
    ASSERT_NE(server.Listen("127.0.0.1", 0), -1);
    const std::string head = "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: TestMessage\r\n"
                             "Content-Length: 60000\r\n\r\n";
    const auto sendAll = [](int fd, const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    };
    std::vector<int> open;
    for (int i = 0; i < 2; ++i) {
        open.push_back(ConnectFrom(uint16_t(server.GetListenPort()), "127.0.0.2"));
        ASSERT_GE(open.back(), 0);
        ASSERT_TRUE(sendAll(open.back(), head + std::string(20000, ' ')));
    }
    ASSERT_TRUE(WaitFor([&] { return server.GetHeldBytes() >= 40000; })) << server.GetHeldBytes();

    server.StopWorker();
    EXPECT_EQ(server.GetHeldBytes(), 0u);
    ASSERT_NE(server.Listen("127.0.0.1", 0), -1);
    // Its first half is read on its own, where the budget is checked.
    const std::string body = SoapBody("TestMessage", std::string(40000, ' '));
    const int fresh = ConnectFrom(uint16_t(server.GetListenPort()), "127.0.0.2");
    ASSERT_GE(fresh, 0);
    ASSERT_TRUE(sendAll(fresh, "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: TestMessage\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 30000)));
    EXPECT_TRUE(WaitFor([&] { return server.GetHeldBytes() >= 30000; })) << server.GetHeldBytes();
    sendAll(fresh, body.substr(30000));
    const auto reply = halviktest::ReadReply(fresh);
    EXPECT_EQ(reply.Body(), kEmptyEnvelope) << reply.Status();
    for (const int fd : open)
        ::close(fd);
}

} // namespace
