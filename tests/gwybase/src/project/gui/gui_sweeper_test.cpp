#include <gtest/gtest.h>

#include "base/src/generic/thread/wait_for.h"
#include "generic/date/xtime.h"
#include "gui_channel_support.h"
#include "platform/time_scale.h"

namespace {

using guitest::TChannelFixture;
using guitest::TWsPage;

// Time limits shortened for one test.
class TScaledTime {
public:
    explicit TScaledTime(double factor) { platform::SetTimeScale(factor); }
    ~TScaledTime() { platform::SetTimeScale(0); }
};

TEST(TGUISweeperTest, IdleSessionIsRemovedAfterTheLimitAndAnnounced)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, "admin", "Adm1n-secret", "tab1");
    // A page that loaded its description and went away without a WebSocket.
    const std::string idle = fixture.Login("web", "web-secret", "tab2");
    // Its last use lies after this. Session ages are kept on the wall clock, so the test
    // measures on it too: the monotonic clock can drift from it on a loaded machine.
    const xtime start(xtime::Now());
    const std::string idlePeer =
        fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + idle}).Json()["account"]["peer"].asString();
    // Logged in, never used: not stale.
    const std::string unused = fixture.Login("web", "web-secret", "tab3");

    // At the full limit a loaded machine cannot outlast it between the use and this sweep.
    fixture.Gui->RemoveInvalidSessions();
    EXPECT_TRUE(fixture.HasSession(idle)) << "used just now";
    const TScaledTime scale(0.005);
    // Sweeps in a tight loop do not count as uses: the session still expires.
    ASSERT_TRUE(WaitFor([&] {
        fixture.Gui->RemoveInvalidSessions();
        return !fixture.HasSession(idle);
    }));
    EXPECT_GT(start.MillisecondsSince(), int64_t(platform::ScaledMs(60000)));
    const Json::Value left = admin.ReadEvent(91);
    EXPECT_EQ(left["peer"].asString(), idlePeer);
    EXPECT_EQ(left["s"].asString(), admin.Session);
    EXPECT_TRUE(fixture.HasSession(admin.Session)) << "a page with a WebSocket stays";
    EXPECT_TRUE(fixture.HasSession(unused));
    EXPECT_EQ(fixture.Channel.CountLines("gui: remove invalid session (session: 2 user: web)"), 1u);
    // Every sweep without state events switches them off.
    EXPECT_GE(fixture.CountCommands(14002), 2u);
}

// What a log-in whose page never came holds goes with the sweep after the idle limit: the
// session, also one without idle limit of its own, and the page nonce bound to it.
TEST(TGUISweeperTest, LogInNeverUsedIsSweptWithItsNonceAfterTheIdleLimit)
{
    TChannelFixture fixture;
    const std::string nonce(TGUISession::NonceLength, 'r');
    // On the wall clock, as the session's age is.
    const xtime start(xtime::Now());
    const std::string unused = fixture.PageLogin("admin", "Adm1n-secret", "tab1", nonce);
    ASSERT_FALSE(unused.empty());
    const auto bound = [&] {
        uint64_t id = 0;
        fixture.Gui->WithRequestLock([&] { id = fixture.Gui->GetNonceSession(nonce); });
        return id;
    };
    EXPECT_EQ(bound(), std::stoull(unused));
    const TScaledTime scale(0.002);
    ASSERT_TRUE(WaitFor([&] {
        fixture.Gui->RemoveInvalidSessions();
        return !fixture.HasSession(unused);
    }));
    EXPECT_GT(start.MillisecondsSince(), int64_t(platform::ScaledMs(uint32_t(TGUISession::IdleSeconds * 1000))));
    EXPECT_EQ(bound(), 0u);
    EXPECT_EQ(fixture.Channel.CountLines("gui: remove invalid session (session: 1 user: Administrator)"), 1u);
}

// The sweeper thread sweeps on its own period: no page load, audit or call is needed, and its
// line gives the heap's figures.
TEST(TGUISweeperTest, SweeperThreadRemovesAnIdleSessionOnItsOwn)
{
    const TScaledTime scale(0.005);
    TChannelFixture fixture;
    const std::string idle = fixture.Login("web", "web-secret", "tab1");
    fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + idle});
    ASSERT_TRUE(WaitFor([&] { return !fixture.HasSession(idle); }));
    EXPECT_EQ(fixture.Channel.CountLines("gui: remove invalid session (session: 1 user: web)"), 1u);
    const std::string sweep = "gui: sweep: 1 sessions removed, 0 left; heap in use ";
    EXPECT_TRUE(WaitFor([&] { return fixture.Channel.CountLines(sweep) == 1; }));
}

TEST(TGUISweeperTest, ExpiredChallengesAreSwept)
{
    const TScaledTime scale(0.005);
    TChannelFixture fixture;
    fixture.Challenge("tab1");
    fixture.Challenge("tab2");
    EXPECT_EQ(fixture.ChallengeCount(), 2u);
    ASSERT_TRUE(WaitFor([&] {
        fixture.Gui->RemoveInvalidSessions();
        return fixture.ChallengeCount() == 0;
    }));
}

TEST(TGUISweeperTest, StateEventsStayOnWhileASessionWantsThem)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, "admin", "Adm1n-secret", "tab1");
    Json::Value on(Json::objectValue);
    on["event"] = 15;
    on["state"] = true;
    admin.Send(on);
    ASSERT_TRUE(WaitFor([&] { return fixture.CountCommands(14001) == 1; }));
    fixture.Gui->RemoveInvalidSessions();
    EXPECT_EQ(fixture.CountCommands(14002), 0u);
    EXPECT_TRUE(fixture.HasSession(admin.Session));
}

TEST(TGUISweeperTest, GivesUpWhileTheLockStaysBusy)
{
    const TScaledTime scale(0.01);
    TChannelFixture fixture;
    guitest::TLockHolder holder(*fixture.Gui);
    // The sweeper thread may have swept before the lock was taken.
    const size_t before = fixture.CountCommands(14002);
    fixture.Gui->RemoveInvalidSessions();
    EXPECT_EQ(fixture.CountCommands(14002), before);
    holder.Release();
}

} // namespace
