// A dispatcher that sends through the real PMS link to the fake PMS: answers reach the
// automate, and a server id the link detects wakes the automate that waits for it.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "gwybase/src/project/halvik/halvik_fixture.h"
#include "project/dispatcher/pms_link_adapter.h"

namespace {

// The instance's forwarding of the link's server-id reports to the dispatcher.
class TForwardingHalvikHost : public TRecordingHalvikHost {
public:
    // Records the id first, then hands it to the dispatcher. The pointer is atomic because the
    // link calls this from its own thread, while the fixture sets the pointer in SetUp and clears
    // it in TearDown.
    void OnServerId(int32_t client) override
    {
        TRecordingHalvikHost::OnServerId(client);
        if (TDispatcher* const target = Dispatcher.load())
            target->OnServerId(client);
    }
    std::atomic<TDispatcher*> Dispatcher{nullptr};
};

// Gives the dispatcher the adapter over the real link as its PMS link.
class TLinkedInstance : public TRecordingInstance {
public:
    TPmsLink* GetPmsLink() override { return Link; }
    TPmsLink* Link = nullptr;
};

class DispatcherPmsLinkTest : public TDispatcherTest {
protected:
    // The peer must run before its port goes into the ComServer settings. The dispatcher is built
    // only after linked.Link is set. The forwarding target is set before the link starts, so no
    // server-id report is lost.
    void SetUp() override
    {
        TDispatcherTest::SetUp();
        peer = std::make_unique<TPmsPeer>();
        ASSERT_TRUE(peer->Running());
        config->SetValue("System", "StationNumber", "11");
        config->SetValue("ComServer", "IP", "127.0.0.1");
        config->SetValue("ComServer", "Port", std::to_string(peer->Port()));
        halvikHost.Config = config.get();
        halvikHost.Scheduler = &scheduler;
        halvikHost.LogPath = folder.Path() + "/";
        link = std::make_unique<THalvikCommunication>(halvikHost);
        adapter = std::make_unique<TPmsLinkAdapter>(*link);
        linked.Config = config.get();
        linked.Master = &master;
        linked.Scheduler = &scheduler;
        linked.Link = adapter.get();
        dispatcher = std::make_unique<TTestDispatcher>(&linked, board);
        halvikHost.Dispatcher = dispatcher.get();
        dispatcher->Init();
        RunQueue();
        ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
    }
    void TearDown() override
    {
        // Forwarding stops first, so a late server-id report cannot reach the dispatcher the base
        // TearDown destroys. Only after that do the link and then the peer go.
        halvikHost.Dispatcher = nullptr;
        if (link)
            link->RemoveAutomate(7, 1);
        scheduler.RemoveTask("_gwy_*");
        TDispatcherTest::TearDown();
        link.reset();
        peer.reset();
    }

    // A registered automate whose order sends one request of the action through the
    // dispatcher to client 1; a wake-up sends again at once.
    TSendingAutomate& StartSender(const std::string& action)
    {
        auto automate = std::make_unique<TSendingAutomate>(*dispatcher, std::vector<int32_t>{3});
        TSendingAutomate& made = *automate;
        // A long answer timeout keeps the wait from expiring on a slow machine before the fake PMS
        // answers.
        made.AnswerTimeout = 600000;
        // The order's handler and every wake-up both send the same action.
        made.OnHandle = [this, action](TTestAutomate& a) { Send(static_cast<TSendingAutomate&>(a), action); };
        made.Resend = [this, action](TSendingAutomate& a) { Send(a, action); };
        // The note "answer <root name>", such as "answer PingResult", is the entry the tests wait
        // for. The answer also ends the order.
        made.OnAnswer = [](TTestAutomate& a) {
            ++static_cast<TSendingAutomate&>(a).Answered;
            a.Note("answer " + a.Response->GetRootName());
            a.ChangeToIdleState(TAutomate::REASON_DONE);
        };
        EXPECT_EQ(dispatcher->StartAutomate(std::move(automate), 0), &made);
        return made;
    }
    void Send(TSendingAutomate& automate, const std::string& action)
    {
        // The automate enters its waiting state before sending, so an answer that arrives at once
        // finds it already waiting.
        automate.ChangeState("wait answer", automate.AnswerTimeout);
        XXML request;
        request.AddTag(action, "GRXHotel", "1");
        // Sent counts only sends the dispatcher reports as done. A request parked until the server
        // id arrives leaves it at 0, as the second test checks.
        if (dispatcher->SendPacket(1, &request, &automate))
            ++automate.Sent;
    }

    TForwardingHalvikHost halvikHost;
    TLinkedInstance linked;
    std::unique_ptr<TPmsPeer> peer;
    std::unique_ptr<THalvikCommunication> link;
    std::unique_ptr<TPmsLinkAdapter> adapter;
};

TEST_F(DispatcherPmsLinkTest, RequestGoesThroughTheLinkAndItsAnswerReachesTheAutomate)
{
    link->Login();
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); })) << halvikHost.AllLines();
    TSendingAutomate& sender = StartSender("Ping");
    Order(7, 1, 3);

    ASSERT_TRUE(sender.WaitForEntry("answer PingResult")) << testing::PrintToString(sender.Journal());
    EXPECT_EQ(sender.Sent, 1);
    EXPECT_EQ(sender.Answered, 1);
    EXPECT_EQ(peer->Count("Ping"), 1);
    EXPECT_FALSE(dispatcher->HasServerIdAutomates());
}

TEST_F(DispatcherPmsLinkTest, ServerIdDetectedByTheLinkWakesTheWaitingAutomate)
{
    // Not logged in yet: the request waits for the server id of client 1.
    TSendingAutomate& sender = StartSender("Ping");
    Order(7, 1, 3);
    // Waits until the send has registered the automate as a server-id waiter.
    ASSERT_TRUE(WaitFor([&] { return dispatcher->HasServerIdAutomates(); }));
    EXPECT_EQ(sender.Sent, 0);
    EXPECT_EQ(peer->Count("Ping"), 0);

    // The log-in's answer reports the server id; the woken automate sends again.
    link->Login();
    ASSERT_TRUE(sender.WaitForEntry("answer PingResult")) << halvikHost.AllLines();
    EXPECT_GE(sender.Woken, 1);
    EXPECT_EQ(sender.Sent, 1);
    EXPECT_EQ(peer->Count("Ping"), 1);
    EXPECT_FALSE(dispatcher->HasServerIdAutomates());
    const std::vector<int32_t> ids = halvikHost.ServerIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1), ids.end());
}

// A connection found while logged in refuses to send once the link has stopped, and nothing
// reaches the peer. The station number 11 comes from the settings written in SetUp.
TEST_F(DispatcherPmsLinkTest, ConnectionOfAClientThatTheLinkDroppedRefusesTheSend)
{
    link->Login();
    ASSERT_TRUE(WaitFor([&] { return link->IsLoggedIn(1); })) << halvikHost.AllLines();
    TPmsConnection* const connection = adapter->FindClient(1);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(adapter->FindClient(5), nullptr) << "no client 5";
    EXPECT_EQ(adapter->GetStationNumber(), 11);
    link->Stop();
    XXML request;
    request.AddTag("Ping", "GRXHotel", "1");
    EXPECT_FALSE(connection->SendRequest(request, nullptr, -1));
    EXPECT_EQ(peer->Count("Ping"), 0);
}

} // namespace
