// The built program answers HEAD wherever it answers GET: on the JSON API's routes too (the
// session set-up, data listings, an export, a folder listing), with GET's status and headers
// (the Content-Length of GET's body) and no body, for a valid session, none and an unknown one.
#include <string>
#include <vector>

#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

using WebHeadProgramTest = web_program::TWebProgramTest;

TEST_F(WebHeadProgramTest, HeadOnTheApiRoutesIsAnsweredAsGetWithoutTheBody)
{
    StartWeb();
    const struct {
        const char* target;
        // GET's body differs between two requests (a new page token, a growing log folder):
        // its length is not compared.
        bool changes;
    } routes[] = {
        {"/gwy/api/v1/gwy.json", true},
        {"/gwy/api/v1/db/mappings/device/", false},
        {"/gwy/api/v1/db/internal/tablenames/", false},
        {"/gwy/api/v1/export/mappings/device/", false},
        {"/gwy/api/v1/proxy/get/folder/?f=logs", true},
    };
    for (const std::string& session : {HeldSession(), std::string(), std::string("4242")}) {
        const std::vector<std::string> headers =
            session.empty() ? std::vector<std::string>{} : std::vector<std::string>{"x-gwy-session: " + session};
        for (const auto& route : routes) {
            SCOPED_TRACE(route.target + std::string(" session ") + session);
            const webtest::TPeer client = webtest::TPeer::ConnectTo(Port());
            const guitest::TAnswer get = Ask(client, "GET", route.target, headers);
            ASSERT_TRUE(client.Send(Head("HEAD", route.target, headers)));
            const guitest::TAnswer head = ReadHead(client);
            EXPECT_EQ(head.Status, get.Status) << head.Head;
            EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << head.Head;
            EXPECT_EQ(head.Header("Content-Disposition"), get.Header("Content-Disposition")) << head.Head;
            EXPECT_NE(head.Header("Content-Length"), "") << head.Head;
            if (!route.changes) {
                EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.Body.size())) << head.Head;
            }
            // The connection goes on with the next request's answer, no body in between.
            ASSERT_TRUE(client.Send(Head("GET", "/gwy/alive", {})));
            EXPECT_EQ(Parse(webtest::ReadAnswer(client)).Status, 200);
        }
    }
}

} // namespace
