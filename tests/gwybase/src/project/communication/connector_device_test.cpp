// A configured file device over the real connector client against the fake connector: set-up,
// remote file commands, data both ways, expiry, and a link that drops mid-send.
#include <filesystem>
#include <fstream>
#include <thread>

#include "gwybase/src/project/communication/communication_fixture.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "generic/xml/xmlwrapper.h"
#include "project/communication/communicationthread.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"
#include "project/sqlite/sql.h"
#include "base/src/generic/thread/wait_for.h"

namespace comm_test {
namespace {

// The client's id; it also appears in the name of each device's set-up task.
constexpr uint32_t kGid = 11005;
// Section, Key and Value, ended by an empty entry. TSQLConfig reads and writes the connector
// address through this table.
const SQLite::TColumn kConfigLayout[] = {
    {"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};

class TClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    // Joins the client's worker thread when the client is destroyed.
    ~TClient() override { JoinWorker(); }
};

class TOneHandler : public TCommunicationHandlerSource {
public:
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override { return {Handler}; }
    void EmergencyShutdown(const xstring& text) override { Emergency = text; }
    std::shared_ptr<TCommunicationHandler> Handler;
    xstring Emergency;
};

class TConnectorDeviceTest : public TCommunicationTest {
protected:
    // The table must exist before the fake connector host reads its address from config.
    void SetUp() override
    {
        TCommunicationTest::SetUp();
        ASSERT_TRUE(master.Open());
        ASSERT_TRUE(master.GetConnection()->CreateTable("Interface.Config", kConfigLayout, false));
        ratHost.Config = &config;
    }
    // The order matters. First the thread stops, so nothing pumps the handler. Then the handler is
    // deactivated and dropped, and only after that is the client released, which the handler
    // reached through host.Rat.
    void TearDown() override
    {
        thread.reset();
        if (source.Handler)
            source.Handler->Deactivate();
        source.Handler.reset();
        client.reset();
        TCommunicationTest::TearDown();
    }

    // A file device by default; another type talks to a peer without the file device.
    void Start(std::vector<std::string> options = {}, int32_t type = 1)
    {
        // Every peer gets --auto-device. A file device (type 1) also has the peer serve
        // files.Path(), so files it writes can be read back with ReadFile.
        options.push_back("--auto-device");
        if (type == 1)
            options.insert(options.end(), {"--files", files.Path()});
        peer = std::make_unique<rat_test::TConnectorPeer>(options);
        // The peer's address goes into config before the client is made, since the client reads it
        // through ratHost.
        config.SetValue("Communicator", "IP", "127.0.0.1");
        config.SetValue("Communicator", "Port", std::to_string(peer->Port));
        client = std::make_unique<TClient>(&ratHost, &tasks, false, kGid);
        host.Rat = client.get();
        // The device row carries type, connector id 7, log level and a Rat address; rowRat is
        // appended beside Config.
        source.Handler = std::make_shared<TCommunicationHandler>(
            host, "pos", 4,
            "<Config><DeviceType>" + std::to_string(type) +
                "</DeviceType><CommunicatorID>7</CommunicatorID><LogLevel>0</LogLevel>"
            "<Rat><IP>10.0.0.9</IP></Rat></Config>" + rowRat);
        handler().RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {-2, 0}, "raw packet"));
        // Command answers are kept as text under the mutex; Command compares the count before and
        // after each send.
        handler().Register(TCommunicationHandler::CALLBACK_COMMAND_ANSWER,
                           std::make_unique<TLambdaFunctor>([this](intptr_t value, bool) {
                               std::lock_guard<std::mutex> lock(mutex);
                               answers.push_back(reinterpret_cast<XXML*>(value)->GetText(1));
                           }),
                           0);
        ASSERT_TRUE(handler().Activate());
        thread = std::make_unique<TCommunicationHandlerCommunicate>(source);
        ASSERT_TRUE(thread->Start());
    }

    TCommunicationHandler& handler() { return *source.Handler; }
    TRATDevice& device() { return *dynamic_cast<TRATDevice*>(handler().GetDevice()); }

    // Connects and runs the set-up task; the peer answers it and the device runs.
    std::string SetupTaskName()
    {
        return "_rbox_device_" + std::to_string(kGid) + "_" + std::to_string(device().Sid) + "_setup_";
    }

    // Runs the connect task and waits for the peer to see this connection number (1 at first, 2
    // after a reconnect). It then waits for the device to reach set-up pending, runs the set-up
    // task, and waits until the device is active.
    void Link(int connection = 1)
    {
        client->ScheduleConnect();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", connection));
        ASSERT_TRUE(peer->Wait("wait_gwy", 0, connection - 1));
        ASSERT_TRUE(WaitFor([&] { return device().State == TRATDeviceBase::STATE_SETUP_PENDING; }));
        const std::string task = SetupTaskName();
        // The state is set before the setup task is added: wait for the task itself.
        ASSERT_TRUE(tasks.WaitPending(task));
        ASSERT_TRUE(tasks.Run(task));
        ASSERT_TRUE(WaitFor([&] { return device().IsActive(); }));
    }

