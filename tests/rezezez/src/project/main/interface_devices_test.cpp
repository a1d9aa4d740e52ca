// This build's interface with its real PMS link against the fake PMS and its real device
// handlers against the fake connector: activation makes the handlers from the device rows,
// the connector link answers triggers, a file device's data go to the postings automate,
// and activation cycles leave no threads behind and lose no order.
#include <filesystem>
#include <iostream>

#include "generic/task/scheduler.h"
#include "gwybase/src/project/halvik/pms_peer_process.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/instance/instance_host.h"
#include "project/instance/instance_posting.h"
#include "project/rat/rat.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "rezezez/src/project/main/interface_fixture.h"

namespace {

constexpr int32_t kDevice = 4;
// An automate number no recipe makes: its orders stay queued.
constexpr int32_t kIdleAutomate = 77;

size_t ThreadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class InterfaceDevicesTest : public InterfaceFixture {
protected:
    // A failure anywhere leaves the program's whole log in the output: an automate that
    // ended the run says why only there.
    void TearDown() override
    {
        InterfaceFixture::TearDown();
        if (HasFailure())
            std::cerr << "program log:\n" << RunLog() << std::endl;
    }
    TDeviceHandler* Handler() { return interface_->GetFrameworkDispatcher()->FindHandler(kDevice); }
    bool WaitDeviceRunning()
    {
        return WaitFor([&] {
            TDeviceHandler* const handler = Handler();
            return handler && handler->IsDeviceRunning();
        });
    }
    // The sid, or the first pair's value, of each frame of that kind on the latest link.
    std::vector<std::string> Frames(rat_test::TConnectorPeer& peer, uint32_t kind, bool sid)
    {
        std::vector<std::string> values;
        const Json::Value connection = peer.Connection();
        for (const Json::Value& frame : connection["frames"]) {
            EXPECT_EQ(frame["gid"].asUInt(), 12005u);
            if (frame["kind"].asUInt() == kind)
                values.push_back(sid ? frame["sid"].asString() : frame["pairs"][0][1].asString());
        }
        return values;
    }
    std::string Value(const std::string& sql)
    {
        SQLite::TSQLResult result;
        interface_->GetMasterDatabase()->Execute(sql, {}, &result);
        const char* value = result.RowCount() > 0 ? result.Get(0) : nullptr;
        return value ? value : "(none)";
    }

};

} // namespace

