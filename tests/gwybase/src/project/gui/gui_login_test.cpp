#include <gtest/gtest.h>

#include "gui_test_support.h"

namespace {

using guitest::TAnswer;
using guitest::TGUIFixture;

std::string SessionHeader(const std::string& id) { return "x-gwy-session: " + id; }

TEST(TGUILoginTest, ChallengeAndProofGiveASession)
{
    TGUIFixture fixture;
    const std::string challenge = fixture.Challenge("tab1");
    ASSERT_EQ(challenge.size(), 48u);
    const TAnswer answer =
        fixture.Request("GET", "/gwy/login.json", TGUIFixture::ProofHeaders("tab1", challenge, "admin", "Adm1n-secret"));
    EXPECT_EQ(answer.Status, 200);
    const Json::Value result = answer.Json();
    ASSERT_TRUE(result["success"].asBool()) << answer.Body;
    const std::string id = result["session"]["id"].asString();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(result["session"]["location"].asString(), "/gwy/index.html");
    // The session opens the API, and the log names it without its id.
    const Json::Value setup = fixture.Request("GET", "/gwy/api/v1/gwy.json", {SessionHeader(id)}).Json();
    EXPECT_EQ(setup["account"]["name"].asString(), "Administrator");
    EXPECT_TRUE(setup["account"]["admin"].asBool());
    EXPECT_EQ(fixture.Instance.CountLines("gui: register session (session: 1 user: Administrator)"), 1u);
    for (const std::string& line : fixture.Instance.LogLines())
        EXPECT_EQ(line.find(id), std::string::npos) << line;
}

TEST(TGUILoginTest, WebAccountOfTheSettingsLogsIn)
{
    TGUIFixture fixture;
    const std::string id = fixture.Login("web", "web-secret");
    ASSERT_FALSE(id.empty());
    const Json::Value setup = fixture.Request("GET", "/gwy/api/v1/gwy.json", {SessionHeader(id)}).Json();
    EXPECT_EQ(setup["account"]["name"].asString(), "web");
    EXPECT_FALSE(setup["account"]["admin"].asBool());
    EXPECT_EQ(setup["account"]["customerAccount"].asString(), "web");
    // An account of the file without the web role cannot log in here.
    EXPECT_TRUE(fixture.Login("console", "x").empty());
}

TEST(TGUILoginTest, CapturedProofCannotBeReplayed)
{
    TGUIFixture fixture;
    const std::string challenge = fixture.Challenge("tab1");
    const auto captured = TGUIFixture::ProofHeaders("tab1", challenge, "admin", "Adm1n-secret");
    ASSERT_TRUE(fixture.Request("GET", "/gwy/login.json", captured).Json()["success"].asBool());
    // The same request again: its challenge is used up.
    EXPECT_FALSE(fixture.Request("GET", "/gwy/login.json", captured).Json()["success"].asBool());
    // Nor does it fit a new challenge of the same token.
    fixture.Challenge("tab1");
    EXPECT_FALSE(fixture.Request("GET", "/gwy/login.json", captured).Json()["success"].asBool());
    // A proof without any challenge (no phase 1) fails too.
    EXPECT_FALSE(fixture.Request("GET", "/gwy/login.json", TGUIFixture::ProofHeaders("new", "", "admin",
                                                                                     "Adm1n-secret"))
                     .Json()["success"]
                     .asBool());
}

TEST(TGUILoginTest, WrongProofsFail)
{
    const struct {
        const char* name;
        const char* password;
        const char* logged;
    } cases[] = {{"admin", "wrong", "gui: log-in 'admin' rejected (client: 127.0.0.1)"},
                 {"nobody", "Adm1n-secret", "gui: log-in 'unknown' rejected (client: 127.0.0.1)"},
                 {"web", "Adm1n-secret", "gui: log-in 'web' rejected (client: 127.0.0.1)"}};
    for (const auto& c : cases) {
        // A fixture each: a second rejection would fall into the first one's burst of lines.
        TGUIFixture fixture;
        EXPECT_TRUE(fixture.Login(c.name, c.password).empty()) << c.name;
        EXPECT_EQ(fixture.Instance.CountLines(c.logged), 1u) << c.name;
        for (const std::string& line : fixture.Instance.LogLines())
            EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    }
}

TEST(TGUILoginTest, WrongPasswordsFromOneAddressSlowDown)
{
    TGUIFixture fixture;
    // The first delay (1 s) is long enough that the next attempt always falls into it.
    for (uint32_t i = 0; i < TLoginThrottle::FreeFailures; ++i)
        EXPECT_TRUE(fixture.Login("admin", "wrong").empty());
    // The right password is not even checked while the address waits.
    EXPECT_TRUE(fixture.Login("admin", "Adm1n-secret").empty());
    // Each kind of line once per burst of attempts.
    EXPECT_EQ(fixture.Instance.CountLines("gui: log-in delayed"), 1u);
    EXPECT_EQ(fixture.Instance.CountLines("rejected (client: 127.0.0.1)"), 1u);
    // Once the delay has passed it logs in.
    std::string id;
    EXPECT_TRUE(WaitFor([&] { return !(id = fixture.Login("admin", "Adm1n-secret")).empty(); }));
}

TEST(TGUILoginTest, SetupRotatesTokenAndPeer)
{
    TGUIFixture fixture;
    const std::string id = fixture.Login("admin", "Adm1n-secret");
    const std::string other = fixture.Login("web", "web-secret", "tab2");
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(other.empty());
    const Json::Value first = fixture.Request("GET", "/gwy/api/v1/gwy.json", {SessionHeader(id)}).Json();
    const Json::Value second = fixture.Request("GET", "/gwy/api/v1/gwy.json", {SessionHeader(id)}).Json();
    EXPECT_EQ(first["account"]["session"].asString(), id);
    for (const char* member : {"token", "peer"}) {
        EXPECT_FALSE(first["account"][member].asString().empty());
        EXPECT_NE(first["account"][member].asString(), second["account"][member].asString()) << member;
    }
    // The other operator appears by its peer id, never by its session id.
    ASSERT_EQ(second["account"]["peers"].size(), 1u);
    EXPECT_EQ(second["account"]["peers"][0]["name"].asString(), "web");
    EXPECT_NE(second["account"]["peers"][0]["session"].asString(), other);
    EXPECT_FALSE(second["account"]["peers"][0]["online"].asBool());
}

TEST(TGUILoginTest, StartPageOpensOncePerSession)
{
    TGUIFixture fixture;
    const std::string nonce(32, 'n');
    const std::string referer = "http://127.0.0.1/gwy/login.html?r=" + nonce;
    const std::string challenge = fixture.Challenge("tab1", referer);
    auto headers = TGUIFixture::ProofHeaders("tab1", challenge, "admin", "Adm1n-secret");
    headers.push_back("Referer: " + referer);
    const Json::Value result = fixture.Request("GET", "/gwy/login.json", headers).Json();
    ASSERT_TRUE(result["success"].asBool());
    EXPECT_TRUE(result["session"]["ref"].asBool());
    const std::string id = result["session"]["id"].asString();
    // The bound nonce no longer opens the log-in page.
    EXPECT_EQ(fixture.Request("GET", "/gwy/login.html?r=" + nonce).Status, 307);
    const TAnswer page = fixture.Request("GET", "/gwy/?s=" + id);
    EXPECT_EQ(page.Status, 200);
    EXPECT_EQ(page.Body, "<html>index</html>");
    EXPECT_EQ(fixture.Request("GET", "/gwy/?s=" + id).Status, 307);
}

} // namespace

