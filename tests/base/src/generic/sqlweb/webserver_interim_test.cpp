// A request answered with an interim answer (1xx) only is owed till its final answer: a
// request pipelined behind it is served and answered after that one.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "generic/sqlweb/webserver.h"
#include "web_test_support.h"

namespace {

using sockettest::TPeer;
using webtest::ReadAnswer;

// "/interim" is answered 100 and its connection kept for the final answer.
class TInterimHandler : public webtest::TRecordingHandler {
public:
    TWebServer* Server = nullptr;
    std::atomic<bool> OnWorker{false};

    TWebConnection Waiting()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Connection;
    }
    bool ServesAtOnce(const THttpIncoming& request) const override
    {
        return !OnWorker || request.Path != "/interim";
    }
    bool OnHttpRequest(THttpIncoming& request, xstring& path, const xstring& query, THttpOutgoingResponse& answer,
                       const TWebConnection& connection) override
    {
        if (path != "/interim")
            return TRecordingHandler::OnHttpRequest(request, path, query, answer, connection);
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Connection = connection;
        }
        Events.Add("interim");
        answer = THttpOutgoingResponse(100, std::string(), "", 0);
        return true;
    }

private:
    std::mutex Mutex;
    TWebConnection Connection;
};

// The handler on its content store and the server it answers for; "/interim" on a request
// worker or at once.
struct TInterimServer {
    explicit TInterimServer(bool onWorker)
    {
        EXPECT_TRUE(Handler.OpenContent(Folder.File("gui.gwy"), false));
        Handler.OnWorker = onWorker;
        Handler.Server = &Server;
    }

    // A client of the server, which listens from now on.
    TPeer Connect()
    {
        EXPECT_GE(Server.Listen(0), 0);
        return TPeer::ConnectTo(Server.GetListenPort());
    }

    TSqlTestFolder Folder;
    TInterimHandler Handler;
    TWebServer Server{&Handler};
};

TEST(TWebServerInterimTest, ARequestBehindAnInterimAnswerIsAnsweredAfterTheFinalOne)
{
    for (const bool onWorker : {false, true}) {
        TInterimServer served(onWorker);
        TInterimHandler& handler = served.Handler;
        const TPeer peer = served.Connect();
        ASSERT_TRUE(peer.Send("GET /interim HTTP/1.1\r\nHost: x\r\n\r\n"
                              "POST /hook HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nnext"));
        EXPECT_EQ(ReadAnswer(peer).substr(0, 12), "HTTP/1.1 100") << onWorker;
        ASSERT_TRUE(handler.Events.WaitForEvent("interim"));

        handler.Events.Add("final");
        const THttpOutgoingResponse final(200, std::string("final"), "text/plain", 0);
        ASSERT_TRUE(served.Server.WriteHttp(handler.Waiting(), &final));
        const std::string answer = ReadAnswer(peer);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << onWorker;
        EXPECT_EQ(answer.substr(answer.size() - 5), "final") << onWorker << answer;
        const std::string next = ReadAnswer(peer);
        EXPECT_EQ(next.substr(next.size() - 6), "hooked") << onWorker << next;
        // The request behind ran after the final answer was written.
        const std::vector<std::string> events = handler.Events.Events();
        const auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event); };
        EXPECT_LT(at("final"), at("body next")) << onWorker << ::testing::PrintToString(events);
    }
}

// A request that asks for the close and is answered with an interim answer first: the
// connection stays open for the final answer, which closes it.
TEST(TWebServerInterimTest, AnInterimAnswerLeavesTheCloseToTheFinalOne)
{
    for (const bool onWorker : {false, true}) {
        TInterimServer served(onWorker);
        TInterimHandler& handler = served.Handler;
        const TPeer peer = served.Connect();
        ASSERT_TRUE(peer.Send("GET /interim HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        const std::string interim = ReadAnswer(peer);
        EXPECT_EQ(interim.substr(0, 12), "HTTP/1.1 100") << onWorker;
        EXPECT_EQ(interim.find("Connection: close"), std::string::npos) << onWorker << interim;
        ASSERT_TRUE(handler.Events.WaitForEvent("interim"));

        const THttpOutgoingResponse final(200, std::string("final"), "text/plain", 0);
        ASSERT_TRUE(served.Server.WriteHttp(handler.Waiting(), &final));
        const std::string answer = ReadAnswer(peer);
        EXPECT_EQ(answer.substr(answer.size() - 5), "final") << onWorker << answer;
        EXPECT_TRUE(peer.WaitClosed()) << onWorker;
    }
}

} // namespace
