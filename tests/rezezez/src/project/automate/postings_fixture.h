/*
 * Builds the rig for the postings automate tests: a fake connector peer process serving a
 * temporary remote folder, a real connector client and file-device handler whose packets
 * TRoutingHost hands to the automate, and the automate itself talking to TRecordingAutomateHost
 * and TFakeFetchHost. SetUp points the database config at the local and remote folders and fills
 * both hosts. Start must then make the peer, client, handler, handler thread and automate in that
 * order, and Link brings the device up by running the fake task queue. The helpers read back what
 * the peer received, the remote and local folders and the gzip archive. TearDown takes the rig
 * down in reverse, detaching the automate from the routing first.
 */
#pragma once
// The postings automate against the fake connector's remote file device: a real
// connector client and file-device handler, a posting object on a real database, and the
// remote folder of the fake connector in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/src/generic/filesystem/folder_names.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/filesystem/filesystem.h"
#include "generic/xml/xmlwrapper.h"
#include "gwybase/src/project/communication/communication_fixture.h"
#include "gwybase/src/project/postings/posting_fixture.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "platform/time_scale.h"
#include "project/automate/postings_automate.h"
#include "project/automate/postings_fetch_host.h"
#include "project/automate2/connector_restart_time.h"
#include "project/communication/communicationthread.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"
#include "project/sqlite/sql/sql_mappings.h"

namespace postings_test {

// Gid of the connector client; it is also part of the device set-up task's name that LinkDevice
// waits for.
constexpr uint32_t kGid = 11005;
constexpr int32_t kDevice = 4;
// Two invoices: a settled one with two lines and a payment, one transferred to a room.
constexpr char kSalesText[] = "9300,211,K1\n9301,102,1;11,6,00\n9301,102,2;11,4,00\n9302,101,1;111,10,00\n"
                              "9200,211,K2;101,55;112,3,00\n9201,102,1;11,3,00\n";
// Orders the posting object makes of kSalesText.
constexpr size_t kSalesOrders = 4;

// Joins the worker in the derived destructor, so the worker has stopped before TRATClient's own
// destructor runs.
class TClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    ~TClient() override { JoinWorker(); }
};

// The dispatcher of the handler: raw packets go to the postings automate.
class TRoutingHost : public TCommunicationHost {
public:
    TLog* GetLog() override { return &TCapturedLog::Get(); }
    TLogPacket* GetPacketLog() override { return &packetLog; }
    xstring GetLogPath() override { return LogPath; }
    void UpdateCommunicator() override {}
    // The test owns the handler: shared without ownership.
    std::shared_ptr<TRAT> GetRAT() override { return std::shared_ptr<TRAT>(std::shared_ptr<TRAT>(), Rat); }
    // The mutex is held while body runs, so SetAutomate(nullptr) in TearDown waits for a running
    // body to finish before the automate is destroyed; a missing automate or another number gives
    // false.
    bool WithAutomate(const TAutomateId& id, const std::function<void(TAutomate&)>& body) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!Automate || id.Number != Automate->GetAutomateNumber())
            return false;
        body(*Automate);
        return true;
    }
    // Only "raw packet", the template MakeFileHandler registers, gets an id; its Number 100 is
    // what WithAutomate compares with the automate's number. Any other name gets a default id.
    TAutomateId GetPacketSettings(const xstring& name, int32_t, const TParameters*) override
    {
        return name == "raw packet" ? TAutomateId{100, 1} : TAutomateId{};
    }
    // Returning false leaves every device packet unhandled here.
    bool HandleDevicePacket(const xstring&, std::unique_ptr<TParameters>&, int32_t) override { return false; }
    bool IsActive() override { return true; }
    void RestartDevice(int32_t, int32_t) override {}
    void SetAutomate(TAutomate* automate)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Automate = automate;
    }

    xstring LogPath;
    TRAT* Rat = nullptr;

private:
    std::mutex mutex;
    // Guarded by mutex, like every access through WithAutomate and SetAutomate.
    TAutomate* Automate = nullptr;
    // Packet log lines land in the same captured log that SetUp clears.
    TLogPacket packetLog{&TCapturedLog::Get()};
};

