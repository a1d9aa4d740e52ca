#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "gui_channel_support.h"
#include "platform/time_scale.h"

namespace {

using guitest::TChannelFixture;
using guitest::TWsPage;

constexpr const char* Admin = "admin";
constexpr const char* AdminPassword = "Adm1n-secret";
constexpr const char* Web = "web";
constexpr const char* WebPassword = "web-secret";

TEST(TGUIChannelTest, JoinActivationAndLogBatchReachBothPages)
{
    TChannelFixture fixture;
    // The instance answers an activation with its event, as the real one does.
    fixture.Channel.CommandHook = [&](int32_t code) {
        if (code == 11101)
            fixture.Gui->NotifyTrigger(11101, 0);
    };
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    TWsPage web(fixture, Web, WebPassword, "tab2");
    ASSERT_EQ(admin.Status, 101);
    ASSERT_EQ(web.Status, 101);

    Json::Value join(Json::objectValue);
    join["event"] = 1;
    join["path"] = "/dashboard";
    admin.Send(join);
    const Json::Value reply = admin.Read();
    EXPECT_EQ(reply["event"].asInt(), 1);
    EXPECT_EQ(reply["s"].asString(), admin.Session);
    EXPECT_EQ(reply["path"].asString(), "/dashboard");
    EXPECT_FALSE(reply.isMember("t"));
    EXPECT_FALSE(reply.isMember("dirty"));
    const Json::Value joined = web.Read();
    EXPECT_EQ(joined["event"].asInt(), 90);
    EXPECT_EQ(joined["s"].asString(), web.Session);
    EXPECT_EQ(joined["peer"]["name"].asString(), "Administrator");
    EXPECT_EQ(joined["peer"]["session"].asString(), admin.Peer);
    EXPECT_TRUE(joined["peer"]["admin"].asBool());

    web.Send(11101);
    // The other page hears of the switch; both see the instance's activation.
    EXPECT_EQ(admin.Read()["event"].asInt(), 4);
    for (TWsPage* page : {&admin, &web}) {
        const Json::Value activated = page->Read();
        EXPECT_EQ(activated["event"].asInt(), 11101);
        EXPECT_EQ(activated["data"].asInt(), 0);
        EXPECT_EQ(activated["s"].asString(), page->Session);
    }
    fixture.Gui->NotifyTrigger(11002, 0);
    for (TWsPage* page : {&admin, &web}) {
        const Json::Value batch = page->Read();
        EXPECT_EQ(batch["event"].asInt(), 11002);
        EXPECT_EQ(batch["s"].asString(), page->Session);
    }
}

TEST(TGUIChannelTest, ShutdownIsRefusedToTheWebAccountAndCarriedOutForAllRoles)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    TWsPage web(fixture, Web, WebPassword, "tab2");
    web.Send(11103);
    const Json::Value refused = web.Read();
    EXPECT_EQ(refused["note"].asString(), "unauthorized use");
    EXPECT_EQ(fixture.CountCommands(11103), 0u);

    admin.Send(11103);
    const Json::Value told = web.Read();
    EXPECT_EQ(told["event"].asInt(), 4);
    EXPECT_EQ(told["s"].asString(), web.Session);
    ASSERT_TRUE(WaitFor([&] { return fixture.CountCommands(11103) == 1; }));
    EXPECT_EQ(fixture.Channel.CountLines("gui: received event 'shutdown interface' (session: 1 user: Administrator)"),
              1u);
}

TEST(TGUIChannelTest, DroppedConnectionIsClearedAndAnnouncedToTheOthers)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    auto web = std::make_unique<TWsPage>(fixture, Web, WebPassword, "tab2");
    const std::string session = web->Session;
    const std::string peer = web->Peer;
    EXPECT_NE(fixture.Session(session).Socket, -1);
    web->Socket.Reset();
    const Json::Value closed = admin.ReadEvent(92);
    EXPECT_EQ(closed["peer"].asString(), peer);
    EXPECT_EQ(closed["s"].asString(), admin.Session);
    EXPECT_EQ(fixture.Session(session).Socket, -1);
    EXPECT_FALSE(fixture.Session(session).Connection.IsValid());
    // The session stays until the sweeper or a log-out; it missed what follows.
    fixture.Gui->NotifyTrigger(15100, 0);
    EXPECT_EQ(admin.Read()["event"].asInt(), 15100);
    EXPECT_TRUE(fixture.Session(session).StatusFlag);
}

