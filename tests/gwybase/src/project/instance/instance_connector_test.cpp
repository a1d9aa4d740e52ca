// The instance's connector client against the connector peer: readers beside its
// replacements, a replaced client held by a reader, the connector rows of its links, and
// its tasks held on the scheduler thread while their client or device goes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fakes.h"
#include "gwybase/src/project/instance/instance_fixture.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "generic/task/scheduler.h"
#include "project/admin/console/console_sources.h"
#include "project/gui/gui/gui_instance.h"
#include "project/instance/instance_host.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

constexpr uint32_t kRecreateClient = 1;
constexpr uint32_t kReconnectClient = 2;

// Holds the first connector task whose name starts with the prefix on the scheduler thread,
// after the scheduler took it and before its body, until let go; every other task passes.
class TTaskGate {
public:
    explicit TTaskGate(std::string prefix) : prefix_(std::move(prefix)) {}

    void Pass(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_ || name.rfind(prefix_, 0) != 0)
            return;
        held_ = true;
        heldName_ = name;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kTestPatienceMs), [&] { return held_; });
    }
    std::string HeldName()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heldName_;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::string prefix_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::string heldName_;
};

class InstanceConnectorTest : public RunningInstanceFixture {
protected:
    void TearDown() override
    {
        // A task still held would keep the scheduler from stopping.
        if (gate_)
            gate_->Release();
        RunningInstanceFixture::TearDown();
    }

    // A running instance of station 12 whose connector address is the peer's, without a
    // client yet.
    TTestInstance& Start(uint16_t port)
    {
        instance_ = std::make_unique<TTestInstance>();
        auto link = std::make_unique<TFakeLink>();
        link->SetStation("12");
        link_ = link.get();
        instance_->HalvikLink = std::move(link);
        instance_->Gui = std::make_unique<TRecordingGui>();
        EXPECT_TRUE(Launch()) << RunLog();
        instance_->GetConfigStore()->SetValue("Communicator", "IP", "127.0.0.1");
        SetPort(port);
        return *instance_;
    }
    // Start with a client.
    TTestInstance& StartLinked(uint16_t port)
    {
        Start(port);
        EXPECT_TRUE(instance_->UpdateCommunicator());
        return *instance_;
    }
    // The connector tasks of the clients made from now on pass the gate.
    void Gate(const std::string& prefix)
    {
        gate_ = std::make_shared<TTaskGate>(prefix);
        instance_->SetConnectorTaskHook([gate = gate_](const std::string& name) { gate->Pass(name); });
    }
    bool TaskRunning(const std::string& name) const { return instance_->GetScheduler()->IsTaskRunning(name); }
    void SetPort(uint16_t port) { instance_->GetConfigStore()->SetValue("Communicator", "Port", std::to_string(port)); }
    // The connector rows as "CID:Socket" in CID order; "" for none.
    std::string Rows() const
    {
        const std::string rows =
            Value("SELECT group_concat(CID || ':' || Socket) FROM (SELECT CID,Socket FROM 'Interface.Connector' "
                  "ORDER BY CID);");
        return rows == "(none)" ? std::string() : rows;
    }
    // The row the client's link should have: its connector id and descriptor number.
    std::string LinkRow(uint32_t cid) const
    {
        const auto client = instance_->GetConnectorClient();
        const TConnectionHandle link = client ? client->GetFirstLink() : TConnectionHandle{};
        return link.IsValid() ? std::to_string(cid) + ":" + std::to_string(link.Socket) : std::string("no link");
    }
    bool WaitRows(uint32_t cid) const
    {
        return WaitFor([&] { return Rows() == LinkRow(cid); }, 30000);
    }

    TFakeLink* link_ = nullptr;
    std::shared_ptr<TTaskGate> gate_;
};

// Readers take and use the client, directly and through the console's view, while another
// thread replaces and reconnects it: none holds a client that is being made or retired.
TEST_F(InstanceConnectorTest, ReadersUseTheClientBesideItsReplacements)
{
    rat_test::TConnectorPeer peer;
    TTestInstance& instance = StartLinked(peer.Port);
    ASSERT_TRUE(peer.Wait("wait_gwy")) << RunLog();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> uses{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!done) {
                if (const auto client = instance.GetConnectorClient()) {
                    client->IsConnected();
                    client->GetFailure();
                    client->SendTrigger(0, 7);
                    EXPECT_EQ(peer.Port, client->GetPort());
                    ++uses;
                }
                if (TConsoleConnector* const view = instance.Host->GetConnector()) {
                    std::vector<TRemoteDeviceInfo> devices;
                    view->GetRemoteDevices(devices);
                    view->GetAddress();
                }
                instance.GetStateReasons();
            }
        });
    // Each replacement waits until a reader has used the client it left.
    bool used = true;
    for (int round = 0; round < 20 && used; ++round) {
        const uint64_t before = uses;
        used = WaitFor([&] { return uses > before; }, 30000);
        instance.ConnectorRequests = round % 2 == 0 ? kRecreateClient : kReconnectClient;
        EXPECT_TRUE(instance.UpdateCommunicator());
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(used);
    // The last client links again.
    ASSERT_TRUE(WaitFor([&] { return instance.GetConnectorClient()->IsConnected() == 1; }, 30000)) << RunLog();
}

