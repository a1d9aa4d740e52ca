// The instance's connector client against the connector peer: readers beside its
// replacements, a replaced client held by a reader, and the connector rows of its links.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fakes.h"
#include "gwybase/src/project/instance/instance_fixture.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "project/admin/console/console_sources.h"
#include "project/gui/gui/gui_instance.h"
#include "project/instance/instance_host.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

constexpr uint32_t kRecreateClient = 1;
constexpr uint32_t kReconnectClient = 2;

class InstanceConnectorTest : public RunningInstanceFixture {
protected:
    // A running instance of station 12 whose connector address is the peer's.
    TTestInstance& StartLinked(uint16_t port)
    {
        instance_ = std::make_unique<TTestInstance>();
        auto link = std::make_unique<TFakeLink>();
        link->SetStation("12");
        instance_->HalvikLink = std::move(link);
        instance_->Gui = std::make_unique<TRecordingGui>();
        EXPECT_TRUE(Launch()) << RunLog();
        instance_->GetConfigStore()->SetValue("Communicator", "IP", "127.0.0.1");
        SetPort(port);
        EXPECT_TRUE(instance_->UpdateCommunicator());
        return *instance_;
    }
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

} // namespace