namespace {

// Today's day code as the accounts file's constants define it: day, month and year as one
// number, times the factor, modulo the modulus.
std::string DayCode(uint64_t factor, uint64_t modulus)
{
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const uint64_t number =
        uint64_t(today.tm_mday) * 1000000 + uint64_t(today.tm_mon + 1) * 10000 + uint64_t(today.tm_year + 1900);
    return std::to_string(number * factor % modulus);
}

TEST(TGUILoginTest, DayAccountOnlyWhereTheAccountsFileDefinesIt)
{
    {
        TGUIFixture fixture;
        EXPECT_TRUE(fixture.Login("gwy", DayCode(17, 1000003)).empty());
    }
    TGUIFixture fixture(true, "daycode;17;1000003\n");
    const std::string id = fixture.Login("gwy", DayCode(17, 1000003));
    ASSERT_FALSE(id.empty());
    const Json::Value account = fixture.Request("GET", "/gwy/api/v1/gwy.json", {SessionHeader(id)}).Json()["account"];
    EXPECT_TRUE(account["dayAccount"].asBool());
    EXPECT_FALSE(account.isMember("customerAccount"));
    EXPECT_TRUE(fixture.Login("gwy", DayCode(17, 1000003) + "1", "tab2").empty());
}

TEST(TGUILoginTest, PeerIsOnlineWhileItsWebSocketIsOpen)
{
    TGUIFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    const std::string web = fixture.Login("web", "web-secret", "tab2");
    auto online = [&] {
        return fixture.Request("GET", "/gwy/api/v1/gwy.json", {SessionHeader(admin)})
            .Json()["account"]["peers"][0]["online"]
            .asBool();
    };
    {
        webtest::TPeer socket = webtest::TPeer::ConnectTo(fixture.Port());
        ASSERT_TRUE(socket.Send(guitest::UpgradeFor(web)));
        ASSERT_EQ(webtest::ReadAnswer(socket).rfind("HTTP/1.1 101", 0), 0u);
        EXPECT_TRUE(online());
    }
    EXPECT_TRUE(WaitFor([&] { return !online(); }));
    // Without a valid session the upgrade is refused.
    webtest::TPeer stranger = webtest::TPeer::ConnectTo(fixture.Port());
    ASSERT_TRUE(stranger.Send(guitest::UpgradeFor("12345")));
    EXPECT_NE(webtest::ReadAnswer(stranger).rfind("HTTP/1.1 101", 0), 0u);
}

} // namespace