// A client replaced while a reader holds it is stopped at once and lives until that reader
// lets go, also after the deactivation let the replaced clients go.
TEST_F(InstanceConnectorTest, AReplacedClientLivesUntilItsLastReaderLetsGo)
{
    rat_test::TConnectorPeer peer;
    TTestInstance& instance = StartLinked(peer.Port);
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active) << RunLog();
    auto held = instance.GetConnectorClient();
    ASSERT_TRUE(held);
    ASSERT_TRUE(WaitFor([&] { return held->IsConnected() == 1; }, 30000)) << RunLog();

    instance.ConnectorRequests = kRecreateClient;
    ASSERT_TRUE(instance.UpdateCommunicator());
    ASSERT_NE(held, instance.GetConnectorClient());
    EXPECT_TRUE(peer.Wait("wait_closed", 0, 0)) << RunLog();
    EXPECT_EQ(0u, held->IsConnected());

    instance.DeactivateInterface(false);
    ASSERT_FALSE(instance.Active);
    EXPECT_EQ(0u, held->IsConnected());
    EXPECT_EQ(peer.Port, held->GetPort());
    EXPECT_EQ("", held->GetFailure());
    held = nullptr;
}

// Each way a link ends takes its row, and the next link, often on the same descriptor
// number, gets its own: a reconnect, a new client, the connector's close.
TEST_F(InstanceConnectorTest, AConnectorRowGoesWithItsLinkAndTheNextLinkHasItsOwn)
{
    rat_test::TConnectorPeer first({"--cid", "7"});
    rat_test::TConnectorPeer second({"--cid", "8"});
    rat_test::TConnectorPeer third({"--cid", "9"});
    TTestInstance& instance = StartLinked(first.Port);
    ASSERT_TRUE(first.Wait("wait_gwy")) << RunLog();
    ASSERT_TRUE(WaitRows(7)) << Rows() << RunLog();

    const struct {
        const char* way;
        uint32_t request;
        rat_test::TConnectorPeer& next;
        uint32_t cid;
    } steps[] = {{"reconnect", kReconnectClient, second, 8}, {"new client", kRecreateClient, third, 9}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.way);
        const std::string before = Rows();
        SetPort(step.next.Port);
        instance.ConnectorRequests = step.request;
        ASSERT_TRUE(instance.UpdateCommunicator());
        ASSERT_TRUE(step.next.Wait("wait_gwy")) << RunLog();
        EXPECT_TRUE(WaitRows(step.cid)) << "before: " << before << ", now: " << Rows() << RunLog();
    }

    ASSERT_TRUE(third.Wait("stop_listening"));
    ASSERT_TRUE(third.Wait("close"));
    EXPECT_TRUE(WaitFor([&] { return Rows().empty(); }, 30000)) << Rows() << RunLog();
}

// A connect task the scheduler took before its client was replaced and the interface
// deactivated runs after both: its client has gone, and the task leaves it alone.
struct TReplacement {
    const char* way;
    std::function<void(TTestInstance&, TFakeLink&)> replace;
};

class HeldConnectTaskTest : public InstanceConnectorTest, public testing::WithParamInterface<TReplacement> {};

TEST_P(HeldConnectTaskTest, LeavesItsGoneClientAlone)
{
    rat_test::TConnectorPeer peer;
    TTestInstance& instance = Start(peer.Port);
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active) << RunLog();
    Gate("_rbox_connect");
    ASSERT_TRUE(instance.UpdateCommunicator());
    ASSERT_TRUE(gate_->WaitHeld()) << RunLog();
    const std::weak_ptr<TRATClient> first = instance.GetConnectorClient();

    GetParam().replace(instance, *link_);
    ASSERT_TRUE(instance.UpdateCommunicator());
    instance.DeactivateInterface(false);
    ASSERT_FALSE(instance.Active);
    EXPECT_TRUE(first.expired());

    gate_->Release();
    EXPECT_TRUE(WaitFor([&] { return !TaskRunning("_rbox_connect"); })) << RunLog();
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, HeldConnectTaskTest,
    testing::Values(
        TReplacement{"Recreate", [](TTestInstance& instance, TFakeLink&) { instance.ConnectorRequests = kRecreateClient; }},
        TReplacement{"NewStation", [](TTestInstance&, TFakeLink& link) { link.SetStation("13"); }}),
    [](const testing::TestParamInfo<TReplacement>& info) { return std::string(info.param.way); });

// A device removed while its set-up task is held: the task finds no device by its sid and
// sends no set-up.
TEST_F(InstanceConnectorTest, ASetupTaskHeldWhileItsDeviceGoesSendsNothing)
{
    rat_test::TConnectorPeer peer;
    Start(peer.Port);
    Gate("_rbox_device_");
    ASSERT_TRUE(instance_->UpdateCommunicator());
    ASSERT_TRUE(peer.Wait("wait_gwy")) << RunLog();
    const std::shared_ptr<TRATClient> client = instance_->GetConnectorClient();
    ASSERT_TRUE(client);

    auto device = std::make_unique<rat_test::TFakeDevice>(client.get(), "till", 7);
    device->State = TRATDeviceBase::STATE_WAITING;
    client->RegisterDevice(device.get());
    ASSERT_TRUE(gate_->WaitHeld()) << RunLog();
    client->RemoveDevice(device.get());
    device.reset();

    gate_->Release();
    EXPECT_TRUE(WaitFor([&] { return !TaskRunning(gate_->HeldName()); })) << RunLog();
    for (const Json::Value& frame : peer.Connection()["frames"])
        EXPECT_NE(70, frame["kind"].asInt());
}

} // namespace
