/*
 * Tests how session rights limit what the web interface lets an account do: data writes and
 * uploads over HTTP, commands over the WebSocket, and the policy itself. Each test logs in a "web"
 * and an "admin" account through TGUIFixture. TPage adds a WebSocket that is upgraded for the
 * session and sends messages carrying the session id and the token read from gwy.json. Refusals
 * are checked in the answer and by counting log lines of fixture.Instance, and accepted commands
 * are read from Instance.GetCommands. The policy table calls HasRight and CommandRight on TSession
 * values directly, without a server.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "project/gui/gui/gui_rights.h"
#include "project/gui/gui/gui_session.h"

namespace {

using guitest::TGUIFixture;
using webtest::TPeer;

using guitest::ReadFrame;

// A browser page of a logged-in session with its WebSocket.
struct TPage {
    std::string Session;
    // Read from account.token in gwy.json; a later fetch of gwy.json makes this value old, as
    // MessageWithAnOldTokenIsNoValidSession shows.
    std::string Token;
    TPeer Socket;

    TPage(TGUIFixture& fixture, const std::string& name, const std::string& password, const std::string& tab)
    {
        Session = fixture.Login(name, password, tab);
        EXPECT_FALSE(Session.empty()) << name;
        Token = fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + Session})
                    .Json()["account"]["token"]
                    .asString();
        Socket = TPeer::ConnectTo(fixture.Port());
        // The upgrade must be answered 101 before any frame is sent on the socket.
        EXPECT_TRUE(Socket.Send(guitest::UpgradeFor(Session)));
        const std::string answer = webtest::ReadAnswer(Socket);
        EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
    }
    void Send(uint32_t event)
    {
        // For session "abc", token "t1" and event 11101 the text is
        // {"s":"abc","t":"t1","event":11101}.
        const std::string text =
            R"({"s":")" + Session + R"(","t":")" + Token + R"(","event":)" + std::to_string(event) + "}";
        // Opcode 0x1 sends a WebSocket text frame.
        EXPECT_TRUE(Socket.Send(webtest::ClientFrame(0x1, text)));
    }
};

TEST(TGUIRightsTest, WebAccountIsRefusedADataWriteAndTheAdminIsNot)
{
    TGUIFixture fixture;
    const std::string web = fixture.Login("web", "web-secret", "tab1");
    const std::string admin = fixture.Login("admin", "Adm1n-secret", "tab2");
    const std::string body = R"({"data":[{"rowid":1}]})";
    // A POST and a DELETE on a data table both count as data writes.
    for (const char* method : {"POST", "DELETE"}) {
        const Json::Value refused =
            fixture.Request(method, "/gwy/api/v1/db/Rooms", {"x-gwy-session: " + web}, body).Json();
        EXPECT_EQ(refused["event"].asInt(), 1002) << method;
        EXPECT_FALSE(refused["success"].asBool());
        // The admin passes the check and reaches the write handler.
        const Json::Value allowed =
            fixture.Request(method, "/gwy/api/v1/db/Rooms", {"x-gwy-session: " + admin}, body).Json();
        EXPECT_NE(allowed["event"].asInt(), 1002) << method;
    }
    // One log line is written per refused request; web logged in first here, and the log names its
    // session 1.
    EXPECT_EQ(fixture.Instance.CountLines("gui: refused write data '/gwy/api/v1/db/Rooms' (session: 1 user: web)"), 2u);
    // Reading stays open to the web account; uploads do not.
    EXPECT_NE(fixture.Request("GET", "/gwy/api/v1/db/Rooms", {"x-gwy-session: " + web}).Json()["event"].asInt(), 1002);
    // An upload is refused at the HTTP level with 403 rather than with a JSON event.
    EXPECT_EQ(fixture.Request("POST", "/gwy/api/v1/upload/", {"x-gwy-session: " + web}).Status, 403);
    EXPECT_NE(fixture.Request("POST", "/gwy/api/v1/upload/", {"x-gwy-session: " + admin}).Status, 403);
}

TEST(TGUIRightsTest, WebAccountMaySwitchTheInterfaceButSendNoOtherCommand)
{
    TGUIFixture fixture;
    TPage web(fixture, "web", "web-secret", "tab1");
    TPage admin(fixture, "admin", "Adm1n-secret", "tab2");

    // CommandRight maps 11103 to InstanceCommand, which the web account lacks.
    web.Send(11103);
    const Json::Value refused = [&] {
        Json::Value value;
        Json::Reader().parse(ReadFrame(web.Socket), value);
        return value;
    }();
    EXPECT_EQ(refused["note"].asString(), "unauthorized use");
    EXPECT_FALSE(refused["success"].asBool());
    // The refusal carries no "t" member.
    EXPECT_FALSE(refused.isMember("t"));
    EXPECT_EQ(fixture.Instance.CountLines("gui: refused instance command 'command 11103' (session: 1 user: web)"), 1u);

    web.Send(11101);
    admin.Send(11103);
    admin.Send(11119);
    // Web's 11101 needs only SwitchInterface, so all three commands are accepted. The instance
    // records them asynchronously, so the test polls until all three have arrived.
    ASSERT_TRUE(WaitFor([&] { return fixture.Instance.GetCommands().size() == 3; }));
    // Each page's commands keep their order; the two pages' commands may interleave.
    std::vector<std::pair<int32_t, uint32_t>> commands = fixture.Instance.GetCommands();
    // The instance records each command as a pair whose second value is 0 in these cases.
    const auto web11101 = std::find(commands.begin(), commands.end(), std::pair<int32_t, uint32_t>{11101, 0});
    const auto admin11103 = std::find(commands.begin(), commands.end(), std::pair<int32_t, uint32_t>{11103, 0});
    const auto admin11119 = std::find(commands.begin(), commands.end(), std::pair<int32_t, uint32_t>{11119, 0});
    EXPECT_NE(web11101, commands.end());
    // Compares the positions of the two iterators, so admin's 11103 must have been recorded before
    // its 11119.
    EXPECT_LT(admin11103, admin11119);
    EXPECT_NE(admin11119, commands.end());
    EXPECT_EQ(fixture.Instance.CountLines("gui: received event 'activate interface' (session: 1 user: web)"), 1u);
}

TEST(TGUIRightsTest, MessageWithAnOldTokenIsNoValidSession)
{
    TGUIFixture fixture;
    TPage page(fixture, "admin", "Adm1n-secret", "tab1");
    // Fetching gwy.json again makes page.Token old, so the message below carries an outdated
    // token.
    fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + page.Session});
    page.Send(11101);
    Json::Value answer;
    Json::Reader().parse(ReadFrame(page.Socket), answer);
    // The answer is event 9 and echoes the session id, and no command reaches the instance.
    EXPECT_EQ(answer["event"].asInt(), 9);
    EXPECT_EQ(answer["s"].asString(), page.Session);
    EXPECT_TRUE(fixture.Instance.GetCommands().empty());
}

TEST(TGUIRightsTest, PolicyTable)
{
    TSession web;
    web.Id = 1;
    // With Rights 16, HasRight allows exactly the rows marked true below.
    web.Rights = 16;
    TSession admin = web;
    admin.Rights = 0xFFFF;
    const struct {
        TGUIRight right;
        bool web;
    } cases[] = {
        {TGUIRight::Read, true},          {TGUIRight::Events, true},
        {TGUIRight::WriteConfig, true},   {TGUIRight::SwitchInterface, true},
        {TGUIRight::WriteData, false},    {TGUIRight::WriteInternalConfig, false},
        {TGUIRight::Devices, false},      {TGUIRight::InstanceCommand, false},
        {TGUIRight::Upload, false},       {TGUIRight::Update, false},
        {TGUIRight::SqlImport, false},    {TGUIRight::Console, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasRight(web, c.right), c.web) << RightName(c.right);
        EXPECT_TRUE(HasRight(admin, c.right)) << RightName(c.right);
        // A default TSession holds no right at all.
        EXPECT_FALSE(HasRight(TSession(), c.right)) << RightName(c.right);
    }
    // Both 11101 and 11102 need only SwitchInterface.
    EXPECT_EQ(CommandRight(11101), TGUIRight::SwitchInterface);
    EXPECT_EQ(CommandRight(11102), TGUIRight::SwitchInterface);
    EXPECT_EQ(CommandRight(11103), TGUIRight::InstanceCommand);
    EXPECT_EQ(CommandRight(11126), TGUIRight::SqlImport);
    EXPECT_EQ(CommandRight(11301), TGUIRight::Update);
}

} // namespace
