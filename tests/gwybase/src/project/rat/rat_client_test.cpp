#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/src/generic/socket/stderr_watch.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "generic/xml/xmlwrapper.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql.h"

namespace {

using rat_test::TConnectorPeer;
using rat_test::TFakeDevice;
using rat_test::TFakeHost;
using rat_test::TFakeTasks;

constexpr uint32_t kGid = 11005;
// Frames that make the client work through tens of MiB (one over the 64 MiB limit through its
// 1 KiB reads, a zlib bomb inflated up to the limit): about a minute each under
// ThreadSanitizer on a loaded machine.
constexpr uint32_t kOversizedPatienceMs = 300000;

const SQLite::TColumn kConfigLayout[] = {
    {"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};

// Holds the client's receive hook while closed.
struct TReceiveHold {
    std::atomic<bool> closed{false};
    std::atomic<bool> waiting{false};
};

// The client with a count of the frames it handed to its socket.
class TTestClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    ~TTestClient() override { JoinWorker(); }

    bool Write(const uint8_t* data, uint32_t length, const TConnectionHandle& link, uint64_t reference) override
    {
        ++writes;
        return TRATClient::Write(data, length, link, reference);
    }

    std::atomic<size_t> writes{0};
    // Set before the worker starts.
    TReceiveHold* hold = nullptr;

protected:
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        if (TReceiveHold* const held = hold; held && held->closed) {
            held->waiting = true;
            WaitFor([held] { return !held->closed; });
        }
        TRATClient::OnReceive(connection, data, length);
    }
};

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// Peak resident size of this process in KiB.
uint64_t PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

class RATClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        TCapturedLog::Get().Clear();
        ASSERT_TRUE(master.Open());
        ASSERT_TRUE(master.GetConnection()->CreateTable("Interface.Config", kConfigLayout, false));
        host.Config = &config;
    }

    void TearDown() override
    {
        client.reset();
        devices.clear();
    }

    // Starts the peer and makes the client for it.
    void Start(const std::vector<std::string>& options = {}, bool ssl = false)
    {
        peer = std::make_unique<TConnectorPeer>(options);
        config.SetValue("Communicator", "IP", "127.0.0.1");
        config.SetValue("Communicator", "Port", std::to_string(peer->Port));
        client = std::make_unique<TTestClient>(&host, &tasks, ssl, kGid);
        client->hold = &hold;
    }

    // Registers a device waiting for its connector.
    TFakeDevice* AddDevice(uint32_t cid, int32_t number)
    {
        devices.push_back(std::make_unique<TFakeDevice>(client.get(), "dev" + std::to_string(number), cid, number));
        devices.back()->State = TRATDeviceBase::STATE_WAITING;
        client->RegisterDevice(devices.back().get());
        return devices.back().get();
    }

    // Runs the connect task and waits until the peer has the "gwy" answer.
    void Link(int connections = 1)
    {
        client->ScheduleConnect();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", connections));
        ASSERT_TRUE(peer->Wait("wait_gwy"));
        ASSERT_TRUE(host.WaitCall("trigger 15002"));
    }

    // Links and brings a device of cid 7 to running.
    TFakeDevice* RunningDevice()
    {
        TFakeDevice* device = AddDevice(7, 1);
        Link();
        const std::string task = "_rbox_device_" + std::to_string(kGid) + "_" + std::to_string(device->Sid) + "_setup_";
        EXPECT_TRUE(tasks.Run(task));
        EXPECT_TRUE(peer->Wait("wait_frames", 1));
        peer->Send(RAT_REMOTE_SETUP, device->Sid, {});
        peer->Send(RAT_REMOTE_ACTIVATED, device->Sid, {{"hnd", "3|5"}});
        EXPECT_TRUE(device->WaitHook("activated"));
        return device;
    }

    Json::Value Frame(int index, int connection = -1) { return peer->Connection(connection)["frames"][index]; }

    // Holds the linked client's worker in a hook past the forced stop and runs end (a stop or
    // the destruction) on a thread of its own: end must wait for the hook, which still finds
    // the whole client and handles its frame.
    void EndWhileHeld(const std::function<void()>& end)
    {
        hold.closed = true;
        ASSERT_TRUE(peer->Send(RAT_TRIGGER, 0, {{"ref", "8"}}));
        ASSERT_TRUE(WaitFor([&] { return hold.waiting.load(); }));
        std::atomic<bool> ended{false};
        {
            TStderrWatch errors;
            std::thread ender([&] {
                end();
                ended = true;
            });
            EXPECT_TRUE(errors.WaitForText("worker shutdown failed"));
            EXPECT_FALSE(WaitFor([&] { return ended.load(); }, 1000)) << "ended while its worker was in a hook";
            hold.closed = false;
            ender.join();
        }
        EXPECT_TRUE(host.WaitCall("alive 7 8"));
    }

    static std::map<std::string, std::string> Pairs(const Json::Value& frame)
    {
        std::map<std::string, std::string> pairs;
        for (const auto& pair : frame["pairs"])
            pairs[pair[0].asString()] = pair[1].isNull() ? "<none>" : pair[1].asString();
        return pairs;
    }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    TSQLConfig config{&master};
    TFakeHost host;
    TFakeTasks tasks;
    std::unique_ptr<TConnectorPeer> peer;
    std::vector<std::unique_ptr<TFakeDevice>> devices;
    TReceiveHold hold;
    std::unique_ptr<TTestClient> client;
};

} // namespace

