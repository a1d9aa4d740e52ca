// A web connection whose request a worker answers, at a full address.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/sqlweb/webserver.h"
#include "web_test_support.h"

namespace {

using sockettest::TPeer;
using webtest::ReadAnswer;
using webtest::TWebFixture;

// The server's connections now.
std::vector<TConnectionHandle> Handles(const TWebServer& server)
{
    std::vector<TConnectionHandle> handles;
    server.GetConnections(handles);
    return handles;
}

// A caller whose request a worker answers is never closed to make room, though a crowd of
// its address sends bytes more recently.
TEST(TWebServerAnsweringTest, ACallerWhoseAnswerIsBeingMadeIsNeverClosedToMakeRoom)
{
    TWebFixture fixture;
    fixture.Handler.HeldOnWorker = true;
    fixture.Handler.HoldGate.Close();
    const TPeer waiting = fixture.Connect();
    ASSERT_TRUE(waiting.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(fixture.Handler.HoldGate.WaitForWaiter());

    std::vector<TPeer> crowd;
    for (uint32_t i = 1; i < TSocketBase::MaxConnectionsPerAddress; ++i) {
        crowd.push_back(fixture.Connect());
        ASSERT_TRUE(crowd.back().Send("G"));
    }
    // Every one of the crowd is heard: its request has begun.
    ASSERT_TRUE(WaitFor([&] {
        std::vector<TConnectionHandle> sockets;
        fixture.Server->GetConnections(sockets);
        return std::count_if(sockets.begin(), sockets.end(), [&](const TConnectionHandle& socket) {
                   return fixture.Server->GetPhase(socket) == TConnectionPhase::Head;
               }) == int(crowd.size());
    }));
    const std::vector<TConnectionHandle> before = Handles(*fixture.Server);
    ASSERT_EQ(before.size(), size_t(TSocketBase::MaxConnectionsPerAddress));

    // The address is at its cap: the next one makes room among its connections.
    const TPeer newcomer = fixture.Connect();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<TConnectionHandle> now = Handles(*fixture.Server);
        return std::any_of(before.begin(), before.end(), [&](const TConnectionHandle& handle) {
            return std::find(now.begin(), now.end(), handle) == now.end();
        });
    }));

    fixture.Handler.HoldGate.Open();
    const std::string answer = ReadAnswer(waiting);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("held"), std::string::npos) << answer;
}

} // namespace
