#pragma once
// The project dispatcher on a real database with the guest-list writer, a real file-device
// handler on the real connector client, pumped by the real communication thread, against the
// fake connector's remote file device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/task/scheduler.h"
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "gwybase/src/project/dispatcher/file_device_handler.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/communication_host_adapter.h"
#include "project/dispatcher/device_handler_adapter.h"
#include "project/dispatcher/messages.h"
#include "project/packets/packet_log.h"
#include "project/packets/packet_template.h"
#include "project/project_dispatcher.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"

namespace inhouse_test {

constexpr uint32_t kGid = 11005;
constexpr int32_t kDevice = 4;

struct TLine {
    uint64_t Tick = 0;
    int32_t Level = 0;
    std::string Text;
};

// The stores of the schema database, the communication thread, and the log with its times.
class TWriterInstance : public TRecordingInstance {
public:
    void Log(const xstring& text, int32_t level) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({platform::GetTickCount64(), level, text});
        }
        TRecordingInstance::Log(text, level);
    }
    TSQLInhouseState* GetInhouseState() override { return WithInhouse ? Database->Inhouse.get() : nullptr; }
    TSQLGeneric* GetGeneric() override { return Database->Generic.get(); }
    TSQLMappings* GetMappings() override { return Database->Mappings.get(); }
    std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& dispatcher) override
    {
        return std::make_unique<TCommunicationThreadAdapter>(dispatcher);
    }

    // The lines holding the text, in order.
    std::vector<TLine> Lines(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<TLine> found;
        for (const TLine& line : lines)
            if (line.Text.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    TSchemaDatabase* Database = nullptr;
    bool WithInhouse = true;

private:
    std::mutex mutex;
    std::vector<TLine> lines;
};

// The project's dispatcher without its postings automate.
class TWriterDispatcher : public TProjectDispatcher {
public:
    using TProjectDispatcher::TProjectDispatcher;
    ~TWriterDispatcher() override
    {
        if (IsInitialised())
            Shutdown();
    }

protected:
    TAutomateRecipe PostingsRecipe() override { return {}; }
};

class TClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    ~TClient() override { JoinWorker(); }
};

class TInhouseWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The writer's request time-out (60 s) becomes 6 s: far above the fake connector's
        // answer on a loaded machine, while the locked retry (5 s) takes half a second.
        platform::SetTimeScale(0.1);
        db.Connection().Synchronous(0);
        db.Generic->RegisterClient(1, "Hotel");
        db.Config->SetValue("Config", "LocalDataPath", db.Folder.File("local"));
        instance.Database = &db;
        instance.Config = db.Config.get();
        instance.Master = db.Master.get();
        instance.Scheduler = &scheduler;
        dispatcher = std::make_unique<TWriterDispatcher>(&instance);
        ASSERT_TRUE(dispatcher->Init());
        dispatcher->GetMessages()->GetRunningEvent().Set();
        dispatcher->GetMessages()->GetChangedEvent().Set();

        peer = std::make_unique<rat_test::TConnectorPeer>(
            std::vector<std::string>{"--auto-device", "--files", files.Path()});
        db.Config->SetValue("Communicator", "IP", "127.0.0.1");
        db.Config->SetValue("Communicator", "Port", std::to_string(peer->Port));
        ratHost.Config = db.Config.get();
        client = std::make_unique<TClient>(&ratHost, &tasks, false, kGid);
        TCommunicationServices services;
        services.Log = &TCapturedLog::Get();
        services.PacketLog = &packetLog;
        services.LogPath = db.Folder.Path() + "/";
        // The test owns the client: shared without ownership.
        services.GetRAT = [this] { return std::shared_ptr<TRAT>(std::shared_ptr<TRAT>(), client.get()); };
        host = std::make_unique<TCommunicationHostAdapter>(*dispatcher, services);
        handler = MakeFileDeviceHandler(*host, kDevice);
        ASSERT_TRUE(handler->Activate());
    }

    // The handler joins the dispatcher's list and the communication thread starts.
    void Attach()
    {
        dispatcher->AddHandler(std::make_unique<TDeviceHandlerAdapter>(handler));
        dispatcher->StartCommunication();
    }
    void TearDown() override
    {
        if (dispatcher)
            dispatcher->Shutdown();
        handler.reset();
        client.reset();
        dispatcher.reset();
        host.reset();
        platform::SetTimeScale(1);
    }

    TRATDevice& Device() { return *dynamic_cast<TRATDevice*>(handler->GetDevice()); }

    // Connects and runs the set-up; the peer answers it and the device runs.
    void Link(int connection = 1)
    {
        if (connection == 1)
            client->ScheduleConnect();
        ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", connection));
        ASSERT_TRUE(peer->Wait("wait_gwy", 0, connection - 1));
        ASSERT_TRUE(WaitFor([&] { return Device().State == TRATDeviceBase::STATE_SETUP_PENDING; }));
        const std::string setup = "_rbox_device_" + std::to_string(kGid) + "_" + std::to_string(Device().Sid) + "_setup_";
        ASSERT_TRUE(tasks.WaitPending(setup));
        ASSERT_TRUE(tasks.Run(setup));
        ASSERT_TRUE(WaitFor([&] { return Device().IsActive(); }));
    }

    // Two checked-in rooms of client 1, one of them mapped for the tills.
    void LayOut()
    {
        ASSERT_EQ(db.Connection().Exec("CREATE TABLE IF NOT EXISTS 'Mappings.Room' (DeviceRoom TEXT, HalvikRoom TEXT);"), 0);
        ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Mappings.Room' VALUES('R-102','102');"), 0);
        for (const auto& [room, resNo, name] : {std::tuple<std::string, int64_t, std::string>{"101", 10, "Ada Lind"},
                                                {"102", 11, "B\xc3\xa9" "a Nordstr\xc3\xb6m"}}) {
            ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Rooms' (Client,RoomName,CheckIn,RoomType) VALUES(1,?,1,0);",
                                           {room}),
                      0);
            ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,"
                                           "Caller,DisplayName) VALUES(?,1,?,0,1,1,0,?);",
                                           {resNo, room, name}),
                      0);
        }
    }

    // The guests laid out, the handler attached and its device running.
    void Ready()
    {
        LayOut();
        Attach();
        Link();
    }

    // The remote file commands the peer received with that id, as their texts.
    std::vector<std::string> Commands(int32_t id)
    {
        std::vector<std::string> found;
        const std::string mark = "<id>" + std::to_string(id) + "</id>";
        const Json::Value connection = peer->Connection();
        for (const Json::Value& frame : connection["frames"])
            if (frame["kind"].asUInt() == 53 && frame["data"].asString().find(mark) != std::string::npos)
                found.push_back(frame["data"].asString());
        return found;
    }

    std::string RemoteFile(const std::string& name)
    {
        std::ifstream in(files.File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string Golden(const std::string& name)
    {
        std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "golden" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A command of the peer with one number: "lock_moves" (count), or of a remote file
    // command's id: "hold" (the next one on the first link is neither carried out nor
    // answered), "wait_held" (until one is held), "release" (carried out and answered).
    bool PeerCommand(const std::string& name, int32_t value, const char* key = "count")
    {
        Json::Value command;
        command["cmd"] = name;
        command[key] = value;
        command["link"] = 0;
        return peer->Command(command)["ok"].asBool();
    }

    // An authorization switch (28) or guestcard change (32) for automate 1.
    void Order(int32_t kind = 28) { dispatcher->GetMessages()->Append(kind, 1, 1, 1, 0, "<Flags/>", "", 0, 0, 0); }

    bool WaitForLine(const std::string& text, size_t count = 1, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] { return instance.Lines(text).size() >= count; }, milliseconds);
    }

    TSchemaDatabase db;
    TSqlTestFolder files;
    TScheduler scheduler{nullptr};
    TWriterInstance instance;
    std::unique_ptr<TWriterDispatcher> dispatcher;
    TLogPacket packetLog{&TCapturedLog::Get()};
    rat_test::TFakeHost ratHost;
    rat_test::TFakeTasks tasks;
    std::unique_ptr<rat_test::TConnectorPeer> peer;
    std::unique_ptr<TClient> client;
    std::unique_ptr<TCommunicationHostAdapter> host;
    std::shared_ptr<TCommunicationHandler> handler;
};

} // namespace inhouse_test
