// Log-in, alive, server-id tracking, the silent-PMS restart and the log-out, against the
// fake PMS.
#include <unistd.h>

#include <regex>
#include <thread>

#include "generic/filesystem/filesystem.h"
#include "generic/socket/socketlibrary.h"
#include "halvik_fixture.h"

namespace {

using HalvikLoginTest = THalvikTest;

// The log-in fields as the PMS must receive them, for the peer's own check.
Json::Value ExpectedLogin(const THalvikCommunication& link, int port, const std::string& inhouse)
{
    const xstring exe = XFileSystem().GetApplicationPath(true);
    Json::Value expect;
    expect["HostIP"] = "127.0.0.1";
    expect["HostPort"] = port;
    expect["IP"] = "127.0.0.1";
    expect["Port"] = std::to_string(link.GetServerPort());
    expect["GRXHotel"] = "1";
    expect["StationID"] = "11";
    expect["ExeName"] = exe;
    expect["TrivialName"] = "gwy.2";
    expect["GuestAnnouncements"] = "1";
    expect["PreCheckIn"] = "0";
    expect["WakeupCalls"] = "1";
    expect["Version"] = "4.812";
    expect["Identifier"] = TSocketLibrary::Instance().GetLocalHostName() + " | " + exe.substr(0, exe.find('.')) +
                           " pid:" + std::to_string(getpid()) + " | " + XFileSystem().GetApplicationDirectory();
    expect["#Orders"] = "3";
    expect["InhouseCheckActive"] = inhouse;
    expect["SupportsHTTP"] = "1";
    expect["GenericStatus"] = "0";
    expect["RoomStatus"] = "0";
    return expect;
}

bool CheckLogin(TPmsPeer& peer, int index, const Json::Value& expect, std::string& why)
{
    Json::Value message = TPmsPeer::Message("check_login");
    message["index"] = index;
    message["expect"] = expect;
    const Json::Value answer = peer.Command(message);
    why = answer["why"].asString();
    return answer["ok"].asBool();
}

TEST_F(HalvikLoginTest, LoginRequestIsByteExactAndDetectsTheOwnAddress)
{
    // Full limits: each log-in must get its answer, which a loaded machine may delay.
    platform::SetTimeScale(1);
    ASSERT_TRUE(link->Start());
    link->SetInhouseCheckActive(1, true);
    const xtime since(true);
    link->Login();
    ASSERT_TRUE(peer->WaitForCount("GWYLogin", 1));
    std::string why;
    EXPECT_TRUE(CheckLogin(*peer, 0, ExpectedLogin(*link, peer->Port(), "1"), why)) << why;
    EXPECT_EQ(halvikHost.LevelOf("halvik: detect own ip: 127.0.0.1"), 6);
    EXPECT_EQ(Stored("System", "StationIP"), "127.0.0.1");
    EXPECT_EQ(link->GetOwnIp(), "127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); })) << halvikHost.AllLines();
    EXPECT_TRUE(DueIn("_gwy_login", 300, since));
    EXPECT_EQ(halvikHost.BackgroundChecks, 1);
}

TEST_F(HalvikLoginTest, ReleaseAttributeChangesTheStoredPmsVersion)
{
    // Full limits: each log-in must get its answer, which a loaded machine may delay.
    platform::SetTimeScale(1);
    const struct {
        Json::Value release;
        const char* stored;
    } cases[] = {{"19.548", "19.548"}, {Json::Value(), ""}, {"20.1", "20.1"}};
    ASSERT_TRUE(link->Start());
    int logins = 0;
    for (const auto& c : cases) {
        peer->SetRelease(c.release);
        link->Login();
        ASSERT_TRUE(halvikHost.WaitForLine("client: 1 handle action 'GWYLoginResult'", ++logins));
        EXPECT_TRUE(WaitFor([&] { return Stored("System", "HalvikVersion") == c.stored; }))
            << Stored("System", "HalvikVersion") << " for " << c.release.toStyledString();
    }
}

TEST_F(HalvikLoginTest, FirstDetectionMovesTheWebPortAndLaterDetectionsReportTheServer)
{
    halvikHost.EnabledClients = {1, 2};
    ASSERT_TRUE(link->Start());
    ASSERT_TRUE(LogInAskingAgain(*link, halvikHost, {1, 2})) << halvikHost.AllLines();
    EXPECT_EQ(Stored("WebAccess", "Port"), "7756");
    EXPECT_EQ(halvikHost.EventCount(13003, 0), 1u);
    EXPECT_EQ(halvikHost.CommandCount(13000), 1u);
    // One client took the first detection; the other reports 15004.
    EXPECT_EQ(halvikHost.EventCount(15004, 1) + halvikHost.EventCount(15004, 2), 1u);
    EXPECT_EQ(halvikHost.Count("halvik: server id: 1 state: detected"), 1u);
    EXPECT_EQ(halvikHost.LevelOf("halvik: server id: 2 state: detected"), 7);
    EXPECT_EQ(halvikHost.ServerIds().size(), 2u) << "the dispatcher hears of each new server id";
}

TEST_F(HalvikLoginTest, OtherWebPortIsKeptAndTheDetectionReported)
{
    // Full limits: each log-in must get its answer, which a loaded machine may delay.
    platform::SetTimeScale(1);
    config->SetValue("WebAccess", "Port", "8080");
    ASSERT_TRUE(link->Start());
    link->Login();
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); }));
    EXPECT_EQ(Stored("WebAccess", "Port"), "8080");
    EXPECT_EQ(halvikHost.EventCount(15004, 1), 1u);
    EXPECT_EQ(halvikHost.CommandCount(13000), 0u);
}