TEST_F(InterfaceDevicesTest, DevicesAndConnectorFollowTheActivationsAndCyclesLoseNothing)
{
    TPmsPeer pms;
    ASSERT_TRUE(pms.Running());
    rat_test::TConnectorPeer connector({"--auto-device"});
    TTestInterface& instance = StartRun();
    TSQLInterfaceConfig& config = *instance.GetConfigStore();
    config.SetValue("ComServer", "Port", std::to_string(pms.Port()));
    config.SetValue("System", "StationNumber", "12");
    config.SetValue("Communicator", "IP", "127.0.0.1");
    config.SetValue("Communicator", "Port", std::to_string(connector.Port));
    ASSERT_TRUE(instance.GetGenericStore()->RegisterClient(1, "Hotel"));
    instance.GetMasterDatabase()->Execute(xstring(
        "CREATE TABLE IF NOT EXISTS 'Interface.Config.Devices' (DeviceID INTEGER, DeviceName TEXT, Config TEXT, "
        "rBox TEXT);"));
    for (const char* row : {"(0,'zero','{\"DeviceType\":1,\"CommunicatorID\":7}','{}')", "(2,'bare','','')",
                            "(4,'pos','{\"DeviceType\":1,\"CommunicatorID\":7}','{}')"})
        instance.GetMasterDatabase()->Execute(xstring("INSERT INTO 'Interface.Config.Devices' VALUES ") + row + ";");

    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active) << RunLog();
    EXPECT_EQ(12005u, instance.GetConnectorId());
    ASSERT_TRUE(instance.HasPostingObject());
    EXPECT_TRUE(instance.GetPostingObject()->IsActive());
    ASSERT_TRUE(WaitDeviceRunning()) << RunLog();
    EXPECT_EQ(TCommunicationHandler::TYPE_FILE, Handler()->GetDeviceType());
    EXPECT_TRUE(WaitLog("prepare communication device 'bare' as device: 2 failed ... <Config>")) << RunLog();
    EXPECT_EQ(0u, LogCount("'zero'"));
    EXPECT_EQ(nullptr, instance.GetFrameworkDispatcher()->FindHandler(2));

    // Trigger 3 is answered with 4, trigger 1 with 0.
    for (const char* trigger : {"3", "1"})
        ASSERT_TRUE(connector.Send(RAT_TRIGGER, 0, {{"ref", trigger}}));
    std::vector<std::string> answers;
    ASSERT_TRUE(WaitFor([&] { return (answers = Frames(connector, RAT_TRIGGER, false)).size() >= 2; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"4", "0"}));

    // Data of the file device go to the postings automate as one raw packet.
    const std::vector<std::string> setups = Frames(connector, RAT_REMOTE_SETUP, true);
    ASSERT_FALSE(setups.empty());
    const uint32_t sid = static_cast<uint32_t>(std::stoul(setups.back()));
    ASSERT_TRUE(connector.Send(RAT_DEVICE_DATA, sid, {{"hnd", "5"}, {"ref", "1"}, {"len", "6"}},
                               rat_test::TConnectorPeer::Hex("abc\r\nd")));
    ASSERT_TRUE(WaitFor([&] { return RunLog().find("100.1 received over 'pos' subdevice: 5") != std::string::npos; }))
        << RunLog();
    EXPECT_EQ(1u, LogCount("handler: raw packet for ")) << RunLog();
    // A device restart reaches the connector.
    instance.RestartDevice(kDevice);
    EXPECT_TRUE(WaitFor([&] { return Frames(connector, RAT_RESTART, true) == std::vector<std::string>{setups.back()}; }));

    // Orders no automate takes stay queued through the cycles.
    TMessages* const queue = instance.GetFrameworkDispatcher()->GetMessages();
    ASSERT_NE(queue, nullptr);
    for (int order = 0; order < 3; ++order)
        queue->Append(99, kIdleAutomate, 1, 1, 0, xstring("order"), xstring(), 0, 0, 0);
    ASSERT_TRUE(WaitLog("ksh: enabled")) << RunLog();

    // The console's views of the dispatcher, the connector and the PMS link.
    TInstanceHost& host = *instance.Host;
    TConsoleDispatcher* const dispatcher = host.GetDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_TRUE(dispatcher->IsRunning());
    EXPECT_FALSE(host.IsQueueIdle());
    // The in-house check of the activation runs an automate.
    std::vector<std::shared_ptr<TConsoleAutomate>> automates;
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetAutomates(automates); }));
    EXPECT_EQ(dispatcher->GetAutomateCount(), static_cast<int32_t>(automates.size()));
    EXPECT_NE(0u, automates[0]->GetThread().Id);
    EXPECT_EQ(1, dispatcher->GetHandlerCount());
    TDeviceHandlerInfo info;
    ASSERT_TRUE(dispatcher->GetNextHandler(0, info));
    EXPECT_EQ(kDevice, info.Device);
    EXPECT_EQ(TCommunicationHandler::TYPE_FILE, info.Type);
    EXPECT_EQ("pos", info.Name);
    EXPECT_EQ("7", info.ConnectorId);
    EXPECT_TRUE(info.ConnectorDetected);
    EXPECT_TRUE(info.Outgoing.empty());
    EXPECT_FALSE(dispatcher->GetNextHandler(kDevice, info));
    std::vector<TRemoteDeviceInfo> remote;
    ASSERT_NE(host.GetConnector(), nullptr);
    ASSERT_TRUE(host.GetConnector()->GetRemoteDevices(remote));
    ASSERT_EQ(1u, remote.size());
    EXPECT_EQ(kDevice, remote[0].Device);
    EXPECT_EQ(static_cast<int32_t>(sid), remote[0].SessionId);
    EXPECT_EQ(TCommunicationHandler::TYPE_FILE, remote[0].Type);
    ASSERT_NE(host.GetPmsLink(), nullptr);
    EXPECT_EQ("12", host.GetPmsLink()->GetInfo().Station);
    EXPECT_TRUE(WaitFor([&] { return host.GetPmsLink()->GetInfo().LoggedIn; }));
    // Typed bytes reach the device as received data.
    ASSERT_TRUE(host.SendToDevice(kDevice, 6, "typed", 5));
    EXPECT_TRUE(WaitLog("100.1 received over 'pos' subdevice: 6")) << RunLog();
    EXPECT_FALSE(host.SendToDevice(kDevice + 1, 6, "typed", 5));
    // A background worker due now starts first (near midnight it is due at once).
    ASSERT_TRUE(WaitFor(
        [&] {
            TScheduler& scheduler = *instance.GetScheduler();
            return !scheduler.ExistTaskBefore("_background_worker", 60) && !scheduler.IsTaskRunning("_background_worker");
        },
        90000));
    // A connector client replaced while a handler's device uses it stays until the handler goes.
    TRATClient* const replaced = instance.GetConnectorClient().get();
    instance.ConnectorRequests = 1;
    ASSERT_TRUE(instance.UpdateCommunicator());
    ASSERT_NE(replaced, instance.GetConnectorClient().get());
    ASSERT_TRUE(WaitFor([&] { return instance.GetConnectorClient()->IsConnected() != 0; })) << RunLog();

    // Deactivated, the interface runs only its own threads; the cycles add none to them.
    // Each deactivation ends the link to the connector; each activation links again and sets
    // the device up on the new link.
    instance.DeactivateInterface(false);
    const size_t threads = ThreadCount();
    for (int cycle = 0; cycle < 10; ++cycle) {
        instance.ActivateInterface();
        ASSERT_TRUE(instance.Active) << RunLog();
        EXPECT_NE(nullptr, instance.GetFrameworkDispatcher()->FindHandler(kDevice));
        ASSERT_TRUE(WaitDeviceRunning()) << "cycle " << cycle << RunLog();
        EXPECT_EQ(1u, Frames(connector, RAT_REMOTE_SETUP, true).size());
        instance.DeactivateInterface(cycle == 9);
        ASSERT_FALSE(instance.Active);
        EXPECT_EQ(nullptr, instance.GetFrameworkDispatcher()->FindHandler(kDevice));
    }
    EXPECT_EQ(0, connector.WaitOpenLinks(0));
    EXPECT_TRUE(host.IsQueueIdle());
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << ThreadCount() << " threads, before "
                                                                           << threads;
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active) << RunLog();
    EXPECT_TRUE(instance.GetPostingObject()->IsActive()) << "on the reopened database";
    ASSERT_TRUE(WaitDeviceRunning()) << RunLog();
    EXPECT_EQ("3", Value("SELECT count(*) FROM 'Messages' WHERE Automate=77;"));
    ASSERT_NE(instance.GetFrameworkDispatcher()->GetMessages(), nullptr);
    EXPECT_TRUE(instance.GetFrameworkDispatcher()->GetMessages()->HasMessages(99, 0));
}
