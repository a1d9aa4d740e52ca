/*
 * Tests how TGUI routes requests. The start page redirects to the log-in page with a fresh
 * 32-character nonce, and the log-in page is served only with such a nonce. The alive probe is
 * open to every origin, and routes called without a session answer according to their kind. A busy
 * request lock gets a 503 with Retry-After, and a throwing handler still produces an answer. A
 * session id given in the query never appears in the log. TThrowingGUI adds routes whose handlers
 * throw, to show what is sent when a handler fails.
 */
#include <gtest/gtest.h>

#include <regex>

#include "gui_test_support.h"
#include "platform/time_scale.h"

namespace {

using guitest::TAnswer;
using guitest::TGUIFixture;

// The nonce must be exactly 32 lowercase letters or digits.
const std::regex kLoginRedirect("^/gwy/login\\.html\\?r=[a-z0-9]{32}$");

TEST(TGUIRoutingTest, StartPageWithoutSessionRedirectsToLogin)
{
    TGUIFixture fixture;
    for (const char* path : {"/", "//", "/gwy", "/gwy/", "/gwy/index.html"}) {
        const TAnswer answer = fixture.Request("GET", path);
        EXPECT_EQ(answer.Status, 307) << path;
        EXPECT_TRUE(std::regex_match(answer.Header("Location"), kLoginRedirect)) << path << ": " << answer.Head;
    }
    // Two redirects never share a nonce.
    EXPECT_NE(fixture.Request("GET", "/").Header("Location"), fixture.Request("GET", "/").Header("Location"));
}

TEST(TGUIRoutingTest, LoginPageNeedsAFreshLongNonce)
{
    TGUIFixture fixture;
    const std::string nonce(32, 'a');
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/gwy/login.html?r=" + nonce.substr(1), 307},
        {"/gwy/login.html", 307},
        {"/gwy/login.html?r=" + nonce, 200},
        {"/gwy/login.html?r=" + nonce + "b", 200},
    };
    for (const auto& c : cases) {
        const TAnswer answer = fixture.Request("GET", c.target);
        EXPECT_EQ(answer.Status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(answer.Body, "<html>login</html>");
        } else {
            EXPECT_TRUE(std::regex_match(answer.Header("Location"), kLoginRedirect)) << answer.Head;
        }
    }
}

TEST(TGUIRoutingTest, AliveProbeAllowsEveryOrigin)
{
    TGUIFixture fixture;
    for (const char* path : {"/gwy/alive", "/gwy/alive/"}) {
        const TAnswer answer = fixture.Request("GET", path);
        EXPECT_EQ(answer.Status, 200) << path;
        EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*") << answer.Head;
        EXPECT_EQ(answer.Body, "");
    }
    // Only GET reaches the probe; the store refuses other methods.
    EXPECT_NE(fixture.Request("POST", "/gwy/alive").Status, 200);
}

// Each route kind has its own answer without a session: gwy.json gives event 100, data routes give
// event 1002 with empty data, upload and proxy give 403, and an unsupported method gives 405.
TEST(TGUIRoutingTest, RoutesWithoutSessionAnswerByKind)
{
    TGUIFixture fixture;
    const struct {
        std::string method;
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/gwy/api/v1/gwy.json", 200, R"({"event":100,"note":"Invalid session.","success":false})"},
        {"GET", "/gwy/api/v1/db/Rooms", 200, R"({"data":[],"event":1002,"success":false,"total":0})"},
        // The data route is found anywhere in the path.
        {"GET", "/x/gwy/api/v1/db/Rooms", 200, R"({"data":[],"event":1002,"success":false,"total":0})"},
        {"POST", "/gwy/api/v1/upload/", 403, ""},
        {"GET", "/gwy/api/v1/proxy/get/file/a.txt", 403, ""},
        {"PUT", "/gwy/api/v1/db/Rooms", 405, ""},
    };
    for (const auto& c : cases) {
        const TAnswer answer = fixture.Request(c.method, c.path);
        EXPECT_EQ(answer.Status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(answer.Body, c.body) << c.method << " " << c.path;
    }
    // Without the trailing slash the configuration path is no route: the store answers.
    EXPECT_EQ(fixture.Request("GET", "/gwy/api/v1/interface/config").Status, 404);
}

TEST(TGUIRoutingTest, BusyLockAnswers503WithRetryAfter)
{
    guitest::TGUIFixture fixture;
    // Scales platform time while the request meets the held lock; the scale is set back to 1.0
    // once the holder has been joined.
    platform::SetTimeScale(0.01);
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    // Another thread of the instance holds the lock, as the event relay does.
    std::thread holder([&] {
        fixture.Gui->WithRequestLock([&] {
            held = true;
            // The holder keeps the lock until release is set, waiting at most 10000.
            WaitFor([&] { return release.load(); }, 10000);
        });
    });
    // The request must start only once the lock is held; otherwise it could take the lock first
    // and answer 200.
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    const TAnswer answer = fixture.Request("GET", "/gwy/api/v1/gwy.json");
    // Release comes only after the answer, so the 503 was formed while the lock was held.
    release = true;
    holder.join();
    platform::SetTimeScale(1.0);
    EXPECT_EQ(answer.Status, 503);
    EXPECT_EQ(answer.Header("Retry-After"), "5");
    EXPECT_EQ(fixture.Request("GET", "/gwy/alive").Status, 200);
}

} // namespace

