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

} // namespace
