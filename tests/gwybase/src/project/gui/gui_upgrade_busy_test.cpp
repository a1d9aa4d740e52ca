// WebSocket upgrades that meet the GUI busy never hold the thread that serves every
// connection: each is answered busy at once, and the requests behind them are answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_channel_support.h"
#include "platform/time_scale.h"

namespace upgrade_busy {

constexpr const char* Admin = "admin";
constexpr const char* AdminPassword = "Adm1n-secret";

// Another thread holds the GUI's lock, as long work does. Each pause between two tries of the
// lock would last 5 s at this time scale: eight upgrades that waited through their tries
// would keep the alive check behind them past every deadline of the test.
TEST(TGUIUpgradeBusyTest, UpgradesOnABusyGuiAreAnsweredBusyAtOnceAndTheAliveCheckBehindThem)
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
    std::vector<std::string> answers;
    for (const webtest::TPeer& upgrade : upgrades)
        answers.push_back(webtest::ReadAnswer(upgrade));
    holder.Release();
    platform::SetTimeScale(1.0);

    EXPECT_EQ(aliveAnswer.substr(0, 12), "HTTP/1.1 200") << aliveAnswer;
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << answer;
        EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
    }
    EXPECT_EQ(fixture.Session(session).Socket, -1);
}

} // namespace upgrade_busy