namespace {

// A GUI with a route whose handler fails.
class TThrowingGUI : public TGUI {
public:
    using TGUI::TGUI;
    // Sets a member before throwing, and the answer is then sent as it stood, so the body is
    // {"partial":true}.
    void cbThrow(THttpIncoming&, Json::Value& answer, uint64_t)
    {
        answer["partial"] = true;
        throw std::runtime_error("handler failed");
    }
    // Throws an int rather than a std::exception and leaves the answer untouched, so the body is
    // the JSON null.
    void cbThrowFirst(THttpIncoming&, Json::Value&, uint64_t) { throw 7; }
};

TEST(TGUIRoutingTest, FailingHandlerStillAnswersAndReleasesTheLock)
{
    TGUIFixture fixture(false);
    // The fixture was built without initializing its GUI, so this GUI is initialized here and then
    // put in its place.
    auto gui = std::make_unique<TThrowingGUI>(&fixture.Instance);
    ASSERT_TRUE(gui->Initialize());
    gui->AddJsonRoute("/gwy/api/v1/fail/", 0, static_cast<TGUI::TJsonHandler>(&TThrowingGUI::cbThrow),
                      TGUIRight::Read);
    gui->AddJsonRoute("/gwy/api/v1/null/", 0, static_cast<TGUI::TJsonHandler>(&TThrowingGUI::cbThrowFirst),
                      TGUIRight::Read);
    // The first registration of a path and method stays.
    gui->AddJsonRoute("/gwy/api/v1/fail/", 0, static_cast<TGUI::TJsonHandler>(&TThrowingGUI::cbThrowFirst),
                      TGUIRight::Read);
    // Moved into the fixture only after its routes are added, so requests reach this GUI.
    fixture.Gui = std::move(gui);
    const std::string id = fixture.Login("admin", "Adm1n-secret");
    const TAnswer failed = fixture.Request("GET", "/gwy/api/v1/fail/", {"x-gwy-session: " + id});
    // A handler that fails still leaves the status at 200.
    EXPECT_EQ(failed.Status, 200);
    EXPECT_EQ(failed.Body, R"({"partial":true})");
    EXPECT_EQ(fixture.Request("GET", "/gwy/api/v1/null/", {"x-gwy-session: " + id}).Body, "null");
    // A later request is still answered after both handlers have thrown.
    EXPECT_EQ(fixture.Request("GET", "/gwy/alive").Status, 200);
}

TEST(TGUIRoutingTest, SessionIdOfTheQueryStaysOutOfTheLog)
{
    TGUIFixture fixture;
    const std::string id = fixture.Login("web", "web-secret");
    // The session in the query is read: the web session is refused the write with event 1002.
    EXPECT_EQ(fixture.Request("POST", "/gwy/api/v1/db/Rooms?s=" + id).Json()["event"].asInt(), 1002);
    // A request for a page that doesn't exist, carrying the id in the query, is also checked
    // against the log below.
    EXPECT_EQ(fixture.Request("GET", "/gwy/nothing.html?s=" + id).Status, 404);
    EXPECT_EQ(fixture.Instance.CountLines("gui: refused write data"), 1u);
    // No log line may contain the session id.
    for (const std::string& line : fixture.Instance.LogLines())
        EXPECT_EQ(line.find(id), std::string::npos) << line;
}

} // namespace
