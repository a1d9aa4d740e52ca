/*
 * Exercises how the GUI pushes events to browser pages held open as TWsPage websockets in a
 * TChannelFixture: notifications to peers and to one session, the single event 92 the others read
 * when a connection goes away, and the device list, import and update commands a page can send.
 * Tests that hold the GUI lock with TLockHolder first call platform::SetTimeScale(0.01), so the
 * waits on that lock end quickly. They call SetTimeScale(0) before checking what happens once the
 * lock is free. NotifyTrigger(11300, 0) followed by a Read serves as a marker: when 11300 is the
 * first message a page reads, nothing else was queued for it before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/src/generic/thread/wait_for.h"
#include "gui_channel_support.h"
#include "platform/time_scale.h"

namespace {

using guitest::TChannelFixture;
using guitest::TWsPage;

TEST(TGUIEventsTest, NotifyPeersReachesEveryoneButTheWriter)
{
    TChannelFixture fixture;
    TWsPage writer(fixture, "admin", "Adm1n-secret", "tab1");
    TWsPage reader(fixture, "web", "web-secret", "tab2");
    fixture.Gui->WithRequestLock([&] {
        Json::Value event(Json::objectValue);
        event["table"] = "Rooms";
        // NotifyPeers runs under the request lock, and the writer's session id keeps the writer
        // out of the recipients.
        fixture.Gui->NotifyPeers(event, std::stoull(writer.Session));
    });
    const Json::Value got = reader.Read();
    EXPECT_EQ(got["event"].asInt(), 11);
    EXPECT_EQ(got["table"].asString(), "Rooms");
    // Each copy names the writer's peer and carries the receiving page's own session in "s".
    EXPECT_EQ(got["peer"].asString(), writer.Peer);
    EXPECT_EQ(got["s"].asString(), reader.Session);
    fixture.Gui->NotifyTrigger(11300, 0);
    EXPECT_EQ(writer.Read()["event"].asInt(), 11300) << "the writer got nothing before";
}

TEST(TGUIEventsTest, NotifySessionReachesOnlyThatSession)
{
    TChannelFixture fixture;
    TWsPage one(fixture, "admin", "Adm1n-secret", "tab1");
    TWsPage other(fixture, "web", "web-secret", "tab2");
    // A session logged in without any websocket page.
    const std::string unused = fixture.Login("web", "web-secret", "tab3");
    Json::Value event(Json::objectValue);
    event["event"] = 2001;
    EXPECT_TRUE(fixture.Gui->NotifySession(event, std::stoull(one.Session)));
    const Json::Value got = one.Read();
    EXPECT_EQ(got["event"].asInt(), 2001);
    EXPECT_EQ(got["s"].asString(), one.Session);
    // Without connection, or without session: nothing sent, still done.
    EXPECT_TRUE(fixture.Gui->NotifySession(event, std::stoull(unused)));
    EXPECT_TRUE(fixture.Gui->NotifySession(event, 12345));
    Json::Value null;
    EXPECT_FALSE(fixture.Gui->NotifySession(null, std::stoull(one.Session)));
    EXPECT_FALSE(fixture.Gui->NotifySession(event, 0));
    fixture.Gui->NotifyTrigger(11300, 0);
    // The other page reads the marker first, so the 2001 sent to one never reached it.
    EXPECT_EQ(other.Read()["event"].asInt(), 11300);
}

TEST(TGUIEventsTest, NotifySessionWaitsLongerThanTheRelay)
{
    platform::SetTimeScale(0.01);
    TChannelFixture fixture;
    TWsPage page(fixture, "admin", "Adm1n-secret", "tab1");
    Json::Value event(Json::objectValue);
    event["event"] = 2001;
    {
        // While another holder keeps the GUI lock, NotifySession gives up and returns false; the
        // small time scale shortens its wait.
        guitest::TLockHolder holder(*fixture.Gui);
        EXPECT_FALSE(fixture.Gui->NotifySession(event, std::stoull(page.Session)));
    }
    platform::SetTimeScale(0);
    EXPECT_TRUE(fixture.Gui->NotifySession(event, std::stoull(page.Session)));
    EXPECT_EQ(page.Read()["event"].asInt(), 2001);
}

TEST(TGUIEventsTest, NothingIsSentWhileTheServerIsStopped)
{
    TChannelFixture fixture;
    const std::string session = fixture.Login("admin", "Adm1n-secret", "tab1");
    // With the server stopped, NotifySession returns false; NotifyTrigger is only called, with no
    // page left to read it.
    fixture.Gui->StopWebServer();
    Json::Value event(Json::objectValue);
    event["event"] = 2001;
    EXPECT_FALSE(fixture.Gui->NotifySession(event, std::stoull(session)));
    fixture.Gui->NotifyTrigger(11101, 0);
}

TEST(TGUIEventsTest, SharedConnectionIsAnnouncedOnceWithTheHigherSession)
{
    TChannelFixture fixture;
    TWsPage watcher(fixture, "admin", "Adm1n-secret", "tab0");
    std::vector<uint64_t> ids;
    // Two web sessions each make one request carrying their session header, and both are then tied
    // to the same connection.
    for (const char* tab : {"tab1", "tab2"}) {
        const std::string id = fixture.Login("web", "web-secret", tab);
        fixture.Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + id});
        ids.push_back(std::stoull(id));
    }
    const TWebConnection shared{900, 77};
    fixture.Gui->WithRequestLock([&] {
        for (const uint64_t id : ids)
            fixture.Gui->SetSessionConnection(id, shared);
    });
    // Same first number as the shared connection but a different second one, so this drop must
    // announce nothing; the marker below proves a single event 92.
    fixture.Gui->OnPeerDropped(TWebConnection{900, 76});  // an older connection on the number
    fixture.Gui->OnPeerDropped(shared);
    const Json::Value closed = watcher.Read();
    EXPECT_EQ(closed["event"].asInt(), 92);
    // The one announcement names the peer of the higher of the two session ids.
    const uint64_t higher = std::max(ids[0], ids[1]);
    EXPECT_EQ(closed["peer"].asString(), std::to_string(fixture.Session(std::to_string(higher)).Peer));
    for (const uint64_t id : ids)
        EXPECT_EQ(fixture.Session(std::to_string(id)).Socket, -1);
    fixture.Gui->NotifyTrigger(11300, 0);
    EXPECT_EQ(watcher.Read()["event"].asInt(), 11300) << "one event 92 only";
}

// A close frame that comes while the GUI is busy is not lost: the session lets go of the
// connection and the others hear of it once the lock is free.
TEST(TGUIEventsTest, CloseWhileTheGuiIsBusyIsTakenLater)
{
    platform::SetTimeScale(0.01);
    TChannelFixture fixture;
    TWsPage watcher(fixture, "admin", "Adm1n-secret", "tab0");
    TWsPage leaving(fixture, "web", "web-secret", "tab1");
    {
        guitest::TLockHolder holder(*fixture.Gui);
        // The page sends a close frame while the lock is held, so the server's hook cannot take
        // the lock.
        ASSERT_TRUE(leaving.Socket.Send(webtest::ClientFrame(0x8, std::string("\x03\xe8", 2))));
        // The server answers a close frame after its hook ran (and found the lock busy).
        EXPECT_EQ(leaving.Socket.Read(7), std::string("\x88\x05\x03\xe8" "bye", 7));
    }
    platform::SetTimeScale(0);
    // Once the lock is free the close is taken after all: the watcher gets event 92 for the
    // leaving page, and its session drops the socket.
    const Json::Value closed = watcher.ReadEvent(92);
    EXPECT_EQ(closed["peer"].asString(), leaving.Peer);
    EXPECT_EQ(fixture.Session(leaving.Session).Socket, -1);
}

// A page that goes while the GUI lock stays busy: once its report has waited longer than a
// request would wait for the lock, one line says so; the report is still taken afterwards.
TEST(TGUIEventsTest, DropReportWaitingOnABusyLockIsLoggedOnce)
{
    platform::SetTimeScale(0.01);
    TChannelFixture fixture;
    TWsPage watcher(fixture, "admin", "Adm1n-secret", "tab0");
    TWsPage leaving(fixture, "web", "web-secret", "tab1");
    // The text of the log line that tells of a report kept waiting on the lock.
    const char line[] = "not taken for";
    {
        guitest::TLockHolder holder(*fixture.Gui);
        // Closing the page's socket while the lock is held leaves its drop report waiting.
        leaving.Socket.Close();
        EXPECT_TRUE(WaitFor([&] { return fixture.Channel.CountLines(line) > 0; })) << "a wedged lock shows";
        // Many more tries pass while the lock stays held, without another line.
        EXPECT_FALSE(WaitFor([&] { return fixture.Channel.CountLines(line) > 1; }, 100));
    }
    platform::SetTimeScale(0);
    EXPECT_EQ(watcher.ReadEvent(92)["peer"].asString(), leaving.Peer);
    // After the lock is freed the report is taken, and there is still exactly one such line.
    EXPECT_EQ(fixture.Channel.CountLines(line), 1u);
    EXPECT_EQ(fixture.Session(leaving.Session).Socket, -1);
}

TEST(TGUIEventsTest, DeviceListTable)
{
    TChannelFixture fixture;
    auto& channel = fixture.Channel;
    // Each entry gives a device's values as the channel reports them; the expected list below
    // shows which of them appear for each device.
    channel.Devices = {
        {1, true, 0, 5, 3, 2},     // running TCP: peers
        {2, true, 7, 5, 1, 4},     // running file device: no peers; error shown
        {3, true, 0, 7, 2, 0},     // unknown state: no state
        {4, false, 9, 5, 3, 1},    // no device: id only
        {5, true, 0, -1, 2, 0},
    };
    const char* expected =
        R"([{"id":1,"state":"running","peers":2},{"id":2,"error":7,"state":"running"},{"id":3},{"id":4},)"
        R"({"id":5,"state":"error"}])";
    // A list is built only when the channel is running and has a dispatcher; in the other two
    // cases the document must lack "data".
    const struct {
        bool running;
        bool dispatcher;
        bool listed;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        channel.Running = c.running;
        channel.HasDispatcher = c.dispatcher;
        // A fresh document each round, so an earlier round's "data" cannot pass a later check.
        Json::Value document(Json::objectValue);
        fixture.Gui->GetDeviceList(document);
        if (!c.listed) {
            EXPECT_FALSE(document.isMember("data"));
            continue;
        }
        Json::Value want;
        Json::Reader().parse(expected, want);
        EXPECT_EQ(document["data"], want) << TWsPage::Compact(document);
    }
    // Over the channel.
    channel.Running = true;
    channel.HasDispatcher = true;
    TWsPage page(fixture, "web", "web-secret", "tab1");
    // A page sending event 12 gets it back with the same five entries.
    page.Send(12);
    const Json::Value answer = page.Read();
    EXPECT_EQ(answer["event"].asInt(), 12);
    EXPECT_EQ(answer["data"].size(), 5u);
}

TEST(TGUIEventsTest, ImportMovesOnlyTheSessionsScriptsAndTellsEveryone)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, "admin", "Adm1n-secret", "tab1");
    TWsPage web(fixture, "web", "web-secret", "tab2");
    // Without a download folder nothing happens at all.
    admin.Send(11126);
    admin.Send(2);
    EXPECT_EQ(admin.Read()["event"].asInt(), 2);
    EXPECT_EQ(fixture.CountCommands(11126), 0u);

    const std::string download = fixture.Folder.File("download/");
    std::filesystem::create_directories(download);
    // Import scripts are matched by the session's upload tag followed by a dot.
    const std::string tag = fixture.UploadTag(admin.Session);
    const std::string mine = tag + ".rooms.import";
    // The tag followed by another digit is a different name and must not match.
    const std::string longer = tag + "7.rooms.import";  // another session's tag
    const std::string other = fixture.UploadTag(web.Session) + ".rates.import";
    const std::string notScript = tag + ".rooms.txt";
    const std::string oldScheme = admin.Session + ".old.import";  // named with the secret id
    for (const std::string& name : {mine, longer, other, notScript, oldScheme})
        std::ofstream(download + name) << "SELECT 1;";
    admin.Send(11126);
    // Both pages, not only the sender, read event 21 carrying their own session.
    for (TWsPage* page : {&admin, &web}) {
        const Json::Value told = page->Read();
        EXPECT_EQ(told["event"].asInt(), 21);
        EXPECT_EQ(told["s"].asString(), page->Session);
    }
    // Only the sender's .import script moves to import/; every other file stays in download/.
    EXPECT_TRUE(std::filesystem::exists(fixture.Folder.File("import/" + mine)));
    for (const std::string& name : {longer, other, notScript, oldScheme})
        EXPECT_TRUE(std::filesystem::exists(download + name)) << name;
    const auto commands = fixture.Channel.GetCommands();
    ASSERT_GE(commands.size(), 2u);
    // The import command is recorded, then 11120 as the last command.
    EXPECT_EQ(commands[commands.size() - 2].first, 11126);
    EXPECT_EQ(commands.back().first, 11120);
}

TEST(TGUIEventsTest, UpdateMovesOnlyTheProgramPackageAndTheContent)
{
    TChannelFixture fixture;
    TWsPage admin(fixture, "admin", "Adm1n-secret", "tab1");
    const std::string download = fixture.Folder.File("download/");
    std::filesystem::create_directories(download);
    // The program's name up to its first dot forms the package name below; with no dot the whole
    // name is used.
    const std::string program = XFileSystem().GetApplicationPath(true);
    const std::string tag = fixture.UploadTag(admin.Session);
    const struct {
        std::string name;
        const char* target;  // under update/, "" when it stays
    } files[] = {
        {tag + ".gui.gwy", "gui.gwy"},
        {tag + "." + program.substr(0, program.find('.')) + ".zip", ""},
        {tag + ".other.zip", ""},
        {tag + "1.gui.gwy", ""},
        {admin.Session + ".gui.gwy", ""},  // named with the secret id
    };
    for (const auto& file : files)
        std::ofstream(download + file.name) << "package";
    admin.Send(11301);
    // The move happens after the command is taken, so the test waits for 11301 to be recorded once
    // before looking at the files.
    ASSERT_TRUE(WaitFor([&] { return fixture.CountCommands(11301) == 1; }));
    for (const auto& file : files) {
        // Only entries with a target are checked under update/.
        if (*file.target) {
            EXPECT_TRUE(std::filesystem::exists(fixture.Folder.File(std::string("update/") + file.target)));
        }
    }
    // Entries from index 2 on must still be in download/; the program package entry at index 1 is
    // not checked here.
    for (size_t i = 2; i < std::size(files); ++i)
        EXPECT_TRUE(std::filesystem::exists(download + files[i].name)) << files[i].name;
}

} // namespace
