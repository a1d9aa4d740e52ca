#include <gtest/gtest.h>

#include <set>

#include "base/src/generic/thread/wait_for.h"
#include "gui_channel_support.h"

namespace {

using guitest::TChannelFixture;
using guitest::TWsPage;

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

TEST(TGUIRemoteTest, PageRequestsGoToTheConnectorAndAnswersComeBack)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    const struct {
        int event;
        const char* jid;
        int request;
        int socket;
        const char* answer;
        const char* member;
        const char* expected;
    } cases[] = {
        {6, "3", 503, 7, R"({"data":{"name":"pos1"}})", "host", R"({"name":"pos1"})"},
        {8, "9", 502, 5, R"({"data":[6654,6655]})", "ports", "[6654,6655]"},
        {5, "", 504, 5, R"({"data":"1.607.19.17.00"})", "version", R"("1.607.19.17.00")"},
        // Connectors that do not know the request.
        {5, "", 504, 5, R"({"success":false})", "version", R"("< 1.512.23.11.58")"},
    };
    // The connector learns the session's number, never its id.
    const std::string ref = std::to_string(fixture.Session(page.Session).Ordinal);
    size_t sent = 0;
    for (const auto& c : cases) {
        Json::Value message(Json::objectValue);
        message["event"] = c.event;
        if (*c.jid)
            message["jid"] = c.jid;
        page.Send(message);
        ASSERT_TRUE(WaitFor([&] { return fixture.Channel.Connector.GetSent().size() == sent + 1; })) << c.event;
        const auto [socket, command] = fixture.Channel.Connector.GetSent()[sent++];
        EXPECT_EQ(socket, c.socket) << c.event;
        EXPECT_EQ(command["cb"].asString(), "web");
        EXPECT_EQ(command["ref"].asString(), ref);
        EXPECT_EQ(command["id"].asInt(), c.request);

        Json::Value answer = Parse(c.answer);
        answer["cb"] = "web";
        answer["ref"] = ref;
        answer["id"] = c.request;
        fixture.Gui->OnRemoteAnswer(answer);
        const Json::Value got = page.Read();
        EXPECT_EQ(got["event"].asInt(), c.event);
        EXPECT_EQ(got["s"].asString(), page.Session);
        EXPECT_EQ(got[c.member], Parse(c.expected)) << c.answer;
    }
}

TEST(TGUIRemoteTest, AnswersThatAreNotForAPageAreDropped)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    const std::string ref = std::to_string(fixture.Session(page.Session).Ordinal);
    const std::string unknown = std::to_string(fixture.Session(page.Session).Ordinal + 1);
    for (const std::string& text : std::vector<std::string>{
             R"({"cb":"rbox","ref":")" + ref + R"(","id":503,"data":1})",
             R"({"cb":"web","ref":")" + unknown + R"(","id":503,"data":2})",
             std::string(R"({"cb":"web","ref":0,"id":503,"data":3})"),
             R"({"cb":"web","ref":")" + ref + R"(","id":-503,"data":4})",
             R"({"cb":"web","ref":")" + ref + R"(","id":501,"data":5})",
             std::string("[1,2]"),
         })
        fixture.Gui->OnRemoteAnswer(Parse(text));
    fixture.Gui->OnRemoteAnswer(Parse(R"({"cb":"web","ref":")" + ref + R"(","id":503,"data":6})"));
    EXPECT_EQ(page.Read()["host"].asInt(), 6) << "nothing came before";
}

TEST(TGUIRemoteTest, WithoutAUsableConnectorNothingIsSent)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    auto& channel = fixture.Channel;
    const struct {
        bool present;
        bool createOnUpdate;
        int socketType;
        int firstSocket;
        bool sent;
        int updates;
    } cases[] = {
        {false, false, 2, 5, false, 1},  // none, and none made
        {false, true, 2, 5, true, 1},    // made on demand
        {true, true, 1, 5, false, 0},    // not a client connection
        {true, true, 2, -1, false, 0},   // no connected session
    };
    for (const auto& c : cases) {
        channel.ConnectorPresent = c.present;
        channel.CreateOnUpdate = c.createOnUpdate;
        channel.Connector.SocketType = c.socketType;
        channel.Connector.FirstSocket = c.firstSocket;
        channel.Updates = 0;
        const size_t before = channel.Connector.GetSent().size();
        // Under the request lock, as the page's event runs it: the drop notifier changes the
        // sessions under that lock.
        bool sent = false;
        fixture.Gui->WithRequestLock([&] { sent = fixture.Gui->RequestConnectorHost(std::stoull(page.Session), "0"); });
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(channel.Connector.GetSent().size(), before + (c.sent ? 1 : 0));
        EXPECT_EQ(channel.Updates, c.updates);
    }
}