TEST_F(RATClientTest, SettingsDefaultsAndNoConnectionForPortZero)
{
    TTestClient defaults(&host, &tasks, false, kGid);
    EXPECT_EQ(defaults.GetIP(), "127.0.0.1");
    EXPECT_EQ(defaults.GetPort(), 6654);
    EXPECT_EQ(defaults.GetTimeout(), 5);
    EXPECT_EQ(defaults.GetRetry(), 15);
    defaults.ScheduleConnect();
    EXPECT_EQ(tasks.Pending(), std::vector<std::string>{"_rbox_connect 5"});
    defaults.ScheduleConnect();
    EXPECT_EQ(tasks.Pending().size(), 1u) << "not added while one is pending";
    defaults.Stop();
    EXPECT_TRUE(tasks.Pending().empty());

    config.SetValue("Communicator", "Port", "0");
    TTestClient off(&host, &tasks, false, kGid);
    off.ScheduleConnect();
    EXPECT_TRUE(tasks.Pending().empty());
    EXPECT_EQ(TCapturedLog::Get().Matching("handler initialized").front(), "6 256 rat: handler initialized (plain)");
}

TEST_F(RATClientTest, HandshakeAnswerAndSetupOfTheConnectorsDevices)
{
    Start();
    TFakeDevice* seven = AddDevice(7, 1);
    TFakeDevice* eight = AddDevice(8, 2);
    Link();
    const Json::Value connection = peer->Connection();
    EXPECT_EQ(connection["request"].asString().substr(0, 22), "CONNECT /gwy HTTP/1.1\r");
    const Json::Value gwy = ParseJson(connection["gwy"].asString());
    EXPECT_EQ(gwy, ParseJson("{\"gwy\":{\"success\":true,\"cid\":7,\"gid\":11005}}"));
    EXPECT_TRUE(host.WaitPrefix("connected 7 "));
    EXPECT_EQ(host.Calls().back(), "trigger 15002");

    EXPECT_NE(seven->Sid, 0u);
    EXPECT_EQ(seven->State, TRATDeviceBase::STATE_SETUP_PENDING);
    EXPECT_EQ(eight->State, TRATDeviceBase::STATE_WAITING) << "another connector's device is not touched";
    const std::string task = "_rbox_device_11005_" + std::to_string(seven->Sid) + "_setup_";
    EXPECT_EQ(tasks.Pending(), std::vector<std::string>{task + " 3"});

    ASSERT_TRUE(tasks.Run(task));
    ASSERT_TRUE(peer->Wait("wait_frames", 1));
    const Json::Value setup = Frame(0);
    EXPECT_EQ(setup["kind"].asUInt(), RAT_REMOTE_SETUP);
    EXPECT_EQ(setup["gid"].asUInt(), kGid);
    EXPECT_EQ(setup["sid"].asUInt(), seven->Sid.load());
    EXPECT_EQ(setup["data"].asString(), "<Config><DeviceType>1</DeviceType></Config>");

    peer->Send(RAT_REMOTE_SETUP, seven->Sid, {});
    peer->Send(RAT_REMOTE_ACTIVATED, seven->Sid, {{"hnd", "3|5"}});
    ASSERT_TRUE(seven->WaitHook("activated"));
    EXPECT_EQ(seven->Hooks(), (std::vector<std::string>{"detected", "constructed", "handles 3|5", "activated"}));
}

