// The built program's web server filled by kept-alive connections that each completed one
// request and then stay silent: a new client is still served, the idle connections heard
// from least recently make room, and neither a WebSocket nor a connection whose next
// request is under way is closed for it.
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "rezezez/src/project/main/page_message.h"
#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

constexpr char kIdleAliveRequest[] = "GET /gwy/alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class WebIdleCrowdProgramTest : public web_program::TWebProgramTest {
protected:
    // The status of the answer read from the peer; 0 when none came.
    static int Status(const webtest::TPeer& peer)
    {
        const std::string answer = webtest::ReadAnswer(peer);
        return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
    }
};

TEST_F(WebIdleCrowdProgramTest, NewClientIsServedWhileIdleKeptAliveConnectionsFillTheServer)
{
    StartWeb();
    // Heard from before the crowd: an open WebSocket, and a kept-alive connection whose
    // second request has begun (heard from least recently: it may make room).
    guitest::TWsPage page(*this, web_program::kAdmin, web_program::kAdminPassword, "tab1");
    ASSERT_EQ(page.Status, 101);
    webtest::TPeer begun = webtest::TPeer::ConnectFrom("127.0.0.4", Port());
    ASSERT_TRUE(begun.Send(kIdleAliveRequest));
    ASSERT_EQ(Status(begun), 200);
    const std::string second(kIdleAliveRequest);
    ASSERT_TRUE(begun.Send(second.substr(0, 10)));

    // More connections than the server holds, each with one request answered (or refused).
    std::vector<webtest::TPeer> crowd;
    for (const auto& [source, count] : {std::pair{"127.0.0.2", 55}, std::pair{"127.0.0.3", 8}})
        for (int i = 0; i < count; ++i) {
            crowd.push_back(webtest::TPeer::ConnectFrom(source, Port()));
            if (crowd.back().Send(kIdleAliveRequest))
                Status(crowd.back());
        }

    EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200);
    EXPECT_TRUE(WaitFor([&] {
        return LogCount("closed the connection heard from least recently with an unfinished or no next request") > 0;
    })) << Log();
    // The latest of the crowd is still served on its connection.
    ASSERT_TRUE(crowd.back().Send(kIdleAliveRequest));
    EXPECT_EQ(Status(crowd.back()), 200);
    // The WebSocket goes last: it is still served (a message that found the GUI or the database
    // busy is sent again).
    EXPECT_EQ(page_message::AskUntilAnswered(page, page_message::Event(1), 1, LogCounter())["event"].asInt(), 1)
        << Log();
    Stop();
}

} // namespace