TEST(TGUIChannelTest, ClosingFrameAnnouncesThePeerOnce)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    TWsPage web(fixture, Web, WebPassword, "tab2");
    EXPECT_TRUE(web.Socket.Send(webtest::ClientFrame(0x8, std::string("\x03\xe8", 2))));
    EXPECT_EQ(admin.Read()["event"].asInt(), 92);
    web.Socket.Close();
    // The TCP end that follows finds no session with the connection: no second event.
    ASSERT_TRUE(WaitFor([&] { return fixture.Gui->GetWebServer()->GetConnectionCount() == 1; }));
    fixture.Gui->NotifyTrigger(11300, 0);
    EXPECT_EQ(admin.Read()["event"].asInt(), 11300);
}

TEST(TGUIChannelTest, UpgradeChecksTheOrigin)
{
    TChannelFixture fixture;
    const std::string own = "http://127.0.0.1:" + std::to_string(fixture.Port());
    const struct {
        std::string origin;
        int status;
    } cases[] = {
        {"", 101},
        {own, 101},
        {"http://localhost:7755", 101},
        {"http://[::1]:7755", 101},
        {"http://evil.example", 403},
        {"http://127.0.0.1.evil.example", 403},
        {"http://127.0.0.1@evil.example", 403},
        {"null", 403},
    };
    int tab = 0;
    for (const auto& c : cases) {
        TWsPage page(fixture, Admin, AdminPassword, "tab" + std::to_string(++tab), c.origin);
        EXPECT_EQ(page.Status, c.status) << c.origin;
        // A refused page never gets the session's connection.
        EXPECT_EQ(fixture.Session(page.Session).Socket != -1, c.status == 101) << c.origin;
    }
    EXPECT_EQ(fixture.Channel.CountLines("gui: websocket refused, foreign origin"), 4u);
}

// Pages that upgrade together in the tests below.
constexpr size_t Upgrades = 20;

// The sessions of that many log-ins of the administrator; fewer when one failed.
std::vector<std::string> Sessions(TChannelFixture& fixture, const std::string& tab)
{
    std::vector<std::string> sessions;
    for (size_t i = 0; i < Upgrades; ++i) {
        const std::string session = fixture.Login(Admin, AdminPassword, tab + std::to_string(i));
        if (session.empty())
            break;
        sessions.push_back(session);
    }
    return sessions;
}

// Runs work under the GUI's lock again and again on a thread of its own, with a pause between
// two runs, until it goes.
class TRepeatedHold {
public:
    TRepeatedHold(TGUI& gui, std::chrono::milliseconds pause, std::function<void()> work)
        : Thread([this, &gui, pause, work = std::move(work)] {
              while (!Done) {
                  gui.WithRequestLock(work);
                  std::this_thread::sleep_for(pause);
              }
          })
    {
    }
    ~TRepeatedHold()
    {
        Done = true;
        Thread.join();
    }
    TRepeatedHold(const TRepeatedHold&) = delete;
    TRepeatedHold& operator=(const TRepeatedHold&) = delete;

private:
    std::atomic<bool> Done{false};
    std::thread Thread;
};

// Another thread writes a frame to every connection of the server as fast as it can while
// pages upgrade: a frame goes to a connection once it is upgraded, and never before its 101.
TEST(TGUIChannelTest, FramesRacingUpgradesComeBehindTheirSwitch)
{
    TChannelFixture fixture;
    const std::vector<std::string> sessions = Sessions(fixture, "race");
    ASSERT_EQ(sessions.size(), Upgrades);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        TWebServer& server = *fixture.Gui->GetWebServer();
        Json::Value event(Json::objectValue);
        event["event"] = 11300;
        // One frame to each: the first that is taken.
        std::set<TConnectionHandle> sent;
        std::vector<TConnectionHandle> connections;
        while (!done) {
            server.GetConnections(connections);
            for (const TConnectionHandle& connection : connections)
                if (sent.count(connection) == 0 && server.SendJson(connection, &event))
                    sent.insert(connection);
        }
    });
    std::vector<webtest::TPeer> pages;
    std::vector<std::string> firsts;
    for (const std::string& session : sessions) {
        pages.push_back(webtest::TPeer::ConnectTo(fixture.Port()));
        EXPECT_TRUE(pages.back().Send(guitest::UpgradeFor(session)));
        firsts.push_back(pages.back().Read(12));
    }
    done = true;
    sender.join();
    for (const std::string& first : firsts)
        EXPECT_EQ(first, "HTTP/1.1 101");
}

