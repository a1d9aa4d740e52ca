// Requests of automates through a client connection and how each ends: answered, or the
// automate woken without an answer.
#include <filesystem>
#include <fstream>
#include <regex>

#include "generic/http/httpincoming.h"
#include "halvik_fixture.h"

namespace {

using HalvikClientTest = THalvikTest;

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(HalvikClientTest, EachAnswerReachesTheAutomateWhoseRequestUsedThatConnection)
{
    StartLoggedIn();
    // Full limits: the link keeps waiting for the held answer however long the other takes.
    platform::SetTimeScale(1);
    peer->SetMode("Slow", "hold");
    TSendingAutomate& slow = MakeSender("Slow");
    TSendingAutomate& fast = MakeSender("Fast");
    Hand(slow, 1);
    ASSERT_TRUE(peer->WaitForCount("Slow", 1));
    Hand(fast, 2);
    ASSERT_TRUE(fast.WaitForEntry("answer FastResult"));
    EXPECT_EQ(slow.Answered, 0) << "the later request was answered first";
    peer->SetMode("Slow", "ok");
    ASSERT_TRUE(slow.WaitForEntry("answer SlowResult"));
    EXPECT_EQ(slow.CountOf("answer FastResult"), 0u);
    EXPECT_EQ(fast.CountOf("answer SlowResult"), 0u);
    EXPECT_EQ(halvikHost.Count("halvik: received packet for automate: 7.1 over socket "), 2u);
    EXPECT_EQ(halvikHost.LevelOf("halvik: send packet 'Slow' for automate: 7.1 over socket "), 6);
}

// How a request ends for each kind of PMS behaviour.
TEST_F(HalvikClientTest, AnswersFaultsAndMissingAnswersEndTheRequestOnce)
{
    // Only the silent PMS needs the answer limit shortened; the others keep the full limit,
    // which a loaded machine's slow answer never reaches.
    const struct {
        const char* mode;
        bool answered;
        const char* line;  // in the link's log, or null
        double scale;
    } cases[] = {
        {"ok", true, nullptr, 1},
        {"wrongroot", true, nullptr, 1},
        {"fault:1234:bad data", true, nullptr, 1},
        {"500", false, "halvik: received response status code: 500 for socket ", 1},
        {"close", false, nullptr, 1},
        {"silent", false, "halvik: no answer for automate: 7.1 over socket ", 0.01},
    };
    StartLoggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        platform::SetTimeScale(c.scale);
        peer->SetMode("Ping", c.mode);
        TSendingAutomate& automate = MakeSender();
        // A wake-up ends the order: its retry would send a second request.
        automate.Resend = [](TSendingAutomate& woken) { woken.ChangeToIdleState(TAutomate::REASON_DONE); };
        Hand(automate, int32_t(automates.size()));
        ASSERT_TRUE(WaitFor([&] { return automate.Answered + automate.Woken >= 1; }))
            << halvikHost.AllLines();
        EXPECT_EQ(automate.Answered, c.answered ? 1 : 0);
        EXPECT_EQ(automate.Sent, 1);
        if (c.line) {
            EXPECT_EQ(halvikHost.LevelOf(c.line), 4) << halvikHost.AllLines();
        }
        automate.Stop(platform::INFINITE);
        EXPECT_EQ(automate.Answered + automate.Woken, 1);
    }
    EXPECT_TRUE(WaitFor([&] { return peer->OpenConnections() == 0; })) << "the silent connection was closed";
    const std::string debug = ReadFile(folder.Path() + "/id1_debug.log");
    EXPECT_NE(debug.find("HTTP/1.1 500 Internal Server Error\r\n"), std::string::npos) << debug;
    EXPECT_NE(debug.find(" socket: "), std::string::npos);
}

TEST_F(HalvikClientTest, BusyFaultGoesToTheAutomateWhichWaitsAndAsksAgain)
{
    StartLoggedIn();
    peer->SetMode("Ping", "busy");
    TSendingAutomate& automate = MakeSender();
    Hand(automate);
    ASSERT_TRUE(automateHost.WaitForLine("automate: 7.1 halvik reported busy state (busy)"));
    EXPECT_EQ(automate.Woken, 0);
}

