// HEAD on the GUI's routes: answered wherever GET is, with GET's status and headers (the
// Content-Length of GET's body) and no body, whatever the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui_data_support.h"

namespace {

using guitest::TAnswer;
using guitest::TDataFixture;

// One request on a connection that stays open.
std::string HeadRequest(const std::string& method, const std::string& target, const std::string& session)
{
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!session.empty())
        text += "x-gwy-session: " + session + "\r\n";
    return text + "\r\n";
}

TAnswer ParsedAnswer(const std::string& text)
{
    TAnswer answer;
    const size_t end = text.find("\r\n\r\n");
    answer.Head = text.substr(0, end);
    answer.Body = end == std::string::npos ? std::string() : text.substr(end + 4);
    answer.Status = text.size() > 12 ? std::atoi(text.c_str() + 9) : 0;
    return answer;
}

TEST(TGUIHeadTest, HeadIsAnsweredWhereGetIsWithItsHeadersAndNoBody)
{
    TDataFixture fixture({"Pos.Outlets"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar'),(1,20,'Spa');");
    std::filesystem::create_directories(fixture.Folder.File("logs"));
    std::ofstream(fixture.Folder.File("logs/main.log")) << std::string(3000, 'x');
    const struct {
        const char* target;
        // The body of GET differs between two requests (a new page token): its length is not compared.
        bool changes;
    } routes[] = {
        {"/gwy/api/v1/gwy.json", true},
        {"/gwy/api/v1/db/pos/outlets/", false},
        {"/gwy/api/v1/export/pos/outlets/", false},
        {"/gwy/api/v1/proxy/get/folder/?f=logs", false},
        {"/gwy/api/v1/proxy/get/file/?f=logs/main.log", false},
    };
    for (const std::string& session : {fixture.Admin, std::string(), std::string("12345")}) {
        for (const auto& route : routes) {
            SCOPED_TRACE(route.target + std::string(" session ") + session);
            const webtest::TPeer peer = webtest::TPeer::ConnectTo(fixture.Port());
            ASSERT_TRUE(peer.Send(HeadRequest("GET", route.target, session)));
            const TAnswer get = ParsedAnswer(webtest::ReadAnswer(peer));
            ASSERT_TRUE(peer.Send(HeadRequest("HEAD", route.target, session)));
            const TAnswer head = ParsedAnswer(webtest::ReadHead(peer));
            EXPECT_EQ(head.Status, get.Status) << head.Head;
            EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << head.Head;
            EXPECT_EQ(head.Header("Last-Modified"), get.Header("Last-Modified")) << head.Head;
            EXPECT_FALSE(head.Header("Content-Length").empty()) << head.Head;
            if (!route.changes) {
                EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.Body.size())) << head.Head;
            }
            // No body in between: the next answer on the connection is that of the next request.
            ASSERT_TRUE(peer.Send(HeadRequest("GET", "/gwy/alive", "")));
            EXPECT_EQ(ParsedAnswer(webtest::ReadAnswer(peer)).Status, 200);
        }
    }
}

} // namespace
