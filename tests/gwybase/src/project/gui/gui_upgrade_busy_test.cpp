// WebSocket upgrades that meet the GUI busy never hold the thread that serves every
// connection: each waits for the GUI on a request worker, the requests of other connections
// are answered meanwhile, and the upgrades are let in once the GUI is free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_channel_support.h"
#include "platform/time_scale.h"

namespace upgrade_busy {

constexpr const char* Admin = "admin";
constexpr const char* AdminPassword = "Adm1n-secret";

// Another thread holds the GUI's lock, as long work does. At this time scale an upgrade's
// bounded wait for the lock outlasts every step of the test until the lock is let go.
TEST(TGUIUpgradeBusyTest, UpgradesOnABusyGuiWaitOffTheServingThreadAndAreLetInOnceItIsFree)
{
    guitest::TChannelFixture fixture;
    const std::string session = fixture.Login(Admin, AdminPassword);
    ASSERT_FALSE(session.empty());
    platform::SetTimeScale(100);
    guitest::TLockHolder holder(*fixture.Gui);
    std::vector<webtest::TPeer> upgrades;
    for (int i = 0; i < 8; ++i) {
        upgrades.push_back(webtest::TPeer::ConnectTo(fixture.Port()));
        EXPECT_TRUE(upgrades.back().Send(guitest::UpgradeFor(session)));
    }
    const webtest::TPeer alive = webtest::TPeer::ConnectTo(fixture.Port());
    EXPECT_TRUE(alive.Send("GET /gwy/alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string aliveAnswer = webtest::ReadAnswer(alive);
    size_t answeredWhileHeld = 0;
    for (const webtest::TPeer& upgrade : upgrades)
        answeredWhileHeld += upgrade.WaitReadable(0) ? 1 : 0;
    holder.Release();
    std::vector<std::string> answers;
    for (const webtest::TPeer& upgrade : upgrades)
        answers.push_back(webtest::ReadAnswer(upgrade));
    platform::SetTimeScale(1.0);

    EXPECT_EQ(aliveAnswer.substr(0, 12), "HTTP/1.1 200") << aliveAnswer;
    EXPECT_EQ(answeredWhileHeld, 0u);
    for (const std::string& answer : answers)
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 101") << answer;
    EXPECT_NE(fixture.Session(session).Socket, -1);
}

} // namespace upgrade_busy