TEST_F(HalvikLoginTest, RefusedLoginLosesTheServerAndRetriesInThirtySeconds)
{
    halvikHost.EnabledClients = {1, 2};
    StartLoggedIn();
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(2); }));
    peer->Command(TPmsPeer::Message("refuse"));
    const xtime since(true);
    link->Login();
    EXPECT_EQ(halvikHost.LevelOf("halvik: network error 10061"), 7) << halvikHost.AllLines();
    EXPECT_TRUE(WaitFor([&] { return !link->IsLoggedIn(1) && !link->IsLoggedIn(2); }));
    EXPECT_EQ(halvikHost.Count("halvik: server id: 1 state: lost"), 1u);
    EXPECT_EQ(halvikHost.EventCount(15003, 1), 1u);
    EXPECT_EQ(halvikHost.EventCount(15003, 2), 1u);
    EXPECT_TRUE(DueIn("_gwy_login", 30, since));
}

TEST_F(HalvikLoginTest, OneClientRefusedShortensTheRhythmAndTheOtherStaysLoggedIn)
{
    // Client 2's log-in goes to a port where nothing listens.
    halvikHost.EnabledClients = {1};
    const xtime started(true);
    StartLoggedIn();
    EXPECT_TRUE(DueIn("_gwy_login", 300, started));
    config->SetValue("ComServer", "Port", "1");
    link->ReadConfig();
    const xtime refused(true);
    link->Login();
    EXPECT_TRUE(DueIn("_gwy_login", 30, refused));
    EXPECT_EQ(link->GetClient(1)->GetUnansweredLogins(), 0) << "a log-in that was not sent is not waited for";
    EXPECT_TRUE(WaitFor([&] { return !link->IsLoggedIn(1); }));
}