TEST_F(RATClientTest, DeviceDataIsAcknowledgedBeforeItIsHandled)
{
    Start();
    TFakeDevice* device = RunningDevice();
    device->SetWritesAtData([&] { return client->writes.load(); });
    const size_t before = client->writes;
    peer->Send(RAT_DEVICE_DATA, device->Sid, {{"hnd", "3"}, {"ref", "77"}, {"len", "3"}},
               TConnectorPeer::Hex(std::string("a\x04z", 3)));
    ASSERT_TRUE(peer->Wait("wait_frames", 2));
    ASSERT_TRUE(device->WaitHook("data"));
    EXPECT_EQ(device->Hooks().back(), std::string("data 3 a\x04z 77 after ", 20) + std::to_string(before + 1));
    const Json::Value ack = Frame(1);
    EXPECT_EQ(ack["kind"].asUInt(), RAT_DATA_ACK);
    EXPECT_EQ(ack["sid"].asUInt(), device->Sid.load());
    EXPECT_EQ(Pairs(ack), (std::map<std::string, std::string>{{"hnd", "3"}, {"ref", "77"}, {"len", "3"}}));
}

TEST_F(RATClientTest, FramesForUnknownSidsAreRefused)
{
    Start();
    Link();
    peer->Send(RAT_DEVICE_DATA, 999, {{"hnd", "1"}, {"ref", "5"}, {"len", "1"}}, "41");
    peer->Send(RAT_REMOTE_ERROR, 999, {{"err", "1"}});
    peer->Send(RAT_XML_COMMAND, 999, {}, TConnectorPeer::Hex("<dc/>"));
    ASSERT_TRUE(peer->Wait("wait_frames", 2));
    const Json::Value refused = Frame(0);
    EXPECT_EQ(refused["kind"].asUInt(), RAT_DATA_REFUSED);
    EXPECT_EQ(refused["sid"].asUInt(), 999u);
    EXPECT_EQ(Pairs(refused), (std::map<std::string, std::string>{
                                  {"hnd", "1"}, {"ref", "5"}, {"len", "1"}, {"snd", "0"}, {"err", "301"}}));
    const Json::Value answer = Frame(1);
    EXPECT_EQ(answer["kind"].asUInt(), 1053u) << "kind 69 got no answer, so the next one is that of 53";
    EXPECT_EQ(Pairs(answer), (std::map<std::string, std::string>{{"err", "301"}}));
    EXPECT_EQ(TCapturedLog::Get().Matching("unknown sid: 999"),
              std::vector<std::string>{"4 256 rat: receive device data packet for unknown sid: 999"});
}

TEST_F(RATClientTest, JsonCommandOnTheWireAndTriggers)
{
    Start();
    AddDevice(7, 1);
    Link();
    Json::Value json;
    json["cmd"] = "status";
    EXPECT_NE(client->SendCommand(client->GetFirstLink(), 0, json, RAT_JSON_COMMAND), 0u);
    EXPECT_TRUE(client->SendTrigger(4, 7));
    ASSERT_TRUE(peer->Wait("wait_frames", 2));
    EXPECT_EQ(Frame(0)["kind"].asUInt(), RAT_JSON_COMMAND);
    EXPECT_EQ(Frame(0)["sid"].asUInt(), 0u);
    EXPECT_EQ(Frame(0)["data"].asString(), "{\"cmd\":\"status\"}\n");
    EXPECT_EQ(Frame(1)["kind"].asUInt(), RAT_TRIGGER);
    EXPECT_EQ(Pairs(Frame(1)), (std::map<std::string, std::string>{{"ref", "4"}}));

    peer->Send(RAT_TRIGGER, 0, {{"ref", "3"}});
    peer->Send(RAT_JSON_MESSAGE, 0, {}, TConnectorPeer::Hex("{\"files\":[1,2]}"), -1, true);
    ASSERT_TRUE(host.WaitCall("data {\"files\":[1,2]}"));
    EXPECT_TRUE(host.WaitCall("alive 7 3"));
}

TEST_F(RATClientTest, LostLinkReconnectsAfterTheRetryIntervalWhileActive)
{
    config.SetValue("Communicator", "Retry", "2");
    Start();
    TFakeDevice* device = RunningDevice();
    ASSERT_TRUE(peer->Wait("close"));
    ASSERT_TRUE(host.WaitCall("trigger 15001"));
    EXPECT_TRUE(host.WaitPrefix("disconnected "));
    EXPECT_EQ(device->State, TRATDeviceBase::STATE_WAITING);
    EXPECT_EQ(device->Sid, 0u);
    ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
    EXPECT_EQ(tasks.Pending(), std::vector<std::string>{"_rbox_connect 2"});
    EXPECT_EQ(TCapturedLog::Get().Matching("disconnected").size(), 1u);

    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    ASSERT_TRUE(peer->Wait("wait_connections", 2));
    ASSERT_TRUE(peer->Wait("wait_gwy"));
    EXPECT_EQ(peer->Connection(1)["request"].asString().substr(0, 21), "CONNECT /gwy HTTP/1.1");
    EXPECT_TRUE(WaitFor([&] { return device->State == TRATDeviceBase::STATE_SETUP_PENDING; }));

    host.Pause.Set();
    ASSERT_TRUE(peer->Wait("close"));
    ASSERT_TRUE(WaitFor([&] { return device->State == TRATDeviceBase::STATE_WAITING; }));
    ASSERT_TRUE(peer->Wait("wait_closed"));
    EXPECT_TRUE(WaitFor([&] { return client->IsConnected() == 0; }));
    EXPECT_FALSE(tasks.WaitPending("_rbox_connect", 200)) << "no reconnect while the interface is inactive";
}