TEST(TGUIRemoteTest, ReconnectOnlyWhenTheConnectorIsDown)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    auto& channel = fixture.Channel;
    const struct {
        bool present;
        bool connected;
        int updates;
    } cases[] = {{true, true, 0}, {true, false, 1}, {false, false, 1}};
    for (const auto& c : cases) {
        channel.ConnectorPresent = c.present;
        channel.Connected = c.connected;
        channel.CreateOnUpdate = c.present;
        channel.Updates = 0;
        page.Send(7);
        page.Send(2);
        EXPECT_EQ(page.Read()["event"].asInt(), 2);
        EXPECT_EQ(channel.Updates, c.updates);
    }
}

TEST(TGUIRemoteTest, RemoteFileAnswerGoesToTheWaitingHttpConnection)
{
    TChannelFixture fixture;
    const struct {
        const char* answer;
        int status;
        const char* body;
    } cases[] = {
        {R"({"success":true,"data":[{"name":"a.txt"}]})", 200, R"({"data":[{"name":"a.txt"}],"success":true})"},
        {R"({"success":true,"data":"x"})", 200, R"({"success":true})"},
        {R"({"success":false,"version":"1.2"})", 200,
         R"({"event":104,"note":"Installed rBox Version 1.2 does not support this function.","success":false})"},
        {R"({"success":false})", 200,
         R"({"event":104,"note":"Installed rBox Version does not support this function.","success":false})"},
        {R"({"data":[]})", 501, ""},
    };
    // The waiting connections stay open, so that each new one has a number of its own.
    std::vector<webtest::TPeer> waiting;
    std::set<int> known;
    for (const auto& c : cases) {
        waiting.push_back(webtest::TPeer::ConnectTo(fixture.Port()));
        int socket = -1;
        ASSERT_TRUE(WaitFor([&] {
            std::vector<int> sockets;
            fixture.Gui->GetWebServer()->GetSockets(sockets);
            for (const int candidate : sockets)
                if (!known.count(candidate))
                    socket = candidate;
            return socket != -1;
        }));
        known.insert(socket);
        Json::Value answer = Parse(c.answer);
        answer["cb"] = "web";
        answer["ref"] = socket;
        answer["id"] = 505;
        fixture.Gui->OnRemoteAnswer(answer);
        const std::string text = webtest::ReadAnswer(waiting.back());
        ASSERT_GT(text.size(), 12u) << c.answer;
        EXPECT_EQ(std::atoi(text.c_str() + 9), c.status) << text;
        const std::string body = text.substr(text.find("\r\n\r\n") + 4);
        EXPECT_EQ(Parse(body), Parse(c.body)) << body;
    }
}

TEST(TGUIRemoteTest, RemoteFileAnswerNeverReachesAPage)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    std::vector<int> sockets;
    fixture.Gui->GetWebServer()->GetSockets(sockets);
    for (const int socket : sockets)
        fixture.Gui->OnRemoteAnswer(Parse(R"({"cb":"web","id":505,"success":true,"ref":)" + std::to_string(socket) + "}"));
    fixture.Gui->NotifyTrigger(11300, 0);
    EXPECT_EQ(page.Read()["event"].asInt(), 11300);
}

} // namespace

namespace {

TEST(TGUIRemoteTest, StoredConnectorVersionIsAnsweredAtOnce)
{
    const struct {
        const char* stored;  // nullptr: no row
        bool answered;
    } cases[] = {{"2.1.7", true}, {"n/a", false}, {nullptr, false}};
    for (const auto& c : cases) {
        TChannelFixture fixture;
        TSQLGeneric generic(&fixture.Master);
        fixture.Channel.Generic = &generic;
        if (c.stored) {
            ASSERT_TRUE(generic.AddConnector(1, 17, "127.0.0.1", "U-1", "pos", c.stored, 6654, false));
        }
        TWsPage page(fixture, "web", "web-secret", "tab1");
        page.Send(5);
        if (c.answered) {
            const Json::Value answer = page.Read();
            EXPECT_EQ(answer["event"].asInt(), 5);
            EXPECT_EQ(answer["version"].asString(), c.stored);
            EXPECT_TRUE(fixture.Channel.Connector.GetSent().empty());
        } else {
            ASSERT_TRUE(WaitFor([&] { return fixture.Channel.Connector.GetSent().size() == 1; }));
            EXPECT_EQ(fixture.Channel.Connector.GetSent()[0].second["id"].asInt(), 504);
        }
        fixture.Channel.Generic = nullptr;
    }
}

} // namespace