TEST_F(HalvikLoginTest, PmsThatNeverAnswersRestartsTheInterfaceOnceAndKeepsTheStamp)
{
    config->SetValue("System", "StationFakeIP", "127.0.0.1");
    peer->SetMode("GWYLogin", "silent");
    ASSERT_TRUE(link->Start());
    const xtime runs(true);
    for (int run = 1; run <= 5; ++run)
        link->Login();
    EXPECT_EQ(halvikHost.Count("halvik: detected missing comserver response"), 0u);
    EXPECT_TRUE(DueIn("_gwy_login", 300, runs)) << "unanswered log-ins do not shorten the rhythm";
    const xtime before(true);
    link->Login();
    EXPECT_EQ(halvikHost.LevelOf("halvik: detected missing comserver response"), 4);
    EXPECT_EQ(halvikHost.LevelOf("halvik: suspect comserver communication (restart interface)"), 1);
    EXPECT_TRUE(DueIn("_gwy_restart", 3, before));
    const std::string stamp = Stored("~", "ForceHalvikRestart");
    EXPECT_TRUE(std::regex_match(stamp, std::regex("\\d{12}"))) << stamp;
    EXPECT_TRUE(stamp == before.Format("%Y%m%d%H%M") || stamp == xtime(true).Format("%Y%m%d%H%M")) << stamp;

    // Within two hours a repeat only logs, and the task retries in 30 seconds.
    const xtime repeat(true);
    link->Login();
    EXPECT_EQ(halvikHost.Count("halvik: detected missing comserver response"), 2u);
    EXPECT_EQ(halvikHost.Count("halvik: suspect comserver communication"), 1u);
    EXPECT_TRUE(DueIn("_gwy_login", 30, repeat));
    EXPECT_TRUE(peer->WaitForCount("GWYLogin", 7));
}

TEST_F(HalvikLoginTest, OldRestartStampDoesNotKeepTheRestartBack)
{
    config->SetValue("System", "StationFakeIP", "127.0.0.1");
    config->SetValue("~", "ForceHalvikRestart", xtime(true, -7300).Format("%Y%m%d%H%M"));
    peer->SetMode("GWYLogin", "silent");
    ASSERT_TRUE(link->Start());
    const xtime runs(true);
    for (int run = 1; run <= 6; ++run)
        link->Login();
    EXPECT_EQ(halvikHost.Count("halvik: suspect comserver communication (restart interface)"), 1u);
    EXPECT_TRUE(DueIn("_gwy_restart", 3, runs));
}

TEST_F(HalvikLoginTest, AnAnswerResetsTheUnansweredLogins)
{
    peer->SetMode("GWYLogin", "silent");
    ASSERT_TRUE(link->Start());
    // A log-in that finds the client busy sends nothing: ask until four went out.
    ASSERT_TRUE(WaitFor([&] {
        if (link->GetClient(1)->GetUnansweredLogins() < 4)
            link->Login();
        return link->GetClient(1)->GetUnansweredLogins() == 4;
    })) << link->GetClient(1)->GetUnansweredLogins() << "\n" << halvikHost.AllLines();
    peer->SetMode("GWYLogin", "ok");
    ASSERT_TRUE(WaitFor([&] {
        if (link->GetClient(1)->GetUnansweredLogins() == 4)
            link->Login();
        return link->GetClient(1)->GetUnansweredLogins() == 0;
    })) << link->GetClient(1)->GetUnansweredLogins() << "\n" << halvikHost.AllLines();
    for (int run = 1; run <= 5; ++run)
        link->Login();
    EXPECT_EQ(halvikHost.Count("halvik: detected missing comserver response"), 0u);
}

// The answer may be handled before the sending thread is back from the send.
TEST_F(HalvikLoginTest, ALoginIsCountedBeforeItGoesOut)
{
    // Full limits: each log-in must get its answer, which a loaded machine may delay.
    platform::SetTimeScale(1);
    // Shared with the hook, which the link's threads may call until the link goes.
    struct TSeen {
        std::atomic<THalvikClient*> Client{nullptr};
        std::atomic<int32_t> CountWhenSent{-1};
    };
    const auto seen = std::make_shared<TSeen>();
    halvikHost.OnLog = [seen](const xstring& text) {
        if (THalvikClient* const client = seen->Client; client && text.find("send packet 'GWYLogin'") != std::string::npos)
            seen->CountWhenSent = client->GetUnansweredLogins();
    };
    ASSERT_TRUE(link->Start());
    const std::shared_ptr<THalvikClient> client = link->GetClient(1);
    seen->Client = client.get();
    link->Login();
    EXPECT_TRUE(halvikHost.WaitForLine("client: 1 handle action 'GWYLoginResult'")) << halvikHost.AllLines();
    seen->Client = nullptr;
    EXPECT_EQ(seen->CountWhenSent, 1);
    EXPECT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); }));
    EXPECT_EQ(client->GetUnansweredLogins(), 0);
}

