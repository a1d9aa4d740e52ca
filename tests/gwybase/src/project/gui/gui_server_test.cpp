/*
 * Checks the life cycle of the GUI's web server: how a port is probed, chosen and written back to
 * the settings, the launcher page in the fixture's folder, the refusal to start without a usable
 * content store, the replacement of that store by an update, and what Initialize and Shutdown
 * clear. ProbePort is tested alone with a stub that reports which ports are free. The other tests
 * run a TGUIFixture, hold a loopback listener where a port must be busy, and read the outcome from
 * the stored settings, the URL and the instance's log lines.
 */
#include <gtest/gtest.h>
#include <set>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TGUIServerTest, ProbeOrder)
{
    // Each case gives the port asked for, the ports the stub reports busy, the probes expected in
    // order and the port chosen; below the default, the asked port is also tried twice before
    // moving up by one.
    const struct {
        int port;
        std::set<int> busy;
        std::vector<int> tried;
        int result;
    } cases[] = {
        {7755, {}, {7755}, 7755},
        // A busy default port is tried twice, then upward.
        {7755, {7755}, {7755, 7755, 7756}, 7756},
        // Above the default the probe starts at 7756, not above the port.
        {8000, {8000, 7756}, {8000, 7756, 7757}, 7757},
        {7000, {7000, 7001}, {7000, 7000, 7001, 7002}, 7002},
    };
    // The stub records every probe in order and accepts a port only if it is not in busy.
    for (const auto& c : cases) {
        std::vector<int> tried;
        const int port = ProbePort(c.port, [&](int probe) {
            tried.push_back(probe);
            return c.busy.count(probe) == 0;
        });
        EXPECT_EQ(port, c.result) << c.port;
        EXPECT_EQ(tried, c.tried) << c.port;
    }
    // When every probe fails, 65534 is tried once and then each port from FirstProbePort to
    // LastPort once, and the answer is -1.
    int attempts = 0;
    EXPECT_EQ(ProbePort(65534, [&](int) { return ++attempts, false; }), -1);
    EXPECT_EQ(attempts, 1 + (TGUIServer::LastPort - TGUIServer::FirstProbePort + 1));
}

TEST(TGUIServerTest, BusyPortMovesUpAndIsStored)
{
    // A port of this machine that someone else listens on.
    const webtest::TPeer holder = webtest::TPeer::ListenLoopback();
    // holder keeps this port bound for the whole test, so the GUI must find it taken.
    const int busy = holder.Port();

    // Built with false, the fixture leaves initialisation to the test, so the port setting is in
    // place before Initialize runs.
    TGUIFixture fixture(false);
    fixture.Config.SetValue("WebAccess", "Port", std::to_string(busy));
    ASSERT_TRUE(fixture.Gui->Initialize());
    const int port = fixture.Port();
    EXPECT_NE(port, busy);
    EXPECT_GE(port, TGUIServer::FirstProbePort);
    // The port actually used replaces the setting, so later starts keep it.
    xstring stored;
    fixture.Config.GetString("WebAccess", "Port", stored, "");
    EXPECT_EQ(stored, std::to_string(port));
    const std::string url = fixture.Gui->GetUrl(false);
    EXPECT_EQ(url.substr(url.rfind(':') + 1), std::to_string(port));
    // The line names the address the server listens on: every interface.
    EXPECT_EQ(fixture.Instance.CountLines("6 gui: 'http://0.0.0.0:" + std::to_string(port) + "' activated"), 1u);
    // The warning names the busy port, the new one and the setting it was written to, exactly
    // once.
    EXPECT_EQ(fixture.Instance.CountLines("4 gui: web port " + std::to_string(busy) + " is taken, moved to " +
                                          std::to_string(port) +
                                          ", stored in the setting \"WebAccess\"/\"Port\": later starts keep it"),
              1u);
}

TEST(TGUIServerTest, ABusyPortAskedAtRestartMovesUpIsStoredAndTold)
{
    const webtest::TPeer holder = webtest::TPeer::ListenLoopback();
    const int busy = holder.Port();
    TGUIFixture fixture;
    fixture.Config.SetValue("WebAccess", "Port", std::to_string(busy));
    // Here the fixture already runs, so StartWebServer is a restart; it too must move up, store
    // the port and still answer /gwy/alive.
    ASSERT_TRUE(fixture.Gui->StartWebServer());
    const int port = fixture.Port();
    EXPECT_NE(port, busy);
    EXPECT_EQ(fixture.Request("GET", "/gwy/alive").Status, 200);
    xstring stored;
    fixture.Config.GetString("WebAccess", "Port", stored, "");
    EXPECT_EQ(stored, std::to_string(port));
    EXPECT_EQ(fixture.Instance.CountLines("4 gui: web port " + std::to_string(busy) + " is taken, moved to " +
                                          std::to_string(port)),
              1u);
}

