/*
 * Tests how the GUI relays requests between logged-in pages or browsers and a connector reached
 * over TChannelFixture's channel. A page event or an HTTP remote path request becomes a command
 * with cb "web", a ref and a request id. OnRemoteAnswer routes the connector's answer back by that
 * cb, ref and id, either to the page's websocket or to the HTTP connection waiting for it. Further
 * tests cover dropped answers, channel updates when no connector is usable, the interim 100, the
 * 503 and 504 answers, and a stored connector version answered without a command.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "gui_channel_support.h"

namespace {

using guitest::TChannelFixture;
using guitest::TWsPage;

// The parse result is ignored, so callers must pass valid JSON to get a meaningful value.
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
    // Each row gives a page event and optional jid, the request id and connector socket the
    // command must use, the connector's answer, and the member of the page's message that must
    // carry the answer's data.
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
    // Counts the commands already checked; each case must add exactly one.
    size_t sent = 0;
    for (const auto& c : cases) {
        Json::Value message(Json::objectValue);
        message["event"] = c.event;
        if (*c.jid)
            message["jid"] = c.jid;
        page.Send(message);
        // The page's message is handled asynchronously, so the test polls for the command instead
        // of reading it at once.
        ASSERT_TRUE(WaitFor([&] { return fixture.Channel.Connector.GetSent().size() == sent + 1; })) << c.event;
        // Each sent entry pairs the connector socket with the command JSON.
        const auto [socket, command] = fixture.Channel.Connector.GetSent()[sent++];
        EXPECT_EQ(socket, c.socket) << c.event;
        EXPECT_EQ(command["cb"].asString(), "web");
        EXPECT_EQ(command["ref"].asString(), ref);
        EXPECT_EQ(command["id"].asInt(), c.request);

        // cb, ref and id are copied from the command; OnRemoteAnswer needs all three to find the
        // page, as the next test shows.
        Json::Value answer = Parse(c.answer);
        answer["cb"] = "web";
        answer["ref"] = ref;
        answer["id"] = c.request;
        fixture.Gui->OnRemoteAnswer(answer);
        const Json::Value got = page.Read();
        EXPECT_EQ(got["event"].asInt(), c.event);
        EXPECT_EQ(got["s"].asString(), page.Session);
        // For example, the first row's data {"name":"pos1"} reaches the page as member "host". The
        // last row's failed answer has no data and yields a fixed version string instead.
        EXPECT_EQ(got[c.member], Parse(c.expected)) << c.answer;
    }
}

TEST(TGUIRemoteTest, AnswersThatAreNotForAPageAreDropped)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    const std::string ref = std::to_string(fixture.Session(page.Session).Ordinal);
    const std::string unknown = std::to_string(fixture.Session(page.Session).Ordinal + 1);
    // Each text differs from a deliverable answer in one respect: a foreign cb, the ref of another
    // session number, a numeric ref 0, a negative id, an id that was not asked (501), or no object
    // at all.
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
    // Had any dropped answer reached the page, Read would return it first and host would not be 6.
    EXPECT_EQ(page.Read()["host"].asInt(), 6) << "nothing came before";
}

TEST(TGUIRemoteTest, WithoutAUsableConnectorNothingIsSent)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    auto& channel = fixture.Channel;
    // Rows give whether the channel has a connector, whether an update creates one, the
    // connector's socket type, its first socket (-1: none), and the expected send result and
    // update count. Only a missing connector triggers an update, and only when that update creates
    // one is the command sent.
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
        // RequestConnectorHost is called directly with the page's session id parsed as an unsigned
        // integer.
        fixture.Gui->WithRequestLock([&] { sent = fixture.Gui->RequestConnectorHost(std::stoull(page.Session), "0"); });
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(channel.Connector.GetSent().size(), before + (c.sent ? 1 : 0));
        // A present but unusable connector, by socket type or lack of a session, is not updated.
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
        // Event 2's answer is read after event 7 was sent, which gives event 7's handling time to
        // run before Updates is checked.
        page.Send(7);
        page.Send(2);
        EXPECT_EQ(page.Read()["event"].asInt(), 2);
        EXPECT_EQ(channel.Updates, c.updates);
    }
}

// The server's end of the client's connection (found by the client's own port); invalid
// while there is none.
TConnectionHandle ServerEnd(TChannelFixture& fixture, const webtest::TPeer& client)
{
    // Matches the server's connection whose peer port equals the client's local port. The default
    // handle is returned otherwise, and its IsValid is false.
    std::vector<TConnectionHandle> connections;
    fixture.Gui->GetWebServer()->GetConnections(connections);
    for (const TConnectionHandle& connection : connections)
        if (fixture.Gui->GetWebServer()->GetPeerPort(connection) == client.Port())
            return connection;
    return {};
}

// A logged-in browser's remote path request; its answer waits for the connector's. The
// number the connector is sent as "ref".
Json::Value AskRemotePath(TChannelFixture& fixture, const TWsPage& page, const webtest::TPeer& browser)
{
    // Counting sent commands first lets the wait below detect this request's command alone.
    const size_t before = fixture.Channel.Connector.GetSent().size();
    EXPECT_TRUE(browser.Send("GET /gwy/api/v1/proxy/get/remote/path/?node=c:/pos/ HTTP/1.1\r\nHost: x\r\n"
                             "x-gwy-session: " +
                             page.Session + "\r\n\r\n"));
    EXPECT_TRUE(WaitFor([&] { return fixture.Channel.Connector.GetSent().size() == before + 1; }));
    // While the connector has not answered, the browser gets an interim 100 first.
    const std::string interim = webtest::ReadAnswer(browser);
    EXPECT_EQ(interim.rfind("HTTP/1.1 100", 0), 0u) << interim;
    // The ref of this command identifies the waiting HTTP request, not the session number.
    return fixture.Channel.Connector.GetSent().back().second["ref"];
}

// The next answer on the connection, to an alive check sent now.
std::string AskAlive(const webtest::TPeer& client)
{
    EXPECT_TRUE(client.Send("GET /gwy/alive HTTP/1.1\r\nHost: x\r\n\r\n"));
    return webtest::ReadAnswer(client);
}

bool IsAliveAnswer(const std::string& text)
{
    // The wildcard CORS header tells the alive answer apart from a stray remote answer that might
    // also carry status 200.
    return text.rfind("HTTP/1.1 200", 0) == 0 && text.find("Access-Control-Allow-Origin: *") != std::string::npos;
}

Json::Value RemoteFileAnswer(const Json::Value& ref)
{
    // A file name containing "secret" lets a leak into another connection be found by a plain
    // search.
    Json::Value answer = Parse(R"({"cb":"web","id":505,"success":true,"data":[{"name":"secret-remote-file.txt"}]})");
    answer["ref"] = ref;
    return answer;
}

TEST(TGUIRemoteTest, RemoteFileAnswerGoesToTheWaitingHttpConnection)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    // Array data passes through with success. Non-array data is dropped. success false becomes
    // event 104 with a note that names the version when one is given. An answer without success
    // gives 501 and an empty body.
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
    for (const auto& c : cases) {
        const webtest::TPeer browser = webtest::TPeer::ConnectTo(fixture.Port());
        const Json::Value ref = AskRemotePath(fixture, page, browser);
        Json::Value answer = Parse(c.answer);
        answer["cb"] = "web";
        answer["ref"] = ref;
        answer["id"] = 505;
        fixture.Gui->OnRemoteAnswer(answer);
        const std::string text = webtest::ReadAnswer(browser);
        ASSERT_GT(text.size(), 12u) << c.answer;
        EXPECT_EQ(std::atoi(text.c_str() + 9), c.status) << text;
        const std::string body = text.substr(text.find("\r\n\r\n") + 4);
        EXPECT_EQ(Parse(body), Parse(c.body)) << body;
        // Used once: the same answer again reaches nobody, and the next answer is the alive check's.
        fixture.Gui->OnRemoteAnswer(answer);
        EXPECT_TRUE(IsAliveAnswer(AskAlive(browser)));
    }
}

TEST(TGUIRemoteTest, RemoteFileAnswerNeverReachesALaterConnectionOnTheSameNumber)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    // Only the page's connection is left: no number below the browser's frees meanwhile.
    const auto onlyPage = [&] { return fixture.Gui->GetWebServer()->GetConnectionCount() == 1; };
    // Connections of earlier steps must be gone first, or their closing could free a lower number.
    ASSERT_TRUE(WaitFor(onlyPage));
    // Held in an optional so the browser can be closed midway by reset.
    std::optional<webtest::TPeer> browser(webtest::TPeer::ConnectTo(fixture.Port()));
    const Json::Value ref = AskRemotePath(fixture, page, *browser);
    // Recorded so the stranger's socket number can be compared with it.
    const TConnectionHandle asked = ServerEnd(fixture, *browser);
    ASSERT_TRUE(asked.IsValid());
    // The browser goes; a stranger that logged in nowhere takes the lowest free number, its.
    browser.reset();
    // The wait covers the server's side as well, since the number is free only once the server has
    // dropped the socket.
    ASSERT_TRUE(WaitFor([&] { return !fixture.Gui->GetWebServer()->ExistSocket(asked) && onlyPage(); }));
    const webtest::TPeer stranger = webtest::TPeer::ConnectTo(fixture.Port());
    TConnectionHandle later;
    ASSERT_TRUE(WaitFor([&] { return (later = ServerEnd(fixture, stranger)).IsValid(); }));
    // Without reuse the check below would prove nothing, so the test stops here.
    ASSERT_EQ(later.Socket, asked.Socket) << "the descriptor number was not reused";

    // The answer carries the closed browser's ref while the stranger holds the same socket number,
    // so the ref alone must not lead to a connection.
    fixture.Gui->OnRemoteAnswer(RemoteFileAnswer(ref));
    // Whatever the answer wrote would come before the answer to the stranger's own request.
    const std::string text = AskAlive(stranger);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_TRUE(IsAliveAnswer(text)) << text;
}

// The answers that came on the connection up to its close (at most count).
std::vector<std::string> AnswersTillClose(const webtest::TPeer& client, size_t count)
{
    std::vector<std::string> answers;
    while (answers.size() < count) {
        std::string text = webtest::ReadAnswer(client);
        // An empty read is taken as the connection having closed.
        if (text.empty())
            break;
        answers.push_back(std::move(text));
    }
    return answers;
}

// Reads the three digits after "HTTP/1.1 " at offset 9; a text of 12 characters or fewer gives 0.
int Status(const std::string& text) { return text.size() > 12 ? std::atoi(text.c_str() + 9) : 0; }

// A connector that answers before its command's send returns: the final answer is the
// first, the 100 that would follow it is dropped, and the close asked with the request goes
// with the final answer; kept alive, the request behind it is answered next.
TEST(TGUIRemoteTest, AnAnswerThatComesBeforeTheSendReturnsIsNeverFollowedByTheInterimOne)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    // Runs inside the connector's send, so OnRemoteAnswer happens before RequestRemote's send
    // returns.
    fixture.Channel.Connector.AnswerAtOnce = [&](const Json::Value& command) {
        fixture.Gui->OnRemoteAnswer(RemoteFileAnswer(command["ref"]));
    };
    // The request lacks its final blank line: each pass ends it either with "Connection: close" or
    // plainly, then pipelines an alive check.
    const std::string request = "GET /gwy/api/v1/proxy/get/remote/path/?node=c:/pos/ HTTP/1.1\r\nHost: x\r\n"
                                "x-gwy-session: " + page.Session + "\r\n";
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close asked" : "kept alive");
        const webtest::TPeer browser = webtest::TPeer::ConnectTo(fixture.Port());
        ASSERT_TRUE(browser.Send(request + (close ? "Connection: close\r\n\r\n" : "\r\n") +
                                 "GET /gwy/alive HTTP/1.1\r\nHost: x\r\n\r\n"));
        // At most two: the final answer plus the alive one when kept alive, one alone when close
        // was asked.
        const std::vector<std::string> answers = AnswersTillClose(browser, 2);
        ASSERT_GE(answers.size(), 1u);
        EXPECT_EQ(Status(answers[0]), 200) << answers[0];
        EXPECT_NE(answers[0].find("secret-remote-file.txt"), std::string::npos) << answers[0];
        if (close) {
            EXPECT_NE(answers[0].find("Connection: close\r\n"), std::string::npos) << answers[0];
            EXPECT_EQ(answers.size(), 1u) << "closed after the final answer, the request behind it not served";
        } else {
            ASSERT_EQ(answers.size(), 2u);
            EXPECT_TRUE(IsAliveAnswer(answers[1])) << answers[1];
        }
    }
}

// A connector that never answers: past "WebAccess"/"RemoteTimeout" the request is answered
// 504, the request behind it then, and the connector's late answer reaches nobody.
TEST(TGUIRemoteTest, AConnectorThatStaysSilentIsAnsweredGatewayTimeout)
{
    TChannelFixture fixture;
    // A one-unit timeout keeps the wait short; the server is started after the setting is changed.
    fixture.Config.SetValue("WebAccess", "RemoteTimeout", "1");
    ASSERT_TRUE(fixture.Gui->StartWebServer());
    TWsPage page(fixture, "web", "web-secret", "tab1");
    const webtest::TPeer browser = webtest::TPeer::ConnectTo(fixture.Port());
    ASSERT_TRUE(browser.Send("GET /gwy/api/v1/proxy/get/remote/path/?node=c:/pos/ HTTP/1.1\r\nHost: x\r\n"
                             "x-gwy-session: " + page.Session + "\r\n\r\nGET /gwy/alive HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Three answers in order: the interim 100, the 504, then the pipelined alive check.
    const std::vector<std::string> answers = AnswersTillClose(browser, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(Status(answers[0]), 100) << answers[0];
    EXPECT_EQ(answers[1].rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << answers[1];
    EXPECT_TRUE(IsAliveAnswer(answers[2])) << answers[2];

    ASSERT_EQ(fixture.Channel.Connector.GetSent().size(), 1u);
    // The late answer uses the one command's ref; it must not be written to the browser, so the
    // next answer is still the alive check's.
    fixture.Gui->OnRemoteAnswer(RemoteFileAnswer(fixture.Channel.Connector.GetSent()[0].second["ref"]));
    const std::string next = AskAlive(browser);
    EXPECT_TRUE(IsAliveAnswer(next)) << next;
}

// No link whose handshake is complete, or a send that fails: the remote path is answered
// 503 at once, with a time to ask again, and the request behind it next.
TEST(TGUIRemoteTest, WithoutALinkToSendOnTheRemotePathIsBusyAtOnce)
{
    TChannelFixture fixture;
    // A day-long timeout so that a 504 cannot be mistaken for the immediate 503.
    fixture.Config.SetValue("WebAccess", "RemoteTimeout", "86400");
    ASSERT_TRUE(fixture.Gui->StartWebServer());
    TWsPage page(fixture, "web", "web-secret", "tab1");
    const struct {
        const char* name;
        int firstSocket;
        bool accept;
        size_t sent;
    } cases[] = {
        {"no link whose handshake is complete", -1, true, 0},
        {"the send fails", 5, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.Channel.Connector.FirstSocket = c.firstSocket;
        fixture.Channel.Connector.Accept = c.accept;
        const size_t before = fixture.Channel.Connector.GetSent().size();
        const webtest::TPeer browser = webtest::TPeer::ConnectTo(fixture.Port());
        ASSERT_TRUE(browser.Send("GET /gwy/api/v1/proxy/get/remote/path/?node=c:/pos/ HTTP/1.1\r\nHost: x\r\n"
                                 "x-gwy-session: " + page.Session + "\r\n\r\nGET /gwy/alive HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::vector<std::string> answers = AnswersTillClose(browser, 2);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(Status(answers[0]), 503) << answers[0];
        EXPECT_NE(answers[0].find("\r\nRetry-After: 1\r\n"), std::string::npos) << answers[0];
        EXPECT_TRUE(IsAliveAnswer(answers[1])) << answers[1];
        EXPECT_EQ(fixture.Channel.Connector.GetSent().size(), before + c.sent);
    }
}

TEST(TGUIRemoteTest, RemoteFileAnswerNeverReachesAPage)
{
    TChannelFixture fixture;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    // Neither the numbers of its connections nor any small number names a waiting request.
    for (int ref = 1; ref <= 64; ++ref)
        fixture.Gui->OnRemoteAnswer(Parse(R"({"cb":"web","id":505,"success":true,"ref":)" + std::to_string(ref) + "}"));
    fixture.Gui->NotifyTrigger(11300, 0);
    // The trigger's event is the first thing the page reads, so none of the answers above reached
    // it.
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
        // A fresh fixture per case keeps the connector row of one case out of the next.
        TSQLGeneric generic(&fixture.Master);
        fixture.Channel.Generic = &generic;
        if (c.stored) {
            ASSERT_TRUE(generic.AddConnector(1, {17, 1}, "127.0.0.1", "U-1", "pos", c.stored, 6654, false));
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
        // The channel keeps a pointer to the local generic, so it is cleared before that goes out
        // of scope.
        fixture.Channel.Generic = nullptr;
    }
}

} // namespace