TEST_F(HalvikLoginTest, UnansweredLoginHasItsConnectionClosedAfterTheAnswerTimeout)
{
    peer->SetMode("GWYLogin", "silent");
    ASSERT_TRUE(link->Start());
    link->Login();
    ASSERT_TRUE(peer->WaitForCount("GWYLogin", 1));
    EXPECT_TRUE(halvikHost.WaitForLine("halvik: no answer over socket ")) << halvikHost.AllLines();
    EXPECT_TRUE(WaitFor([&] { return peer->OpenConnections() == 0; }));
}

// Another thread holds the link lock for the whole test.
TEST_F(HalvikLoginTest, LinkLockBusyForSixRunsStartsTheEmergencyShutdown)
{
    ASSERT_TRUE(link->Start());
    platform::TEvent held, release;
    std::thread holder([&] {
        scope_lock lock(*link);
        held.Set();
        release.Wait();
    });
    held.Wait();
    EXPECT_TRUE(link->IsBusy());
    for (int run = 1; run <= 5; ++run) {
        const xtime since(true);
        link->Login();
        EXPECT_TRUE(DueIn("_gwy_login", 30, since)) << run;
    }
    EXPECT_TRUE(halvikHost.Emergencies().empty());
    scheduler.RemoveTask("_gwy_login");
    link->Login();
    EXPECT_EQ(halvikHost.Emergencies(),
              std::vector<xstring>{"halvik: communication blocked, initialize emergency shutdown"});
    EXPECT_EQ(TaskDelay("_gwy_login"), -1000) << "no re-arm";
    release.Set();
    holder.join();
    EXPECT_FALSE(link->IsBusy());
    const xtime unblocked(true);
    link->Login();
    EXPECT_TRUE(DueIn("_gwy_login", 300, unblocked)) << "the next free run logs in";
}

TEST_F(HalvikLoginTest, DelayedActionsAreReportedWithTheNextServerIdReport)
{
    // Full limits: each log-in must get its answer, which a loaded machine may delay.
    platform::SetTimeScale(1);
    StartLoggedIn();
    ASSERT_EQ(halvikHost.ServerIds(), std::vector<int32_t>{1});
    link->Login();
    ASSERT_TRUE(halvikHost.WaitForLine("client: 1 handle action 'GWYLoginResult'", 2));
    EXPECT_EQ(halvikHost.ServerIds().size(), 1u) << "a detection again is no news";
    link->SetDelayedActions();
    link->Login();
    ASSERT_TRUE(halvikHost.WaitForLine("client: 1 handle action 'GWYLoginResult'", 3));
    EXPECT_TRUE(WaitFor([&] { return halvikHost.ServerIds().size() == 2u; }));
}

TEST_F(HalvikLoginTest, ExactlyOneLogoutPerStopThroughTheLastClient)
{
    // The log-out's wait for its answer at full length: it ends with the answer.
    platform::SetTimeScale(1);
    halvikHost.EnabledClients = {1, 2};
    // Both log-ins answered: no request of the start is still on its way to the PMS, whose
    // connections are served in parallel, when the log-out goes.
    StartLoggedIn({1, 2});
    EXPECT_TRUE(link->Stop());
    EXPECT_EQ(peer->Count("GWYLogout"), 1);
    EXPECT_TRUE(link->Stop());
    ASSERT_TRUE(link->Start());
    EXPECT_TRUE(link->Stop()) << "no own address yet: no log-out";
    EXPECT_EQ(peer->Count("GWYLogout"), 1);
    StartLoggedIn({1, 2});
    link.reset();
    EXPECT_EQ(peer->Count("GWYLogout"), 2) << "the link's end stops it";
    const std::string request = peer->Request(peer->Count() - 1);
    EXPECT_NE(request.find("\r<SOAP-ENV:Body>\r<GWYLogout><StationID>11</StationID></GWYLogout>\r"),
              std::string::npos)
        << request;
}