// The dispatcher as the automate sees it: log lines, commands and shutdowns recorded.
class TRecordingAutomateHost : public TAutomateHost {
public:
    // Lines are kept with their level under the mutex, so the test can read them while the
    // automate is still writing.
    void Log(const xstring& text, int32_t level) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(level, text);
    }
    TMessages* GetMessages() override { return Messages; }
    THoldEvent& GetHoldEvent() override { return hold; }
    // Records the code and always reports success; Commands() returns the list.
    bool TriggerFunction(int32_t code, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(code);
        return true;
    }
    // Recorded only; the tests check that the list stays empty.
    void EmergencyShutdown(const xstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        shutdowns.push_back(text);
    }
    int32_t GetFirstClient() override { return 1; }

    // Lines holding the text (of the level, unless 0).
    size_t Count(const std::string& text, int32_t level = 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A substring match, so a prefix such as "transfered file corrupted (retry #1" counts the
        // full line that carries it.
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return (level == 0 || line.first == level) && line.second.find(text) != std::string::npos;
        }));
    }
    std::vector<int32_t> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }
    // Every line as "[level] text", for failure messages.
    std::string AllLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const auto& [level, text] : lines)
            all += "[" + std::to_string(level) + "] " + text + "\n";
        return all;
    }
    std::vector<xstring> Shutdowns()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shutdowns;
    }

    TMessages* Messages = nullptr;

private:
    std::mutex mutex;
    std::vector<std::pair<int32_t, xstring>> lines;
    std::vector<int32_t> commands;
    std::vector<xstring> shutdowns;
    THoldEvent hold;
};

class TFakeFetchHost : public TPostingsFetchHost {
public:
    TSQLConfig* GetConfig() override { return Config; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    // Empty until Start sets Handler, and after TearDown resets it.
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override
    {
        return Handler ? std::vector<std::shared_ptr<TCommunicationHandler>>{Handler}
                       : std::vector<std::shared_ptr<TCommunicationHandler>>{};
    }
    TPosPosting* GetPosPosting() override { return Posting; }
    TSQLMappings* GetMappings() override { return Mappings; }
    TSQLBase* GetMasterDatabase() override { return Master; }
    xstring GetLogPath() override { return LogPath; }
    xstring GetTempPath() override { return TempPath; }
    // True only for number 1 and class 1, and only after a test sets GuestListLoaded.
    bool IsAutomateLoaded(int32_t number, int32_t automateClass) override
    {
        return GuestListLoaded && number == 1 && automateClass == 1;
    }
    TConnectorRestartTime& GetConnectorRestartTime() override { return RestartTime; }
    xstring GetDataPath() override { return DataPath; }

    TSQLConfig* Config = nullptr;
    TSQLGeneric* Generic = nullptr;
    std::shared_ptr<TCommunicationHandler> Handler;
    TPosPosting* Posting = nullptr;
    TSQLMappings* Mappings = nullptr;
    TSQLBase* Master = nullptr;
    xstring LogPath;
    xstring TempPath;
    xstring DataPath;
    // Atomic, as a test sets it while the automate may read it.
    std::atomic<bool> GuestListLoaded{false};
    TConnectorRestartTime RestartTime;
};

// The handler source that TCommunicationHandlerCommunicate runs; it hands out Handler even when
// that is null.
class TOneHandler : public TCommunicationHandlerSource {
public:
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override { return {Handler}; }
    void EmergencyShutdown(const xstring&) override {}
    std::shared_ptr<TCommunicationHandler> Handler;
};

// A file device on the connector with the raw packet template, activated.
inline std::shared_ptr<TCommunicationHandler> MakeFileHandler(TCommunicationHost& host)
{
    auto handler = std::make_shared<TCommunicationHandler>(
        host, "pos", kDevice,
        "<Config><DeviceType>1</DeviceType><CommunicatorID>7</CommunicatorID><LogLevel>0</LogLevel></Config>");
    // The template's name must be "raw packet" for GetPacketSettings to route its packets to the
    // automate.
    handler->RegisterOutgoingTemplate(comm_test::Template(TPacketTemplate::OUTGOING, {-2, 0}, "raw packet"));
    handler->Activate();
    return handler;
}

// Connects the client and runs the device's set-up; true once the device runs (and has
// told the automate).
inline bool LinkDevice(TClient& client, rat_test::TFakeTasks& tasks, TCommunicationHandler& handler)
{
    TRATDevice& device = *dynamic_cast<TRATDevice*>(handler.GetDevice());
    // Connecting only schedules the "_rbox_connect" task; the fake task queue runs it here.
    client.ScheduleConnect();
    // Each wait gives up after 20000 ms, and any failed step makes the whole call false.
    if (!tasks.Run("_rbox_connect") ||
        !WaitFor([&] { return device.State == TRATDeviceBase::STATE_SETUP_PENDING; }, 20000))
        return false;
    // The state is set before the set-up task is added: wait for the task itself.
    const std::string task = "_rbox_device_" + std::to_string(kGid) + "_" + std::to_string(device.Sid) + "_setup_";
    return tasks.WaitPending(task) && tasks.Run(task) && WaitFor([&] { return device.IsActive(); }, 20000);
}

class TPostingsAutomateTest : public TPostingTest {
protected:
    static constexpr double kScale = 0.05;

