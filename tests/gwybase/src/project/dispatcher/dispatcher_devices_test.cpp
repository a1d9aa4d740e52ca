// A dispatcher whose handler list holds a real communication handler on the real connector
// client, pumped by the real communication thread, against the fake connector.
#include <mutex>

#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "gwybase/src/project/dispatcher/file_device_handler.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "generic/callback/functor.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/packet_data.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/communication_host_adapter.h"
#include "project/dispatcher/device_handler_adapter.h"
#include "project/packets/packet_log.h"
#include "project/packets/packet_template.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"

namespace {

// The gateway id given to the client; it also appears in the name of the device set-up task.
constexpr uint32_t kGid = 11005;
// The handler's device number; it fills the low 16 bits of a device address.
constexpr int32_t kDevice = 4;

// StopWorker runs in the most derived destructor, so the client's worker ends before the
// TRATClient part is torn down.
class TClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    ~TClient() override { StopWorker(); }
};

// Gives the dispatcher a real communication thread instead of the fixture's null one, and counts
// how many it made.
class TDeviceInstance : public TRecordingInstance {
public:
    std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& dispatcher) override
    {
        ++Threads;
        return std::make_unique<TCommunicationThreadAdapter>(dispatcher);
    }
    std::atomic<int> Threads{0};
};

// Keeps the answers to the device's commands.
class TAnswers : public FunctionPointer::TFunctor {
public:
    void Execute() override {}
    // The value is an XXML pointer carried as an integer. The callback runs on the communication
    // thread while the test reads, hence the mutex.
    void Call(intptr_t value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(reinterpret_cast<XXML*>(value)->GetText(1));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.size();
    }
    // std::vector::at throws on an index past the answers kept so far.
    std::string At(size_t index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.at(index);
    }

private:
    std::mutex mutex;
    std::vector<std::string> answers;
};

// Routes raw packets to automate 7.1.
class TRoutingDispatcher : public TTestDispatcher {
public:
    using TTestDispatcher::TTestDispatcher;
    // Automate threads call GetPacketSettings, so they are stopped here, before this override is
    // destroyed.
    ~TRoutingDispatcher() override { StopAutomates(); }
    // Only "raw packet" goes to automate 7.1; every other name gets (0, 0), as in TTestDispatcher.
    std::pair<int32_t, int32_t> GetPacketSettings(const xstring& name, int32_t, const TParameters*) override
    {
        return name == "raw packet" ? std::make_pair(7, 1) : std::make_pair(0, 0);
    }
};

class DispatcherDevicesTest : public TDispatcherTest {
protected:
    // The base dispatcher is never built here. A routing dispatcher takes its place, built on
    // TDeviceInstance, which shares the same config, master and scheduler. The peer's port is
    // written to the config before the client is made.
    void SetUp() override
    {
        TDispatcherTest::SetUp();
        // Clears lines from earlier tests so that the single "transmitted" match checked later
        // belongs to this test.
        TCapturedLog::Get().Clear();
        devices.Config = config.get();
        devices.Master = &master;
        devices.Scheduler = &scheduler;
        dispatcher = std::make_unique<TRoutingDispatcher>(&devices, board);
        dispatcher->Init();
        RunQueue();

        peer = std::make_unique<rat_test::TConnectorPeer>(std::vector<std::string>{"--auto-device", "--files", files.Path()});
        config->SetValue("Communicator", "IP", "127.0.0.1");
        config->SetValue("Communicator", "Port", std::to_string(peer->Port));
        ratHost.Config = config.get();
        client = std::make_unique<TClient>(&ratHost, &tasks, false, kGid);

        TCommunicationServices services;
        services.Log = &TCapturedLog::Get();
        services.PacketLog = &packetLog;
        services.LogPath = folder.Path() + "/";
        // The test owns the client: shared without ownership.
        services.GetRAT = [this] { return std::shared_ptr<TRAT>(std::shared_ptr<TRAT>(), client.get()); };
        host = std::make_unique<TCommunicationHostAdapter>(*dispatcher, services);
        handler = MakeFileDeviceHandler(*host, kDevice);
        auto answers = std::make_unique<TAnswers>();
        commandAnswers = answers.get();
        // The answer callback is registered before Activate so that the first command answers are
        // kept. The handler owns the functor, so commandAnswers is valid only while the handler
        // lives.
        handler->Register(TCommunicationHandler::CALLBACK_COMMAND_ANSWER, std::move(answers), 0);
        ASSERT_TRUE(handler->Activate());
    }
    // The dispatcher is shut down first, which stops its communication thread and automates. The
    // handler is then dropped before the client it reaches through GetRAT. Base TearDown opens the
    // stub gates and destroys the dispatcher, and the host goes last.
    void TearDown() override
    {
        if (dispatcher)
            dispatcher->Shutdown();
        handler.reset();
        client.reset();
        TDispatcherTest::TearDown();
        host.reset();
    }

    // The handler's device seen as the connector device, for its state and session id.
    TRATDevice& Device() { return *dynamic_cast<TRATDevice*>(handler->GetDevice()); }

    // Connects and runs the set-up; the peer answers it and the device runs.
    void Link()
    {
        // The connect task has to be run by hand through the fake tasks. The peer then sees the
        // connection and the gateway, and the device waits in set-up until its set-up task, named
        // by gid and sid, is run.
        client->ScheduleConnect();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", 1));
        ASSERT_TRUE(peer->Wait("wait_gwy", 0, 0));
        ASSERT_TRUE(WaitFor([&] { return Device().State == TRATDeviceBase::STATE_SETUP_PENDING; }));
        ASSERT_TRUE(tasks.Run("_rbox_device_" + std::to_string(kGid) + "_" + std::to_string(Device().Sid) + "_setup_"));
        ASSERT_TRUE(WaitFor([&] { return Device().IsActive(); }));
    }