// The log-out's answer is held in a hook, so the client's worker outlives the client's stop;
// the next stop frees the client and waits for that worker without the link lock.
TEST_F(HalvikLoginTest, AClientFreedByStopIsWaitedForWithoutTheLinkLock)
{
    struct THold {
        platform::TEvent Held;
        platform::TEvent Release;
        std::atomic<bool> Armed{true};
    };
    const auto hold = std::make_shared<THold>();
    // Whatever fails, the held worker is let go before the link goes.
    struct TReleaseAtEnd {
        THold& Hold;
        ~TReleaseAtEnd() { Hold.Release.Set(); }
    } releaseAtEnd{*hold};
    halvikHost.OnLog = [hold](const xstring& text) {
        if (text.find("handle action 'GWYLogoutResult'") != std::string::npos && hold->Armed.exchange(false)) {
            hold->Held.Set();
            hold->Release.Wait();
        }
    };
    StartLoggedIn();
    const std::weak_ptr<THalvikClient> client = link->GetClient(1);
    ASSERT_TRUE(link->Stop());
    ASSERT_TRUE(hold->Held.Wait(kTestPatienceMs)) << halvikHost.AllLines();
    std::thread stopper([&] { link->Stop(); });
    // Expired: its destructor runs and waits for the held worker.
    const bool freeing = WaitFor([&] { return client.expired(); });
    EXPECT_TRUE(freeing);
    EXPECT_FALSE(freeing && link->IsBusy());
    hold->Release.Set();
    stopper.join();
}

TEST_F(HalvikLoginTest, LogoutWithoutAnswerWaitsItsBoundedTime)
{
    StartLoggedIn();
    peer->SetMode("GWYLogout", "silent");
    const uint64_t start = platform::GetTickCount64();
    EXPECT_TRUE(link->Stop());
    EXPECT_GE(platform::GetTickCount64() - start, platform::ScaledMs(5000));
    EXPECT_EQ(peer->Count("GWYLogout"), 1);
}

TEST_F(HalvikLoginTest, LoginTaskEndsWithoutRearmingWhenStoppingOrPaused)
{
    ASSERT_TRUE(link->Start());
    halvikHost.Paused = true;
    link->Login();
    halvikHost.Paused = false;
    halvikHost.Stopping = true;
    link->Login();
    EXPECT_EQ(TaskDelay("_gwy_login"), -1000);
    EXPECT_EQ(peer->Count("GWYLogin"), 0);
}

TEST_F(HalvikLoginTest, FunctionServerAliveProbeMarksItDetected)
{
    TPmsPeer function;
    ASSERT_TRUE(function.Running());
    halvikHost.FunctionServerFlag = true;
    config->SetValue("FunctionServer", "Enabled", "1");
    config->SetValue("FunctionServer", "IP", "127.0.0.1");
    config->SetValue("FunctionServer", "Port", std::to_string(function.Port()));
    ASSERT_TRUE(link->Start());
    link->Login();
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(-1) && link->IsLoggedIn(1); })) << halvikHost.AllLines();
    EXPECT_EQ(function.Count("alive"), 1);
    const std::string probe = function.Request(0);
    const std::regex form("GET /hv_alive HTTP/1\\.1\r\nConnection: close\r\nContent-Length: 0\r\n"
                          "Date: [A-Z][a-z]{2}, [ 1-3]\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
                          "Host: localhost\r\n\r\n");
    EXPECT_TRUE(std::regex_match(probe, form)) << probe;
    EXPECT_EQ(halvikHost.LevelOf("halvik: server id: -1 state: detected"), 7);

    // An answer other than the bare text is no alive answer.
    function.SetMode("alive", "close");
    link->SetLoggedIn(-1, false);
    // A log-in that finds the client busy sends nothing and waits for the next round, as
    // the log-in task's rhythm would give it.
    ASSERT_TRUE(WaitFor([&] {
        link->Login();
        return function.WaitForCount("alive", 2, 200);
    }));
    EXPECT_FALSE(link->IsLoggedIn(-1));
}

} // namespace
