// What a page of another site, a framing site or a malformed request can make the web
// interface do: nothing that changes data, no frame, and a 4xx with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui_test_support.h"

namespace {

using guitest::TAnswer;
using guitest::TGUIFixture;

std::string BoundsUploadBody(const std::string& name)
{
    return "--QqQ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\nbytes\r\n--QqQ--\r\n";
}

class TBoundsFixture : public TGUIFixture {
public:
    TBoundsFixture() : Admin(Login("admin", AdminPassword, "tab-bounds")) { EXPECT_FALSE(Admin.empty()); }

    TAnswer Upload(const std::string& name, const std::string& origin = "")
    {
        std::vector<std::string> headers = {"x-gwy-session: " + Admin, "Content-Type: multipart/form-data; boundary=QqQ"};
        if (!origin.empty())
            headers.push_back("Origin: " + origin);
        return Request("POST", "/gwy/api/v1/upload/", headers, BoundsUploadBody(name));
    }
    bool Uploaded(const std::string& name) const { return std::filesystem::exists(Folder.File("download/" + name)); }

    const std::string Admin;
};

// A state-changing call that carries a valid session from a page of another site is refused
// before any handler runs; this server's own pages, and clients without an Origin, go through.
TEST(TGUIRequestBoundsTest, ForeignOriginCannotChangeData)
{
    TBoundsFixture fixture;
    const std::string own = "http://127.0.0.1:" + std::to_string(fixture.Port());
    const struct {
        std::string origin;
        int status;
    } cases[] = {
        {"http://evil.example", 403},
        {"null", 403},
        {"http://127.0.0.1.evil.example", 403},
        {own, 200},
        {"http://localhost:9", 200},
        {"", 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "o" + std::to_string(++n) + ".zip";
        EXPECT_EQ(fixture.Upload(name, c.origin).Status, c.status) << c.origin;
        EXPECT_EQ(fixture.Uploaded(name), c.status == 200) << c.origin;
    }
    EXPECT_EQ(fixture.Instance.CountLines("4 gui: request refused, foreign origin"), 3u);

    // Reading stays open to any origin: the browser keeps the answer from a foreign page.
    const TAnswer read = fixture.Request("GET", "/gwy/api/v1/gwy.json",
                                         {"x-gwy-session: " + fixture.Admin, "Origin: http://evil.example"});
    EXPECT_EQ(read.Status, 200);
}

// Every page and answer forbids framing, so the log-in page cannot be shown inside another site.
TEST(TGUIRequestBoundsTest, PagesForbidFraming)
{
    TBoundsFixture fixture;
    const std::vector<std::string> targets = {"/", "/gwy/login.html?r=" + std::string(32, 'a'), "/gwy/alive"};
    for (const std::string& target : targets) {
        const TAnswer answer = fixture.Request("GET", target);
        EXPECT_NE(answer.Status, 0) << target;
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY") << target << answer.Head;
        EXPECT_EQ(answer.Header("Content-Security-Policy"), "frame-ancestors 'none'") << target;
    }
    EXPECT_EQ(fixture.Request("GET", targets[1]).Body, "<html>login</html>");
}

// JSON nested beyond the reader's stack is refused with a reason, not answered null with 200.
TEST(TGUIRequestBoundsTest, DeeplyNestedJsonIsABadRequest)
{
    TBoundsFixture fixture;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const TAnswer answer =
        fixture.Request("POST", "/gwy/api/v1/interface/config/", {"x-gwy-session: " + fixture.Admin}, deep);
    EXPECT_EQ(answer.Status, 400) << answer.Head;
    EXPECT_FALSE(answer.Json()["success"].asBool());
    EXPECT_EQ(answer.Json()["note"].asString(), "JSON body nested too deep");
    EXPECT_EQ(fixture.Instance.CountLines("4 gui: request refused: JSON body nested too deep"), 1u);

    // Malformed JSON that the reader takes keeps its own answer.
    const TAnswer malformed =
        fixture.Request("POST", "/gwy/api/v1/interface/config/", {"x-gwy-session: " + fixture.Admin}, "not json");
    EXPECT_EQ(malformed.Status, 200);
    EXPECT_EQ(malformed.Json()["event"].asInt(), 101);
}

// A name too long for the file system is the client's error, and nothing is left behind.
TEST(TGUIRequestBoundsTest, UploadNameTooLongIsABadRequest)
{
    TBoundsFixture fixture;
    EXPECT_EQ(fixture.Upload(std::string(300, 'n') + ".zip").Status, 400);
    const std::string longest = std::string(250 - 4, 'm') + ".zip";
    EXPECT_EQ(fixture.Upload(longest).Status, 200);
    EXPECT_TRUE(fixture.Uploaded(longest));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixture.Folder.File("download/")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// "WebAccess"/"BodyLimit" bounds request bodies; an upload by a session allowed to upload
// may reach the upload limit. A route's request without a session is answered as the route
// answers it, before its body, which never comes.
TEST(TGUIRequestBoundsTest, BodyLimitSettingAndRoutesRefusedBeforeTheBody)
{
    TGUIFixture fixture(false);
    fixture.Config.SetValue("WebAccess", "BodyLimit", "65536");
    ASSERT_TRUE(fixture.Gui->Initialize());
    EXPECT_EQ(fixture.Gui->GetWebServer()->GetBodyLimit(), 65536u);
    const std::string admin = fixture.Login("admin", TGUIFixture::AdminPassword, "tab-limit");
    ASSERT_FALSE(admin.empty());

    const std::string data(100 * 1024, 'u');
    const TAnswer upload = fixture.Request(
        "POST", "/gwy/api/v1/upload/", {"x-gwy-session: " + admin, "Content-Type: multipart/form-data; boundary=QqQ"},
        "--QqQ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.zip\"\r\n\r\n" + data +
            "\r\n--QqQ--\r\n");
    EXPECT_EQ(upload.Status, 200) << upload.Head;
    EXPECT_EQ(std::filesystem::file_size(fixture.Folder.File("download/big.zip")), data.size());
    // Answered once the head is in: the rest of the body may meet a closed connection.
    webtest::TPeer sender = webtest::TPeer::ConnectTo(fixture.Port());
    sender.Send("POST /gwy/api/v1/db/mappings/device/ HTTP/1.1\r\nx-gwy-session: " + admin +
                "\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data);
    const std::string tooLarge = webtest::ReadAnswer(sender);
    EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413 ", 0), 0u) << tooLarge;

    const struct {
        std::string target;
        std::vector<std::string> headers;
        int status;
        int event; // of a JSON answer
    } cases[] = {
        {"/gwy/api/v1/db/mappings/device/", {}, 200, 1002},
        {"/gwy/api/v1/interface/config/", {}, 200, 100},
        {"/gwy/api/v1/upload/", {}, 403, 0},
        {"/gwy/api/v1/upload/", {"x-gwy-session: 12345"}, 403, 0},
    };
    for (const auto& c : cases) {
        webtest::TPeer peer = webtest::TPeer::ConnectTo(fixture.Port());
        std::string head = "POST " + c.target + " HTTP/1.1\r\nContent-Length: 1000\r\n";
        for (const std::string& header : c.headers)
            head += header + "\r\n";
        ASSERT_TRUE(peer.Send(head + "\r\n"));
        const std::string text = webtest::ReadAnswer(peer);
        EXPECT_EQ(std::atoi(text.c_str() + 9), c.status) << c.target << text;
        if (c.event != 0) {
            Json::Value answer;
            Json::Reader().parse(text.substr(text.find("\r\n\r\n") + 4), answer);
            EXPECT_EQ(answer["event"].asInt(), c.event) << c.target;
        }
        EXPECT_TRUE(peer.WaitClosed()) << c.target;
    }
}

} // namespace