TEST_F(HalvikClientTest, LostConnectionsRaiseTheBackoffUpToTenAndALoginResetsIt)
{
    StartLoggedIn();
    peer->SetMode("Ping", "close");
    for (int32_t lane = 1; lane <= 12; ++lane)
        Hand(MakeSender(), lane);
    const auto woken = [this] {
        int count = 0;
        for (const auto& automate : automates)
            count += automate->Woken;
        return count;
    };
    const auto client = link->GetClient(1);
    ASSERT_TRUE(WaitFor([&] { return woken() >= 12; })) << woken();
    EXPECT_EQ(client->GetSendBackoff(), 10);
    for (const auto& automate : automates)
        automate->Stop(platform::INFINITE);
    // The connections of their last requests end first: each end raises the back-off.
    ASSERT_TRUE(WaitFor([&] { return client->GetPendingCount() == 0; }));
    // Full limits: the log-in must get its answer, which a loaded machine may delay.
    platform::SetTimeScale(1);
    link->Login();
    EXPECT_TRUE(WaitFor([&] { return client->GetSendBackoff() == 0; }))
        << client->GetSendBackoff() << "\n" << halvikHost.AllLines();
}

// The automate's own time-out runs out before the link's and it sends again: the earlier
// request's connection is closed before the retry goes out, so its late answer never
// reaches the automate, which takes the answer of its retry only.
TEST_F(HalvikClientTest, ARetryGoesOutOnlyAfterTheEarlierRequestsConnectionIsClosed)
{
    StartLoggedIn();
    // Later than the automate waits (300 ms at this scale), sooner than the link's limit (1.2 s).
    peer->SetMode("Ping", "delay:900");
    TSendingAutomate& automate = MakeSender();
    automate.AnswerTimeout = 30000;
    Hand(automate);
    ASSERT_TRUE(peer->WaitForCount("Ping", 1));
    peer->SetMode("Ping", "ok");
    ASSERT_TRUE(automate.WaitForEntry("answer PingResult")) << halvikHost.AllLines();
    // Every delayed answer was due by the time its connection is gone.
    ASSERT_TRUE(WaitFor([&] { return peer->OpenConnections() == 0; }));
    // On a loaded machine a retry may be left in turn, its answer already under way: the
    // link hands it over, and the automate drops it.
    EXPECT_TRUE(WaitFor([&] {
        return halvikHost.Count("halvik: received packet for automate: 7.1 over socket ") ==
               1 + automateHost.LinesWith("automate: 7.1 dropped the answer of an earlier request").size();
    })) << halvikHost.AllLines();
    EXPECT_EQ(automate.Answered, 1);
    const std::string lines = halvikHost.AllLines();
    const size_t left = lines.find("halvik: earlier request for automate: 7.1 over socket ");
    ASSERT_NE(left, std::string::npos) << lines;
    EXPECT_EQ(halvikHost.LevelOf("halvik: earlier request for automate: 7.1 over socket "), 6);
    const size_t first = lines.find("halvik: send packet 'Ping' for automate: 7.1 over socket ");
    const size_t second = lines.find("halvik: send packet 'Ping' for automate: 7.1 over socket ", first + 1);
    ASSERT_NE(second, std::string::npos) << lines;
    EXPECT_LT(left, second) << lines;
    // A request left before its bytes went out never reaches the PMS.
    EXPECT_LE(peer->Count("Ping"), automate.Sent.load());
}

TEST_F(HalvikClientTest, RemovedAutomateIsNotCalledAndItsAnswerTakesThePathWithoutAutomate)
{
    StartLoggedIn();
    // Full limits: the link keeps waiting for the held answer however long the removal takes.
    platform::SetTimeScale(1);
    peer->SetMode("Ping", "hold");
    TSendingAutomate& automate = MakeSender();
    Hand(automate);
    ASSERT_TRUE(peer->WaitForCount("Ping", 1));
    automate.Stop(platform::INFINITE);
    link->RemoveAutomate(7, 1);
    peer->SetMode("Ping", "ok");
    ASSERT_TRUE(halvikHost.WaitForLine("client: 1 handle action 'PingResult' for socket ")) << halvikHost.AllLines();
    EXPECT_EQ(halvikHost.Count("halvik: received packet for automate: "), 0u) << halvikHost.AllLines();
    EXPECT_EQ(automate.Answered, 0);
    EXPECT_EQ(automate.Woken, 0);
    EXPECT_EQ(link->GetClient(1)->GetPendingCount(), 0u);
}