// Another thread takes the GUI's lock again and again for a moment while pages upgrade: each
// upgrade waits for it on a request worker, as a data request does, and is let in.
TEST(TGUIChannelTest, UpgradesWaitOutAMomentsHoldOfTheGui)
{
    TChannelFixture fixture;
    const std::vector<std::string> sessions = Sessions(fixture, "held");
    ASSERT_EQ(sessions.size(), Upgrades);
    std::vector<int> statuses;
    {
        const TRepeatedHold holder(*fixture.Gui, std::chrono::milliseconds(4),
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        for (const std::string& session : sessions) {
            webtest::TPeer page = webtest::TPeer::ConnectTo(fixture.Port());
            EXPECT_TRUE(page.Send(guitest::UpgradeFor(session)));
            const std::string answer = webtest::ReadAnswer(page);
            statuses.push_back(answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0);
        }
    }
    EXPECT_EQ(size_t(std::count(statuses.begin(), statuses.end(), 101)), Upgrades);
}

// A valid session's upgrade that meets the GUI busy (another thread of the instance holds its
// lock) is answered busy, not refused; the page that asks again once the GUI is free is let in.
TEST(TGUIChannelTest, UpgradeOnABusyGuiIsAnsweredBusyAndLetInLater)
{
    TChannelFixture fixture;
    const std::string session = fixture.Login(Admin, AdminPassword);
    ASSERT_FALSE(session.empty());
    platform::SetTimeScale(0.01);
    guitest::TLockHolder holder(*fixture.Gui);
    webtest::TPeer busy = webtest::TPeer::ConnectTo(fixture.Port());
    EXPECT_TRUE(busy.Send(guitest::UpgradeFor(session)));
    const std::string answer = webtest::ReadAnswer(busy);
    holder.Release();
    platform::SetTimeScale(1.0);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
    EXPECT_EQ(fixture.Session(session).Socket, -1);

    webtest::TPeer again = webtest::TPeer::ConnectTo(fixture.Port());
    EXPECT_TRUE(again.Send(guitest::UpgradeFor(session)));
    EXPECT_EQ(webtest::ReadAnswer(again).substr(0, 12), "HTTP/1.1 101");
    EXPECT_NE(fixture.Session(session).Socket, -1);
}

TEST(TGUIChannelTest, EventNumbersThatAreNoEventAreIgnored)
{
    TChannelFixture fixture;
    TWsPage page(fixture, Admin, AdminPassword, "tab1");
    for (const char* event : {"-1", "-11101", "1e12", "18446744073709551615", "\"2\"", "null", "[2]", "-0.5"}) {
        page.SendText(R"({"s":")" + page.Session + R"(","t":")" + page.Token + R"(","event":)" + event + "}");
        // The connection stays and the next message is answered.
        page.Send(2);
        EXPECT_EQ(page.Read()["event"].asInt(), 2) << event;
    }
    EXPECT_TRUE(fixture.Channel.GetCommands().empty());
}

TEST(TGUIChannelTest, RelayGoesToTheOthersMarkedWithTheSender)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    TWsPage web(fixture, Web, WebPassword, "tab2");
    TWsPage third(fixture, Web, WebPassword, "tab3");
    Json::Value relay(Json::objectValue);
    relay["event"] = 17;
    relay["text"] = "<b>hello</b>";
    admin.Send(relay);
    for (TWsPage* page : {&web, &third}) {
        const Json::Value got = page->Read();
        EXPECT_EQ(got["event"].asInt(), 17);
        EXPECT_EQ(got["text"].asString(), "<b>hello</b>");
        EXPECT_EQ(got["s"].asString(), page->Session);
        EXPECT_EQ(got["peer"].asString(), admin.Peer);
        EXPECT_FALSE(got.isMember("t"));
    }
    // Too large: dropped; the next relay shows that nothing came in between.
    relay["text"] = std::string(TGUI::RelayMaxBytes, 'x');
    admin.Send(relay);
    relay["text"] = "small";
    admin.Send(relay);
    EXPECT_EQ(web.Read()["text"].asString(), "small");
}