    // Opens a file on the remote file device; its file number.
    int32_t OpenFile(const std::string& name)
    {
        // Counting the answers first makes the next one the reply to this command. The result is
        // -1 if no reply comes or it holds no file number.
        const size_t before = commandAnswers->Count();
        XXML command("<dc><id>200</id><ref>257</ref><file>c:/tmp/" + name + "</file><mode>wb</mode></dc>");
        EXPECT_NE(handler->SendDeviceCommand(command), 0u);
        if (!WaitFor([&] { return commandAnswers->Count() > before; }))
            return -1;
        XXML answer(commandAnswers->At(before));
        const std::string fileno = answer.Get("dc", "fileno");
        // std::stoi throws if the file number is not numeric.
        return fileno.empty() ? -1 : std::stoi(fileno);
    }

    // Automate 7.1, registered in the dispatcher; notes every packet it gets.
    TTestAutomate& StartReceiver()
    {
        auto automate = std::make_unique<TTestAutomate>(*dispatcher, std::vector<int32_t>{3});
        TTestAutomate& made = *automate;
        // Drains the packet queue on each call and notes each packet as "packet <name> <first
        // parameter>", with an empty parameter when there is none.
        made.OnPackets = [](TTestAutomate& a) {
            while (!a.Packets.empty()) {
                const std::unique_ptr<TPacketData> packet = std::move(a.Packets.front());
                a.Packets.pop_front();
                const std::string first = packet->Parameters && packet->Parameters->Count() > 0
                                              ? std::string((*packet->Parameters->Values)[0])
                                              : std::string();
                a.Note("packet " + std::string(packet->Name) + " " + first);
            }
        };
        EXPECT_EQ(dispatcher->StartAutomate(std::move(automate), 0), &made);
        return made;
    }

    TSqlTestFolder files;
    TAnswers* commandAnswers = nullptr;
    TDeviceInstance devices;
    TLogPacket packetLog{&TCapturedLog::Get()};
    rat_test::TFakeHost ratHost;
    rat_test::TFakeTasks tasks;
    std::unique_ptr<rat_test::TConnectorPeer> peer;
    std::unique_ptr<TClient> client;
    std::unique_ptr<TCommunicationHostAdapter> host;
    std::shared_ptr<TCommunicationHandler> handler;
};

TEST_F(DispatcherDevicesTest, PacketQueuedThroughTheHandlerListReachesTheConnectorAndDataComesBack)
{
    TTestAutomate& receiver = StartReceiver();
    // The adapter shares the handler, so the fixture's pointer and the dispatcher's list both keep
    // it alive.
    dispatcher->AddHandler(std::make_unique<TDeviceHandlerAdapter>(handler));
    dispatcher->StartCommunication();
    // StartCommunication asked the instance for exactly one thread.
    EXPECT_EQ(devices.Threads, 1);
    Link();
    ASSERT_NE(dispatcher->FindHandler(kDevice), nullptr);
    EXPECT_EQ(dispatcher->FindHandler(kDevice)->GetDeviceType(), TCommunicationHandler::TYPE_FILE);

    TParameters parameters(std::vector<xstring>{xstring("ping")});
    const int32_t fileno = OpenFile("INHOUSE.PMS");
    ASSERT_GT(fileno, 0);
    // The file number goes in the high 16 bits: file number 1 gives 4 | 0x10000 = 65540.
    const uint32_t device = kDevice | (uint32_t(fileno) << 16);
    ASSERT_TRUE(dispatcher->SendDevicePacket(7, 1, "raw packet", &parameters, device, true, 30, false));
    // The third frame the peer received is the device data carrying "ping".
    ASSERT_TRUE(peer->Wait("wait_frames", 3));
    const Json::Value frames = peer->Connection()["frames"];
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2]["kind"].asUInt(), RAT_DEVICE_DATA);
    EXPECT_EQ(frames[2]["data"].asString(), "ping");
    // The connector's acknowledgement reaches the sender through the handler.
    ASSERT_TRUE(WaitFor([&] { return TCapturedLog::Get().Matching("transmitted 4 bytes successful").size() == 1; }))
        << testing::PrintToString(TCapturedLog::Get().Matching("comdev"));

    // A data frame from the device: routed by the dispatcher to automate 7.1.
    ASSERT_TRUE(peer->Send(RAT_DEVICE_DATA, Device().Sid, {{"hnd", std::to_string(fileno)}, {"ref", "5"}, {"len", "4"}},
                           rat_test::TConnectorPeer::Hex("pong")));
    ASSERT_TRUE(receiver.WaitForEntry("packet raw packet pong"))
        << testing::PrintToString(receiver.Journal());
    EXPECT_TRUE(devices.Emergencies().empty());
}

TEST_F(DispatcherDevicesTest, DroppedHandlerLeavesTheThreadAndIsDeactivated)
{
    dispatcher->AddHandler(std::make_unique<TDeviceHandlerAdapter>(handler));
    dispatcher->StartCommunication();
    Link();
    TDeviceHandler* const listed = dispatcher->FindHandler(kDevice);
    ASSERT_NE(listed, nullptr);
    EXPECT_TRUE(listed->IsDeviceRunning());
    // Dropping takes the handler out of the list and deactivates its device.
    dispatcher->DropHandler(listed, false);
    EXPECT_EQ(dispatcher->FindHandler(kDevice), nullptr);
    EXPECT_FALSE(handler->GetDevice() && handler->GetDevice()->IsActive());
    // The thread lets go of its copy once it read the list again.
    ASSERT_TRUE(WaitFor([&] { return handler.use_count() == 1; }));
}

} // namespace