// The retry after a lost link may run before the socket base has let go of the lost socket
// (a loaded machine may hold the socket worker past the retry interval): it connects again
// all the same.
TEST_F(RATClientTest, LostLinkReconnectsWhenTheRetryRunsAtOnce)
{
    Start();
    TFakeDevice* device = RunningDevice();
    tasks.RunAtOnce("_rbox_connect");
    ASSERT_TRUE(peer->Wait("close"));
    ASSERT_TRUE(peer->Wait("wait_connections", 2));
    ASSERT_TRUE(peer->Wait("wait_gwy"));
    EXPECT_TRUE(WaitFor([&] { return device->State == TRATDeviceBase::STATE_SETUP_PENDING; }));
    EXPECT_TRUE(WaitFor([&] { return client->IsConnected() == 1u; }));
    EXPECT_EQ(client->GetFailure(), "");
}

// The retry interval ("Communicator"/"Retry") is a second at least: 0 is read as 1, so a
// connector that closes every link at once, or one that cannot be reached, is never tried
// again in a tight loop.
TEST_F(RATClientTest, ARetryIntervalOfZeroIsReadAsOneSecond)
{
    const struct {
        const char* setting;
        uint16_t retry;
    } cases[] = {{"0", 1}, {"1", 1}, {"3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        config.SetValue("Communicator", "Retry", c.setting);
        const size_t known = tasks.Added().size();
        Start({"--handshake", "close"});
        EXPECT_EQ(client->GetRetry(), c.retry);
        client->ScheduleConnect();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_closed", 0, 0));
        ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
        // Now nothing listens on the connector's port.
        peer.reset();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));

        std::vector<std::string> connects;
        const std::vector<std::string> added = tasks.Added();
        for (size_t i = known; i < added.size(); ++i)
            if (added[i].rfind("_rbox_connect ", 0) == 0)
                connects.push_back(added[i]);
        const std::string retry = "_rbox_connect " + std::to_string(c.retry);
        // The first connect, the one after the closed link, the one after the failed connect.
        EXPECT_EQ(connects, (std::vector<std::string>{"_rbox_connect 5", retry, retry}));
        client.reset();
    }
}

TEST_F(RATClientTest, LinkedClientKeepsItsOneLinkAndSetsNewDevicesUpOnIt)
{
    Start();
    Link();
    const TConnectionHandle link = client->GetFirstLink();
    // Asked to connect again while linked: the task finds the link and opens no other.
    client->ScheduleConnect();
    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    EXPECT_EQ(client->IsConnected(), 1u);
    EXPECT_EQ(peer->WaitOpenLinks(1), 1);
    EXPECT_FALSE(tasks.WaitPending("_rbox_connect", 50));

    // A device registered on the live link of its connector is set up on it; another
    // connector's device waits.
    TFakeDevice* seven = AddDevice(7, 1);
    TFakeDevice* eight = AddDevice(8, 2);
    EXPECT_EQ(seven->State, TRATDeviceBase::STATE_SETUP_PENDING);
    EXPECT_EQ(seven->Link.Get(), link);
    EXPECT_EQ(eight->State, TRATDeviceBase::STATE_WAITING);
    ASSERT_TRUE(tasks.Run("_rbox_device_11005_" + std::to_string(seven->Sid) + "_setup_"));
    ASSERT_TRUE(peer->Wait("wait_frames", 1));
    EXPECT_EQ(Frame(0, 0)["kind"].asUInt(), RAT_REMOTE_SETUP) << "on the first connection";
    EXPECT_EQ(Frame(0, 0)["sid"].asUInt(), seven->Sid.load());
    EXPECT_EQ(peer->WaitOpenLinks(1), 1);

    // Once the link is gone it is forgotten: a new device waits for the next one.
    host.Pause.Set();
    ASSERT_TRUE(peer->Wait("close"));
    ASSERT_TRUE(WaitFor([&] { return seven->State == TRATDeviceBase::STATE_WAITING; }));
    EXPECT_TRUE(WaitFor([&] { return client->IsConnected() == 0; }));
    EXPECT_EQ(AddDevice(7, 3)->State, TRATDeviceBase::STATE_WAITING);
}