    // The order matters: the database config gets LocalDataPath and RemoteDataPath and the hosts
    // get their pointers before any test calls Start, which reads them.
    void SetUp() override
    {
        TPostingTest::SetUp();
        platform::SetTimeScale(kScale);
        TCapturedLog::Get().Clear();
        Posting().Activate(true);
        mappings = std::make_unique<TSQLMappings>(db.Master.get());
        std::filesystem::create_directories(remote.Path());
        db.Config->SetValue("Config", "LocalDataPath", LocalFolder());
        db.Config->SetValue("Config", "RemoteDataPath", kRemoteFolder);
        ratHost.Config = db.Config.get();
        routing.LogPath = LogFolder();
        automateHost.Messages = world->messages.get();
        fetchHost.Config = db.Config.get();
        fetchHost.Generic = db.Generic.get();
        fetchHost.Posting = &Posting();
        fetchHost.Mappings = mappings.get();
        fetchHost.Master = db.Master.get();
        fetchHost.LogPath = LogFolder();
        // The fallback folder; the unwritable-folder test expects this exact path in the log.
        fetchHost.TempPath = db.Folder.File("temp/");
    }

    // The automate is detached from routing before it is reset, so no packet reaches a freed
    // automate. It also goes before the thread, and the handler is deactivated before its holders
    // release it. The time scale is put back to 1 last.
    void TearDown() override
    {
        routing.SetAutomate(nullptr);
        automate.reset();
        thread.reset();
        if (source.Handler)
            source.Handler->Deactivate();
        fetchHost.Handler.reset();
        source.Handler.reset();
        client.reset();
        peer.reset();
        platform::SetTimeScale(1);
    }

    // The peer with its file device, the client, the handler and its thread, and the
    // automate; the link is not up yet, unless linkFirst brings the device up before the
    // automate is made.
    void Start(std::vector<std::string> options = {}, bool linkFirst = false)
    {
        // The peer serves remote.Path() as its file store; the automate only knows kRemoteFolder.
        options.insert(options.end(), {"--auto-device", "--files", remote.Path()});
        peer = std::make_unique<rat_test::TConnectorPeer>(options);
        db.Config->SetValue("Communicator", "IP", "127.0.0.1");
        // Written before the client is made and linked, so the connection goes to this peer's
        // port.
        db.Config->SetValue("Communicator", "Port", std::to_string(peer->Port));
        client = std::make_unique<TClient>(&ratHost, &tasks, false, kGid);
        // Set before the handler exists, so GetRAT never returns an empty pointer to it.
        routing.Rat = client.get();
        source.Handler = MakeFileHandler(routing);
        ASSERT_TRUE(source.Handler->GetDevice());
        fetchHost.Handler = source.Handler;
        thread = std::make_unique<TCommunicationHandlerCommunicate>(source);
        ASSERT_TRUE(thread->Start());
        // With linkFirst the device is already running when the automate is made, and the automate
        // must take its state from the device.
        if (linkFirst) {
            ASSERT_TRUE(LinkDevice(*client, tasks, *source.Handler));
        }
        automate = std::make_unique<TRezezezPostingsAutomate>(automateHost, fetchHost);
        routing.SetAutomate(automate.get());
        ASSERT_TRUE(automate->Start());
    }