TEST(TGUIServerTest, LauncherPageLivesWhileTheServerRuns)
{
    TGUIFixture fixture;
    const std::string page = fixture.Folder.File("index.html");
    const std::string text = ReadText(page);
    const std::string local = "http://127.0.0.1:" + std::to_string(fixture.Port());
    // rfind with position 0 matches only at the start, so the page must begin with the refresh
    // header that points at GetUrl.
    EXPECT_EQ(text.rfind("<head><meta http-equiv=\"refresh\" content=\"3; URL=" + fixture.Gui->GetUrl(false) +
                             "\"></head><body><script>",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("xhr.open('GET', '" + local + "/gwy/alive', true)"), std::string::npos) << text;
    EXPECT_NE(text.find("window.location.assign('" + local + "')"), std::string::npos) << text;
    // Shutdown removes the page the server wrote.
    fixture.Gui->Shutdown();
    EXPECT_FALSE(std::filesystem::exists(page));
    // A stopped server leaves a page of another's alone.
    std::ofstream(page) << "other";
    // The second Shutdown finds a page it did not write and must leave it alone; calling Shutdown
    // twice must also be harmless.
    fixture.Gui->Shutdown();
    EXPECT_EQ(ReadText(page), "other");
}

TEST(TGUIServerTest, MissingOrDamagedContentDisablesTheGui)
{
    const struct {
        bool damaged;
        const char* line;
        const char* page;
    } cases[] = {
        {false, "4 gui: disabled, database not found", "<head></head><body>Guess what, missing database file gui.gwy</body>"},
        {true, "4 gui: disabled, damaged database", "<head></head><body>Sorry, damaged database file gui.gwy</body>"},
    };
    for (const auto& c : cases) {
        TGUIFixture fixture(false);
        // Each case starts without gui.gwy; the damaged case then writes plain text in its place.
        std::filesystem::remove(fixture.Folder.File("gui.gwy"));
        if (c.damaged)
            std::ofstream(fixture.Folder.File("gui.gwy")) << "this is no database, this is text of some length";
        EXPECT_FALSE(fixture.Gui->Initialize());
        EXPECT_EQ(fixture.Instance.CountLines(c.line), 1u) << c.line;
        // index.html then holds the short message page given for the case.
        EXPECT_EQ(ReadText(fixture.Folder.File("index.html")), c.page);
        EXPECT_EQ(fixture.Gui->GetWebServer(), nullptr);
    }
}

TEST(TGUIServerTest, ContentUpdateReplacesTheStoreAtRestart)
{
    TGUIFixture fixture;
    const std::string pages = fixture.Folder.File("newpages");
    std::filesystem::create_directories(pages);
    std::ofstream(pages + "/login.html") << "<html>new login</html>";
    std::filesystem::create_directories(fixture.Folder.File("update"));
    const std::string update = fixture.Folder.File("update/gui.gwy");
    // BuildContent packs the pages folder into a store at update/gui.gwy; the restart takes it
    // over, deletes the update file and serves the new login page.
    ASSERT_TRUE(WebBuild::BuildContent(pages, update));
    ASSERT_TRUE(fixture.Gui->StartWebServer());
    EXPECT_FALSE(std::filesystem::exists(update));
    EXPECT_EQ(fixture.Request("GET", "/gwy/login.html?r=" + std::string(32, 'x')).Body, "<html>new login</html>");
}

TEST(TGUIServerTest, ChangedPortIsFollowedAtRestart)
{
    TGUIFixture fixture;
    // 0 differs from the port in use, which forces a fresh listen on a port picked for the server.
    fixture.Config.SetValue("WebAccess", "Port", "0");
    ASSERT_TRUE(fixture.Gui->StartWebServer());
    // Port 0 differs from the one listened on: the server listens anew, on a free port that
    // is not written back.
    EXPECT_GT(fixture.Port(), 0);
    EXPECT_EQ(fixture.Request("GET", "/gwy/alive").Status, 200);
    xstring stored;
    fixture.Config.GetString("WebAccess", "Port", stored, "");
    EXPECT_EQ(stored, "0");
}

} // namespace

namespace {

TEST(TGUIServerTest, InitializeEmptiesTheCacheAndShutdownEndsTheSessions)
{
    TGUIFixture fixture(false);
    // Cache content left from an earlier run, nested one level deep.
    std::filesystem::create_directories(fixture.Folder.File("cache/sub"));
    std::ofstream(fixture.Folder.File("cache/sub/left.txt")) << "old";
    ASSERT_TRUE(fixture.Gui->Initialize());
    // Initialize removes the cache folder itself, not only what it holds.
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("cache")));
    const std::string id = fixture.Login("admin", "Adm1n-secret");
    ASSERT_FALSE(id.empty());
    fixture.Gui->Shutdown();
    // Shutdown removes exactly one scheduled task, _snapshot, ends every session and leaves the
    // GUI inactive.
    EXPECT_EQ(fixture.Instance.GetRemovedTasks(), std::vector<std::string>{"_snapshot"});
    EXPECT_TRUE(fixture.Gui->HasNoSessions());
    EXPECT_FALSE(fixture.Gui->IsActive());
}

} // namespace