TEST_F(HalvikClientTest, StopWakesTheAutomatesThatStillWait)
{
    StartLoggedIn();
    peer->SetMode("Ping", "silent");
    TSendingAutomate& automate = MakeSender();
    Hand(automate);
    ASSERT_TRUE(WaitFor([&] { return link->GetClient(1)->GetPendingCount() == 1; }));
    const auto client = link->GetClient(1);
    link->Stop();
    EXPECT_TRUE(WaitFor([&] { return automate.Woken == 1; })) << "before the answer time-out";
    XXML request;
    request.AddTag("Ping", "GRXHotel", "1");
    EXPECT_FALSE(client->SendRequest(&request, nullptr)) << "a stopped client sends nothing";
}

TEST_F(HalvikClientTest, RefusedConnectionFailsTheSendAndSchedulesALogin)
{
    StartLoggedIn();
    peer->Command(TPmsPeer::Message("refuse"));
    XXML request;
    request.AddTag("Ping", "GRXHotel", "1");
    const xtime since(true);
    EXPECT_FALSE(link->GetClient(1)->SendRequest(&request, nullptr));
    EXPECT_EQ(halvikHost.LevelOf("halvik: network error 10061"), 7);
    // The server is marked lost just before the log-in task is brought forward.
    EXPECT_TRUE(WaitFor([&] { return !link->IsLoggedIn(1) && DueIn("_gwy_login", 30, since); }))
        << DueIn("_gwy_login", 30, since).message();
}

TEST_F(HalvikClientTest, RequestBytesFollowTheWireForm)
{
    StartLoggedIn();
    XXML request;
    request.AddTag("GuestDetails", "GRXHotel", "1");
    request.AddTag("GuestDetails", "Name", "M\xc3\xbcller & Sons");
    ASSERT_TRUE(link->GetClient(1)->SendRequest(&request, nullptr));
    ASSERT_TRUE(peer->WaitForCount("GuestDetails", 1));
    const std::string bytes = peer->Request(peer->Count() - 1);
    const std::string body = "<?xml version=\"1.0\"?>\r<SOAP-ENV:Envelope "
                             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\r<SOAP-ENV:Body>\r"
                             "<GuestDetails><GRXHotel>1</GRXHotel><Name>M\xc3\xbcller &amp; Sons</Name>"
                             "</GuestDetails>\r</SOAP-ENV:Body>\r</SOAP-ENV:Envelope>\r\n";
    const std::regex head("POST /hv_soap HTTP/1\\.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) +
                          "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                          "Date: [A-Z][a-z]{2}, [ 1-3]\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
                          "Host: 127\\.0\\.0\\.1:" +
                          std::to_string(peer->Port()) + "\r\nSOAPAction: \"/hv_soap\"\r\n\r\n");
    const size_t split = bytes.find("\r\n\r\n") + 4;
    EXPECT_TRUE(std::regex_match(bytes.substr(0, split), head)) << bytes;
    EXPECT_EQ(bytes.substr(split), body);
}

TEST_F(HalvikClientTest, DebugFileIsBoundedPerAnswerAndInSize)
{
    ASSERT_TRUE(link->Start());
    const std::string answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 40000\r\n\r\n" +
                               std::string(40000, 'g');
    THttpIncoming incoming(answer.data(), uint32_t(answer.size()));
    const std::string path = folder.Path() + "/id1_debug.log";
    for (int i = 0; i < 80; ++i)
        link->GetClient(1)->WriteDebugLog(5, &incoming);
    const std::string text = ReadFile(path);
    EXPECT_LE(text.size(), THalvikClient::kDebugLogLimit + 2 * THalvikClient::kDebugAnswerLimit);
    EXPECT_TRUE(std::filesystem::exists(path + ".old"));
    EXPECT_LE(std::filesystem::file_size(path + ".old"),
              THalvikClient::kDebugLogLimit + 2 * THalvikClient::kDebugAnswerLimit);
    EXPECT_NE(text.find(" socket: 5 length: " + std::to_string(answer.size()) + "\nHTTP/1.1 500"), std::string::npos);
    EXPECT_NE(text.find("more bytes not written]\n\r\n"), std::string::npos);
}

} // namespace
