#include <gtest/gtest.h>

#include <regex>

#include "gui_test_support.h"
#include "platform/time_scale.h"

namespace {

using guitest::TAnswer;
using guitest::TGUIFixture;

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
        {"HEAD", "/gwy/api/v1/db/Rooms", 405, ""},
    };
    for (const auto& c : cases) {
        const TAnswer answer = fixture.Request(c.method, c.path);
        EXPECT_EQ(answer.Status, c.status) << c.method << " " << c.path;
        if (c.method != "HEAD") {
            EXPECT_EQ(answer.Body, c.body) << c.method << " " << c.path;
        }
    }
    // Without the trailing slash the configuration path is no route: the store answers.
    EXPECT_EQ(fixture.Request("GET", "/gwy/api/v1/interface/config").Status, 404);
}

TEST(TGUIRoutingTest, BusyLockAnswers503WithRetryAfter)
{
    guitest::TGUIFixture fixture;
    platform::SetTimeScale(0.01);
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    // Another thread of the instance holds the lock, as the event relay does.
    std::thread holder([&] {
        fixture.Gui->WithRequestLock([&] {
            held = true;
            WaitFor([&] { return release.load(); }, 10000);
        });
    });
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    const TAnswer answer = fixture.Request("GET", "/gwy/api/v1/gwy.json");
    release = true;
    holder.join();
    platform::SetTimeScale(1.0);
    EXPECT_EQ(answer.Status, 503);
    EXPECT_EQ(answer.Header("Retry-After"), "5");
    EXPECT_EQ(fixture.Request("GET", "/gwy/alive").Status, 200);
}

} // namespace