    // Sends a remote file command and waits for its answer; returns the answer's field.
    std::string Command(const std::string& document, const char* field)
    {
        // The count is taken before sending, so answers[before] is the first answer that came
        // after this command.
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = answers.size();
        }
        XXML command(document);
        EXPECT_NE(handler().SendDeviceCommand(command), 0u);
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return answers.size() > before;
        }));
        std::lock_guard<std::mutex> lock(mutex);
        // On timeout the answer is empty, which callers check before using it.
        if (answers.size() <= before)
            return "";
        XXML answer(answers[before]);
        EXPECT_EQ(answer.Get("dc", "cid"), "7") << "the device adds its connector id";
        EXPECT_EQ(answer.Get("dc", "err"), "0") << answers[before];
        return answer.Get("dc", field);
    }

    std::string ReadFile(const std::string& name)
    {
        std::ifstream in(files.File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The "Rat" element of a device row, beside "Config".
    std::string rowRat;
    TSqlTestFolder folder;
    TSqlTestFolder files;
    TSQLBase master{folder.File("data.gwy")};
    TSQLConfig config{&master};
    rat_test::TFakeHost ratHost;
    rat_test::TFakeTasks tasks;
    std::unique_ptr<rat_test::TConnectorPeer> peer;
    std::unique_ptr<TClient> client;
    TOneHandler source;
    std::unique_ptr<TCommunicationHandlerCommunicate> thread;
    std::mutex mutex;
    std::vector<std::string> answers;
};

TEST_F(TConnectorDeviceTest, FileDeviceRunsAndCarriesFilesBothWays)
{
    Start();
    // Automate 1/1 sends packets; 100/1 receives incoming raw packets, routed by name.
    TPacketAutomate& writer = host.AddAutomate(1, 1);
    TPacketAutomate& postings = host.AddAutomate(100, 1);
    host.Route("raw packet", {100, 1});
    EXPECT_EQ(device().State, TRATDeviceBase::STATE_WAITING);

    // Queued before the device runs: it expires and its sender hears of it.
    ASSERT_TRUE(handler().SendPacket({1, 1}, "raw packet", {xstring("early")}, true, 3, 1, false));
    ASSERT_TRUE(writer.WaitEntry("failed 3 0"));

    Link();
    // The host hears a restart report for handler 4 once the device runs.
    EXPECT_TRUE(host.WaitCall("restart 4 2"));
    // The first frame the peer got is the set-up. Its data keeps the device type and adds the
    // device number, but drops the connector id, log level and IP.
    const Json::Value setup = peer->Connection()["frames"][0];
    EXPECT_EQ(setup["kind"].asUInt(), RAT_REMOTE_SETUP);
    EXPECT_EQ(setup["data"].asString(),
              "<Config><DeviceType>1</DeviceType><Rat><DeviceNumber>4</DeviceNumber></Rat></Config>")
        << "without the connector id, the log level and the address";

    // Write a file: open, one raw packet on the file number, close.
    const std::string fileno =
        Command("<dc><id>200</id><ref>257</ref><file>c:/tmp/INHOUSE.PMS</file><mode>wb</mode></dc>", "fileno");
    ASSERT_FALSE(fileno.empty());
    const int32_t handle = std::stoi(fileno);
    // "guest list" plus two control bytes is 12 bytes, which the sent report must show for the
    // file number.
    ASSERT_TRUE(handler().SendPacket({1, 1}, "raw packet", {xstring("guest list\x01\x10")}, true, handle, 30, false));
    ASSERT_TRUE(writer.WaitEntry("sent " + fileno + " 12"));
    EXPECT_EQ(Command("<dc><id>202</id><ref>257</ref><fileno>" + fileno + "</fileno></dc>", "fileno"), fileno);
    EXPECT_EQ(ReadFile("INHOUSE.PMS"), "guest list\x01\x10");

    // Read a file: its bytes arrive as raw packets at the project's automate.
    std::string content;
    // 150000 bytes of the pattern i*7 (truncated to char), so lost or reordered bytes change the
    // comparison.
    for (int i = 0; i < 150000; ++i)
        content += static_cast<char>(i * 7);
    std::ofstream(files.File("postings.pms"), std::ios::binary) << content;
    const std::string readNo = Command(
        "<dc><id>200</id><ref>25601</ref><flg>st_size</flg><mode>rb</mode><file>c:/tmp/postings.pms</file></dc>",
        "fileno");
    // The read asks for the whole length, and the answer's remain field is "0". The data then
    // arrives as three raw packets.
    EXPECT_EQ(Command("<dc><id>205</id><ref>25601</ref><fileno>" + readNo + "</fileno><length>150000</length></dc>",
                      "remain"),
              "0");
    ASSERT_TRUE(WaitFor([&] { return postings.RawBytes() == content.size(); }));
    EXPECT_TRUE(postings.Raw() == content);
    EXPECT_EQ(postings.Journal().size(), 3u) << "one raw packet per data frame";
    EXPECT_EQ(source.Emergency, "");
}

// A device row's configuration has "Rat" beside "Config", with the connector's address: the
// set-up and the registration's log line carry neither, however often the row has them.
TEST_F(TConnectorDeviceTest, SetupOfADeviceRowCarriesNoConnectorAddress)
{
    // The row repeats IP and Port and adds a lower-case ip. Only Extra must survive in the set-up
    // and in the registration's log line.
    rowRat = "<Rat><IP>127.0.0.1</IP><Port>6654</Port><ip>10.0.0.1</ip><Port>1</Port><Extra>x</Extra></Rat>";
    Start();
    Link();
    const std::string expected =
        "<Config><DeviceType>1</DeviceType><Rat><DeviceNumber>4</DeviceNumber></Rat></Config><Rat><Extra>x</Extra></Rat>";
    const Json::Value setup = peer->Connection()["frames"][0];
    EXPECT_EQ(setup["kind"].asUInt(), RAT_REMOTE_SETUP);
    EXPECT_EQ(setup["data"].asString(), expected);
    EXPECT_EQ(LogLines("rat: <Config>"), std::vector<std::string>{"7 256 rat: " + expected});
}

TEST_F(TConnectorDeviceTest, LinkDroppingMidSendFailsTheSendAndReconnects)
{
    // The peer closes the link when it has the set-up, the open command and the data frame.
    Start({"--drop-after", "3"});
    TPacketAutomate& writer = host.AddAutomate(1, 1);
    Link();
    const std::string fileno =
        Command("<dc><id>200</id><ref>257</ref><file>INHOUSE.PMS</file><mode>wb</mode></dc>", "fileno");
    ASSERT_TRUE(handler().SendPacket({1, 1}, "raw packet", {xstring("lost")}, true, std::stoi(fileno), 30, false));
    // The send fails, the device falls back to waiting, and the host hears a restart for handler
    // 4.
    ASSERT_TRUE(writer.WaitEntry("failed " + fileno));
    ASSERT_TRUE(WaitFor([&] { return device().State == TRATDeviceBase::STATE_WAITING; }));
    EXPECT_TRUE(host.WaitCall("restart 4 1"));

    // The client tries again and the device is set up anew.
    ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
    Link(2);
    EXPECT_EQ(handler().PendingCount(), 0u);
    EXPECT_EQ(writer.Journal().size(), 1u) << "the failure is reported once";
    EXPECT_EQ(source.Emergency, "");
}

TEST_F(TConnectorDeviceTest, ADeviceIsNotRemovedUnderAReportOnTheWay)
{
    Start();
    platform::TEvent inHook(false);
    platform::TEvent release(false);
    // The status hook blocks inside the running report until released. Deactivate on another
    // thread must wait for it, as the 200 ms check below shows.
    handler().Register(TCommunicationHandler::CALLBACK_STATUS, std::make_unique<TLambdaFunctor>([&](intptr_t value, bool) {
                           if (value == TCommunicationHandler::STATUS_RUNNING) {
                               inHook.Set();
                               release.Wait(10000);
                           }
                       }),
                       0);
    client->ScheduleConnect();
    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    ASSERT_TRUE(WaitFor([&] { return device().State == TRATDeviceBase::STATE_SETUP_PENDING; }));
    ASSERT_TRUE(tasks.WaitPending(SetupTaskName()));
    ASSERT_TRUE(tasks.Run(SetupTaskName()));
    ASSERT_TRUE(inHook.Wait(kTestPatienceMs));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        handler().Deactivate();
        removed = true;
    });
    EXPECT_FALSE(WaitFor([&] { return removed.load(); }, 200)) << "the activation report is still running";
    release.Set();
    remover.join();
    EXPECT_TRUE(removed);
    // After removal, the client has no device under the old sid.
    EXPECT_EQ(client->FindDevice(device().Sid), nullptr) << "a later frame for its sid finds no device";
}