// A link's handle names that link only: a send for a link that has gone (by a device or task
// that still held it) does nothing, also once the next link has the same descriptor.
TEST_F(RATClientTest, SendForALinkThatHasGoneReachesNoLaterLinkOnItsDescriptor)
{
    Start();
    Link();
    const TConnectionHandle gone = client->GetFirstLink();
    ASSERT_TRUE(gone.IsValid());
    ASSERT_TRUE(peer->Wait("close"));
    ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
    // The socket base closes the descriptor after it has reported the end.
    ASSERT_TRUE(WaitFor([&] { return fcntl(gone.Socket, F_GETFD) == -1; }));
    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    ASSERT_TRUE(peer->Wait("wait_connections", 2));
    ASSERT_TRUE(peer->Wait("wait_gwy"));
    const TConnectionHandle current = client->GetFirstLink();
    ASSERT_EQ(current.Socket, gone.Socket) << "the new link has the old link's descriptor";
    ASSERT_NE(current, gone);

    Json::Value stale;
    stale["cmd"] = "stale";
    const XXML document("<dc><cmd>stale</cmd></dc>");
    const uint8_t data[] = {'s'};
    EXPECT_EQ(client->SendCommand(gone, 0, stale, RAT_JSON_COMMAND), 0u);
    EXPECT_EQ(client->SendCommand(gone, 5, document, RAT_XML_COMMAND), 0u);
    EXPECT_FALSE(client->SendData(gone, 3, 1, 5, data, 1));
    EXPECT_EQ(client->GetSession(gone), nullptr) << "a send for a link that has gone keeps a session for it";
    Json::Value fresh;
    fresh["cmd"] = "fresh";
    EXPECT_NE(client->SendCommand(current, 0, fresh, RAT_JSON_COMMAND), 0u);
    // One stream: a frame sent before the fresh one would have come before it.
    ASSERT_TRUE(peer->Wait("wait_frames", 1));
    const Json::Value frames = peer->Connection(1)["frames"];
    ASSERT_EQ(frames.size(), 1u) << frames.toStyledString();
    EXPECT_EQ(frames[0]["data"].asString(), "{\"cmd\":\"fresh\"}\n");
}

TEST_F(RATClientTest, RepeatedIdenticalConnectFailuresLogOneLine)
{
    Start();
    const uint16_t closed = ClosedPort();
    config.SetValue("Communicator", "Port", std::to_string(closed));
    client->ScheduleConnect();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
    EXPECT_EQ(tasks.Pending(), std::vector<std::string>{"_rbox_connect 15"});
    const std::string line = "4 256 rat: connecting server 127.0.0.1:" + std::to_string(closed) +
                             " failed, error: 10061, connection refused (retry interval 15 sec)";
    EXPECT_EQ(TCapturedLog::Get().Matching("failed, error"), std::vector<std::string>{line});
    EXPECT_EQ(client->GetFailure(), "connector 127.0.0.1:" + std::to_string(closed) + " unreachable: connection refused");

    EXPECT_TRUE(client->Connect("127.0.0.1", peer->Port).IsValid());
    EXPECT_EQ(client->GetLastConnectError(), 0);
    EXPECT_EQ(client->GetFailure(), "") << "a connect clears the reason";
    EXPECT_FALSE(client->Connect("127.0.0.1", closed).IsValid());
    EXPECT_EQ(TCapturedLog::Get().Matching("failed, error").size(), 2u) << "a failure after a success is logged";
}

TEST_F(RATClientTest, ZlibBombInJsonMessageIsRefusedWithBoundedMemory)
{
    Start();
    Link();
    const uint64_t before = PeakKiB();
    Json::Value bomb;
    bomb["cmd"] = "bomb";
    bomb["size"] = 1 << 30;
    ASSERT_TRUE(peer->Command(bomb)["ok"].asBool());
    ASSERT_TRUE(WaitFor([&] { return !TCapturedLog::Get().Matching("json message refused").empty(); },
                        kOversizedPatienceMs));
    const uint64_t grown = PeakKiB() - before;
    EXPECT_LT(grown, 512u * 1024u) << "peak grew by " << grown << " KiB";
    peer->Send(RAT_JSON_MESSAGE, 0, {}, TConnectorPeer::Hex("{\"after\":1}"), -1, true);
    EXPECT_TRUE(host.WaitCall("data {\"after\":1}")) << "the link goes on";
}

TEST_F(RATClientTest, RefusedHandshakeIsAnsweredAndClosed)
{
    Start({"--refuse"});
    client->ScheduleConnect();
    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    ASSERT_TRUE(peer->Wait("wait_gwy"));
    ASSERT_TRUE(peer->Wait("wait_closed"));
    const Json::Value answer = ParseJson(peer->Connection()["gwy"].asString());
    EXPECT_EQ(answer, ParseJson("{\"success\":false,\"err\":200,\"msg\":\"syntax error\"}"));
    for (const auto& call : host.Calls())
        EXPECT_EQ(call.rfind("connected", 0), std::string::npos) << call;
}