    TRATDevice& Device() { return *dynamic_cast<TRATDevice*>(source.Handler->GetDevice()); }

    // A fatal assertion here ends only this helper; the calling test goes on and then fails at its
    // next wait.
    void Link() { ASSERT_TRUE(LinkDevice(*client, tasks, *source.Handler)); }

    // The "id" of every remote file command of the connection, in order.
    std::vector<int> CommandIds(int connection = -1)
    {
        std::vector<int> ids;
        const Json::Value frames = peer->Connection(connection)["frames"];
        for (const Json::Value& frame : frames) {
            // Frames of kind 53 are the remote file commands; other frames are skipped.
            if (frame["kind"].asUInt() != 53)
                continue;
            XXML document(frame["data"].asString());
            // The "0" prefix makes a frame without an id count as 0 instead of making std::stoi
            // throw.
            ids.push_back(std::stoi("0" + std::string(document.Get("dc", "id"))));
        }
        return ids;
    }
    // The texts of the remote file commands of the connection.
    std::vector<std::string> CommandTexts(int connection = -1)
    {
        std::vector<std::string> texts;
        const Json::Value frames = peer->Connection(connection)["frames"];
        for (const Json::Value& frame : frames)
            if (frame["kind"].asUInt() == 53)
                texts.push_back(frame["data"].asString());
        return texts;
    }

    void WriteRemote(const std::string& name, const std::string& bytes) const
    {
        // Overwrites any earlier file; empty bytes give the zero-size file that one test needs.
        std::ofstream(remote.File(name), std::ios::binary) << bytes;
    }
    bool RemoteExists(const std::string& name) const { return std::filesystem::exists(remote.File(name)); }

    std::string LocalFolder() const { return db.Folder.File("local/"); }
    std::string LogFolder() const { return db.Folder.File("logs/"); }
    std::string ArchiveFolder() const { return LogFolder() + "postings/"; }
    std::vector<std::string> Archived() const { return SortedFolderNames(ArchiveFolder()); }
    static std::string Contents(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string Gunzipped(const std::string& name) const
    {
        const std::string target = db.Folder.File("unzipped");
        // A stale copy is removed first, so a failed gunzip yields an empty string rather than an
        // earlier file's text.
        std::filesystem::remove(target);
        EXPECT_TRUE(XFileSystem().GunzipFile(ArchiveFolder() + name, target, true));
        return Contents(target);
    }
    // Only whether the key exists counts, not its value.
    bool DeletePending() { return db.Config->Exists("~", "DeleteRemotePostings"); }
    // The automate rests: idle, nothing left on either side.
    bool WaitDone(uint32_t milliseconds = kTestPatienceMs)
    {
        // Done means the export, both working copies and any pending automate work are all gone; a
        // leftover file makes the wait time out.
        return WaitFor([&] {
            return !RemoteExists("HOTEL.EXP") && !RemoteExists("postings.pms") &&
                   !std::filesystem::exists(LocalFolder() + "postings.pms") && automate->IsIdle(false);
        }, milliseconds);
    }

    // The remote folder the automate is configured with; the peer maps it onto remote.
    static constexpr char kRemoteFolder[] = "c:/pos/";

    // Declared before the holders of the peer, client, handler and automate, so the folder, the
    // hosts and routing are destroyed after those holders.
    TSqlTestFolder remote;
    std::unique_ptr<TSQLMappings> mappings;
    rat_test::TFakeHost ratHost;
    rat_test::TFakeTasks tasks;
    TRoutingHost routing;
    TRecordingAutomateHost automateHost;
    TFakeFetchHost fetchHost;
    std::unique_ptr<rat_test::TConnectorPeer> peer;
    std::unique_ptr<TClient> client;
    TOneHandler source;
    std::unique_ptr<TCommunicationHandlerCommunicate> thread;
    std::unique_ptr<TRezezezPostingsAutomate> automate;
};

} // namespace postings_test