TEST_F(TConnectorDeviceTest, ClientDeviceOpensAConnectionForItsFirstPacket)
{
    // Type 5 without --files; the peer acknowledges data frames.
    Start({"--ack-data"}, 5);
    TPacketAutomate& sender = host.AddAutomate(2, 1);
    Link();
    // With the auto handle and no connection yet, the device first sends an open frame whose first
    // pair value is "-1", then the data. The sent report names subdevice 21, on which the sender
    // now waits for the answer.
    ASSERT_TRUE(handler().SendPacket({2, 1}, "raw packet", {xstring("ping")}, true, TSubDevice::AUTO_DEVICE_HANDLE, 0,
                                     true));
    ASSERT_TRUE(sender.WaitEntry("sent 21 4"));
    const Json::Value frames = peer->Connection()["frames"];
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1]["kind"].asUInt(), RAT_OPEN);
    EXPECT_EQ(frames[1]["pairs"][0][1].asString(), "-1");
    EXPECT_EQ(frames[2]["kind"].asUInt(), RAT_DEVICE_DATA);
    EXPECT_EQ(frames[2]["data"].asString(), "ping");
    EXPECT_EQ(handler().GetPendingAutomate(21).Number, 2) << "it waits for the answer on the new connection";
    EXPECT_EQ(LogLines("open new subdevice: 21").size(), 1u);
}

} // namespace
} // namespace comm_test