TEST_F(RATClientTest, FrameInTheSameReadAsTheHandshakeAnswerIsKept)
{
    Start({"--frame-after-answer"});
    Link();
    EXPECT_TRUE(host.WaitCall("alive 7 9"));
}

TEST_F(RATClientTest, BytesSplitOneByOneStillMakeFrames)
{
    Start({"--split"});
    TFakeDevice* device = RunningDevice();
    peer->Send(RAT_DEVICE_DATA, device->Sid, {{"hnd", "5"}, {"ref", "1"}, {"len", "2"}}, "1010");
    ASSERT_TRUE(device->WaitHook("data 5"));
    EXPECT_EQ(device->Hooks().back().substr(0, 12), std::string("data 5 \x10\x10 1 ", 12));
}

TEST_F(RATClientTest, MalformedBytesAreSkippedUntilTheNextFrame)
{
    Start();
    Link();
    Json::Value raw;
    raw["cmd"] = "raw";
    // junk, a frame cut by an SOH, a frame with a control byte in its body
    raw["hex"] = "ff0041" "011e07" "011e070702050304";
    ASSERT_TRUE(peer->Command(raw)["ok"].asBool());
    peer->Send(RAT_TRIGGER, 0, {{"ref", "6"}});
    EXPECT_TRUE(host.WaitCall("alive 7 6"));
}

TEST_F(RATClientTest, OversizedFrameIsDroppedAndTheLinkGoesOn)
{
    Start();
    Link();
    Json::Value oversized;
    oversized["cmd"] = "oversized";
    oversized["size"] = static_cast<Json::UInt>(RAT::TRATParser::kMaxFrameBytes + 4);
    ASSERT_TRUE(peer->Command(oversized, kOversizedPatienceMs)["ok"].asBool());
    peer->Send(RAT_TRIGGER, 0, {{"ref", "8"}});
    ASSERT_TRUE(host.WaitCall("alive 7 8", kOversizedPatienceMs));
    for (const auto& call : host.Calls())
        EXPECT_EQ(call.rfind("data ", 0), std::string::npos) << "the oversized message was not delivered";
}