TEST(TGUIChannelTest, LogOutEndsTheSessionAndTellsEveryone)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    TWsPage web(fixture, Web, WebPassword, "tab2");

    // A valid session is not ended by a message with a wrong token.
    Json::Value logout(Json::objectValue);
    logout["event"] = 91;
    logout["t"] = "12345";
    web.Send(logout, false);
    const Json::Value refused = web.Read();
    EXPECT_EQ(refused["event"].asInt(), 9);
    EXPECT_EQ(refused["s"].asString(), web.Session);
    EXPECT_TRUE(fixture.HasSession(web.Session));

    web.Send(91);
    const Json::Value reply = web.Read();
    EXPECT_EQ(reply["event"].asInt(), 91);
    EXPECT_EQ(reply["peer"].asString(), web.Peer);
    const Json::Value told = admin.Read();
    EXPECT_EQ(told["event"].asInt(), 91);
    EXPECT_EQ(told["peer"].asString(), web.Peer);
    EXPECT_EQ(told["s"].asString(), admin.Session);
    EXPECT_FALSE(fixture.HasSession(web.Session));
    EXPECT_EQ(fixture.CountCommands(14002), 1u);
    EXPECT_EQ(fixture.Channel.CountLines("gui: remove session (session: 2 user: web)"), 1u);

    // A session that no longer exists: ended all the same, "peer" "0" to everyone.
    web.Send(91);
    EXPECT_EQ(web.Read()["peer"].asString(), "0");
    EXPECT_EQ(admin.Read()["peer"].asString(), "0");
}

TEST(TGUIChannelTest, StateEventsFollowTheSessionsThatWantThem)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    TWsPage web(fixture, Web, WebPassword, "tab2");
    const auto send = [](TWsPage& page, const Json::Value& state) {
        Json::Value message(Json::objectValue);
        message["event"] = 15;
        if (!state.isNull())
            message["state"] = state;
        page.Send(message);
        // A state reply marks that the event was handled.
        page.Send(2);
        EXPECT_EQ(page.Read()["event"].asInt(), 2);
    };
    const struct {
        TWsPage* page;
        Json::Value state;
        size_t on;
        size_t off;
    } steps[] = {
        {&admin, true, 1, 0},
        {&web, true, 1, 0},
        {&admin, false, 1, 0},
        {&web, "yes", 1, 1},  // not a boolean: off
        {&web, true, 2, 1},
    };
    for (const auto& step : steps) {
        send(*step.page, step.state);
        EXPECT_EQ(fixture.CountCommands(14001), step.on);
        EXPECT_EQ(fixture.CountCommands(14002), step.off);
    }
}

TEST(TGUIChannelTest, StatusClearsTheMissedMarkAndListsThePeers)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    auto web = std::make_unique<TWsPage>(fixture, Web, WebPassword, "tab2");
    web->Socket.Reset();
    admin.ReadEvent(92);
    // The web page has no peer now: it misses this one.
    fixture.Gui->NotifyTrigger(11102, 0);
    EXPECT_EQ(admin.Read()["event"].asInt(), 11102);
    ASSERT_EQ(web->Open(fixture, ""), 101);
    web->Send(1);
    EXPECT_TRUE(web->Read()["dirty"].asBool());
    web->Send(3);
    const Json::Value status = web->Read();
    EXPECT_EQ(status["event"].asInt(), 3);
    ASSERT_EQ(status["peers"].size(), 1u);
    EXPECT_EQ(status["peers"][0]["session"].asString(), admin.Peer);
    EXPECT_TRUE(status["peers"][0]["online"].asBool());
    EXPECT_TRUE(status["peers"][0]["admin"].asBool());
    EXPECT_EQ(status["state"]["interface"].asInt(), 1);
    web->Send(1);
    EXPECT_FALSE(web->Read().isMember("dirty"));
}