// Device data over the frame limit is still answered: refused as for an unknown sid when no
// device has it, refused with err 300 when one has (its bytes were not kept); one line each.
TEST_F(RATClientTest, OversizedDeviceDataIsRefusedWithOneLogLine)
{
    Start();
    TFakeDevice* device = RunningDevice();
    const size_t before = static_cast<size_t>(peer->Connection()["frames"].size());
    for (const uint32_t sid : {999u, static_cast<uint32_t>(device->Sid.load())}) {
        Json::Value oversized;
        oversized["cmd"] = "oversized";
        oversized["kind"] = RAT_DEVICE_DATA;
        oversized["sid"] = sid;
        oversized["size"] = static_cast<Json::UInt>(RAT::TRATParser::kMaxFrameBytes + 4);
        Json::Value pairs(Json::arrayValue);
        for (const char* key : {"hnd", "ref", "len"}) {
            Json::Value pair(Json::arrayValue);
            pair.append(key);
            pair.append(key[0] == 'h' ? "3" : "9");
            pairs.append(pair);
        }
        oversized["pairs"] = pairs;
        ASSERT_TRUE(peer->Command(oversized, kOversizedPatienceMs)["ok"].asBool());
    }
    Json::Value wait;
    wait["cmd"] = "wait_frames";
    wait["count"] = static_cast<Json::UInt>(before + 2);
    wait["timeout"] = kOversizedPatienceMs / 1000;
    ASSERT_TRUE(peer->Command(wait, kOversizedPatienceMs + 10000)["ok"].asBool());
    const std::map<std::string, std::string> unknown{{"hnd", "3"}, {"ref", "9"}, {"len", "9"}, {"snd", "0"}, {"err", "301"}};
    std::map<std::string, std::string> known = unknown;
    known["err"] = "300";
    for (const auto& [index, sid, expected] :
         {std::tuple{before, 999u, unknown}, std::tuple{before + 1, static_cast<uint32_t>(device->Sid.load()), known}}) {
        const Json::Value refused = Frame(static_cast<int>(index));
        EXPECT_EQ(refused["kind"].asUInt(), RAT_DATA_REFUSED);
        EXPECT_EQ(refused["sid"].asUInt(), sid);
        EXPECT_EQ(Pairs(refused), expected);
    }
    const std::string limit = std::to_string(RAT::TRATParser::kMaxFrameBytes);
    const std::vector<std::string> lines = TCapturedLog::Get().Matching("over the limit");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("4 256 rat: receive device data packet for unknown sid: 999, frame of ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" bytes over the limit of " + limit + ", dropped"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("4 256 rat: receive packet: 50 sid: " + std::to_string(device->Sid.load()), 0), 0u)
        << lines[1];
    EXPECT_EQ(TCapturedLog::Get().Matching("unknown sid").size(), 1u);
    for (const auto& hook : device->Hooks())
        EXPECT_EQ(hook.rfind("data ", 0), std::string::npos) << "no data reached the device";
    // The link goes on.
    peer->Send(RAT_TRIGGER, 0, {{"ref", "8"}});
    EXPECT_TRUE(host.WaitCall("alive 7 8", kOversizedPatienceMs));
}

TEST_F(RATClientTest, DropAfterFramesLeadsToReconnect)
{
    Start({"--drop-after", "1"});
    TFakeDevice* device = AddDevice(7, 1);
    Link();
    ASSERT_TRUE(tasks.Run("_rbox_device_11005_" + std::to_string(device->Sid) + "_setup_"));
    ASSERT_TRUE(peer->Wait("wait_closed"));
    EXPECT_TRUE(tasks.WaitPending("_rbox_connect"));
    EXPECT_TRUE(WaitFor([&] { return device->State == TRATDeviceBase::STATE_WAITING; }));
}

// The client is destroyed while its worker is held in a hook past the forced stop.
TEST_F(RATClientTest, DestructionWaitsForAWorkerHeldInAHook)
{
    Start();
    Link();
    EndWhileHeld([&] { client.reset(); });
}

// The client is stopped while its worker is held in a hook past the forced stop: the sessions
// are cleared only after the hook.
TEST_F(RATClientTest, StopWaitsForAWorkerHeldInAHookBeforeItClearsTheSessions)
{
    Start();
    Link();
    EndWhileHeld([&] { client->Stop(); });
    EXPECT_EQ(client->IsConnected(), 0u);
}

// A stop closes the links without the worker's close hook: their end is told all the same,
// once each, for every way the client stops.
TEST_F(RATClientTest, AStopTellsTheEndOfEachLinkOnce)
{
    Start();
    const auto ends = [&] {
        const std::vector<std::string> calls = host.Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.rfind("disconnected ", 0) == 0; });
    };
    const std::function<void()> stops[] = {[&] { client->StopLink(); }, [&] { client->Stop(); }};
    for (size_t i = 0; i < std::size(stops); ++i) {
        SCOPED_TRACE(i);
        Link(static_cast<int>(i) + 1);
        const TConnectionHandle link = client->GetFirstLink();
        ASSERT_TRUE(link.IsValid());
        stops[i]();
        ASSERT_TRUE(peer->Wait("wait_closed", 0, static_cast<int>(i)));
        client->Stop();
        EXPECT_TRUE(host.WaitCall("disconnected " + std::to_string(link.Socket)));
        EXPECT_EQ(ends(), static_cast<long>(i) + 1);
    }
}

// A link whose handshake answer has come but is not read yet: it is held, not connected; a
// command for it sends nothing and makes no session, and the connect task opens no second
// link. Once the answer is read the link is connected and the command goes, the first frame
// the connector sees after the interface's handshake reply.
TEST_F(RATClientTest, CommandsGoOnlyOnALinkWhoseHandshakeIsComplete)
{
    Start();
    hold.closed = true;
    client->ScheduleConnect();
    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    ASSERT_TRUE(peer->Wait("wait_connections", 1));
    ASSERT_TRUE(WaitFor([&] { return hold.waiting.load(); }));
    std::vector<TConnectionHandle> links;
    client->GetConnections(links);
    ASSERT_EQ(links.size(), 1u);
    const TConnectionHandle link = links[0];

    EXPECT_EQ(client->IsConnected(), 0u);
    EXPECT_EQ(client->HoldsLink(), 1u);
    EXPECT_FALSE(client->GetFirstLink().IsValid());
    Json::Value early;
    early["cmd"] = "early";
    EXPECT_EQ(client->SendCommand(link, 0, early, RAT_JSON_COMMAND), 0u);
    EXPECT_EQ(client->GetSession(link), nullptr) << "a command made a frame session for a link in its handshake";
    client->ScheduleConnect();
    ASSERT_TRUE(tasks.Run("_rbox_connect"));
    EXPECT_EQ(peer->WaitOpenLinks(1), 1);

    hold.closed = false;
    ASSERT_TRUE(peer->Wait("wait_gwy"));
    ASSERT_TRUE(host.WaitCall("trigger 15002"));
    const Json::Value connection = peer->Connection();
    EXPECT_EQ(connection["gwy_head"].asString().rfind("HTTP/1.1 200", 0), 0u) << connection["gwy_head"];
    EXPECT_EQ(ParseJson(connection["gwy"].asString()), ParseJson("{\"gwy\":{\"success\":true,\"cid\":7,\"gid\":11005}}"));
    EXPECT_EQ(client->IsConnected(), 1u);
    EXPECT_EQ(client->GetFirstLink(), link);
    Json::Value later;
    later["cmd"] = "later";
    EXPECT_NE(client->SendCommand(link, 0, later, RAT_JSON_COMMAND), 0u);
    ASSERT_TRUE(peer->Wait("wait_frames", 1));
    const Json::Value frames = peer->Connection()["frames"];
    ASSERT_EQ(frames.size(), 1u) << frames.toStyledString();
    EXPECT_EQ(frames[0]["data"].asString(), "{\"cmd\":\"later\"}\n");
    EXPECT_EQ(peer->Connection()["errors"].asInt(), 0);
    for (const std::string& task : tasks.Pending())
        EXPECT_EQ(task.rfind("_rbox_handshake", 0), std::string::npos) << "no deadline left for a complete handshake";
}

// A connector that answers the handshake not at all or only half: past the connect bound
// ("Communicator"/"Timeout") the deadline task closes the link with one line, and the link is
// built again after the retry interval (the connector answers the next one).
TEST_F(RATClientTest, AHandshakeUnansweredPastItsBoundClosesTheLinkAndANewOneIsMade)
{
    for (const char* mode : {"silent", "half"}) {
        SCOPED_TRACE(mode);
        TCapturedLog::Get().Clear();
        config.SetValue("Communicator", "Timeout", "1");
        Start({"--handshake", mode, "--handshake-links", "1"});
        client->ScheduleConnect();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", 1));
        ASSERT_TRUE(tasks.WaitPending("_rbox_handshake"));
        EXPECT_EQ(client->IsConnected(), 0u);
        // Run when the scheduler would: a run before the deadline adds the task again.
        ASSERT_TRUE(WaitFor([&] {
            tasks.Run("_rbox_handshake");
            return client->HoldsLink() == 0;
        }));
        ASSERT_TRUE(peer->Wait("wait_closed", 0, 0));
        EXPECT_EQ(peer->Connection(0)["gwy"], Json::Value()) << "closed before any reply";
        const std::string line =
            "4 256 rat: connector 127.0.0.1:" + std::to_string(peer->Port) + " sent no handshake within 1 sec, link closed";
        EXPECT_EQ(TCapturedLog::Get().Matching("handshake"), std::vector<std::string>{line});
        ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
        EXPECT_EQ(tasks.Pending(), std::vector<std::string>{"_rbox_connect 15"});

        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", 2));
        ASSERT_TRUE(peer->Wait("wait_gwy", 0, 1));
        EXPECT_TRUE(WaitFor([&] { return client->IsConnected() == 1u; }));
        EXPECT_EQ(TCapturedLog::Get().Matching("handshake").size(), 1u);
        client.reset();
    }
}

// A handshake answer that cannot be read closes the link at once, with one line, and the
// link is built again after the retry interval.
TEST_F(RATClientTest, AnUnreadableHandshakeAnswerClosesTheLinkAndANewOneIsMade)
{
    const struct {
        const char* mode;
        const char* line;
    } cases[] = {
        {"garbage", "sent an unreadable handshake answer, link closed"},
        {"refuse", "sent a handshake answer without \"rbox\", refused, link closed"},
        {"endless", "sent a handshake answer over 65536 bytes, link closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TCapturedLog::Get().Clear();
        const size_t known = host.Calls().size();
        // The deadline is not what closes it.
        config.SetValue("Communicator", "Timeout", "30");
        Start({"--handshake", c.mode, "--handshake-links", "1"});
        client->ScheduleConnect();
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_closed", 0, 0));
        ASSERT_TRUE(tasks.WaitPending("_rbox_connect"));
        EXPECT_EQ(TCapturedLog::Get().Matching("handshake"),
                  std::vector<std::string>{"4 256 rat: connector 127.0.0.1:" + std::to_string(peer->Port) + " " + c.line});
        const std::vector<std::string> calls = host.Calls();
        for (size_t i = known; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].rfind("connected", 0), std::string::npos) << calls[i];

        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        ASSERT_TRUE(peer->Wait("wait_connections", 2));
        ASSERT_TRUE(peer->Wait("wait_gwy", 0, 1));
        EXPECT_TRUE(WaitFor([&] { return client->IsConnected() == 1u; }));
        client.reset();
    }
}