TEST(TGUIChannelTest, ShutdownClosesThePagesBeforeTheirSessionsEnd)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    ASSERT_EQ(admin.Status, 101);
    // The page asks for its devices without pause, as a busy dashboard does, while the GUI
    // shuts down; it stops when the server no longer takes its frames.
    Json::Value ask(Json::objectValue);
    ask["event"] = 12;
    ask["s"] = admin.Session;
    ask["t"] = admin.Token;
    const std::string frame = webtest::ClientFrame(0x1, TWsPage::Compact(ask));
    std::atomic<bool> stopped{false};
    std::thread asker([&] {
        while (!stopped && admin.Socket.Send(frame)) {
        }
    });
    ASSERT_FALSE(admin.ReadEvent(12).isNull());
    std::thread shutdown([&] {
        fixture.Gui->Shutdown();
        stopped = true;
    });
    // Every answer until the connection ends is one for a valid session: a refusal would send
    // a page that is still open to the log-in.
    int answers = 0;
    std::vector<int> others;
    // A question the server's request queue has no room for is answered busy (103).
    for (Json::Value reply = admin.Read(); !reply.isNull(); reply = admin.Read()) {
        if (reply["event"].asInt() == 12)
            ++answers;
        else if (reply["event"].asInt() != 103 || reply["note"] != "Interface busy.")
            others.push_back(reply["event"].asInt());
    }
    shutdown.join();
    asker.join();
    EXPECT_TRUE(others.empty()) << "first other event: " << others.front();
    EXPECT_TRUE(admin.Socket.WaitClosed());
    EXPECT_EQ(fixture.Channel.CountLines("gui: OnWSReceived no valid session"), 0u) << answers << " answers";
}

TEST(TGUIChannelTest, TriggerDroppedOnABusyLockMarksEveryPage)
{
    platform::SetTimeScale(0.01);
    TChannelFixture fixture;
    TWsPage admin(fixture, Admin, AdminPassword, "tab1");
    guitest::TLockHolder holder(*fixture.Gui);
    fixture.Gui->NotifyTrigger(11101, 0);
    holder.Release();
    platform::SetTimeScale(0);
    admin.Send(1);
    const Json::Value reply = admin.Read();
    EXPECT_EQ(reply["event"].asInt(), 1);
    EXPECT_TRUE(reply["dirty"].asBool()) << "the page must reload what it missed";
}

TEST(TGUIChannelTest, FanOutToFiftyPagesDropsNoStateEvent)
{
    constexpr int Pages = 50;
    constexpr int Events = 20;
    TChannelFixture fixture;
    std::vector<std::unique_ptr<TWsPage>> pages;
    for (int i = 0; i < Pages; ++i) {
        pages.push_back(std::make_unique<TWsPage>(fixture, Admin, AdminPassword, "tab" + std::to_string(i)));
        ASSERT_EQ(pages.back()->Status, 101) << i;
    }
    // Two threads of the instance raise events at once, as the scheduler and an automate do.
    std::thread other([&] {
        for (int i = 0; i < Events; ++i)
            fixture.Gui->NotifyTrigger(15001, i);
    });
    for (int i = 0; i < Events; ++i)
        fixture.Gui->NotifyTrigger(11002, i);
    other.join();
    // A relay that finds the lock busy past its tries drops its event (a loaded machine can
    // hold a fan-out that long) and every page is told to reload when it joins. So each page
    // joins after the relays: what came before the answer came in order and once, and a page
    // that lacks an event was told so.
    for (const auto& page : pages) {
        page->Send(1);
        std::vector<int> seen[2];
        Json::Value frame = page->Read();
        for (; !frame.isNull() && frame["event"].asInt() != 1; frame = page->Read()) {
            const int code = frame["event"].asInt();
            if (code != 11002 && code != 15001)
                continue; // another page joined
            EXPECT_EQ(frame["s"].asString(), page->Session);
            seen[code == 15001].push_back(frame["data"].asInt());
        }
        ASSERT_FALSE(frame.isNull()) << "page " << page->Session << " got no answer to its join";
        const bool told = frame["dirty"].asBool();
        for (const auto& order : seen) {
            EXPECT_TRUE(std::adjacent_find(order.begin(), order.end(), std::greater_equal<int>()) == order.end())
                << "page " << page->Session << ": events out of order or twice";
            if (!told) {
                EXPECT_EQ(order.size(), size_t(Events)) << "page " << page->Session << " lost an event untold";
            }
        }
        EXPECT_EQ(fixture.Session(page->Session).StatusFlag, told);
    }
}

} // namespace
