// The one thread that pumps every handler.
#include "gwybase/src/project/communication/communication_fixture.h"
#include "project/communication/communicationthread.h"
#include "base/src/generic/thread/wait_for.h"

namespace comm_test {
namespace {

// The dispatcher's handler list.
class TFakeHandlerSource : public TCommunicationHandlerSource {
public:
    // Counts reads and returns a copy. The thread's snapshot then keeps each handler alive through
    // its shared_ptr even after Remove.
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads;
        return handlers_;
    }
    void EmergencyShutdown(const xstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        emergencies_.push_back(text);
    }
    void Add(std::shared_ptr<TCommunicationHandler> handler)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_.push_back(std::move(handler));
    }
    void Remove(const TCommunicationHandler* handler)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(handlers_, [&](const auto& held) { return held.get() == handler; });
    }
    std::vector<xstring> Emergencies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return emergencies_;
    }
    std::atomic<int> reads{0};

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<TCommunicationHandler>> handlers_;
    std::vector<xstring> emergencies_;
};

class TCommunicationThreadTest : public TCommunicationTest {
protected:
    // A server-type handler with the outgoing "raw packet" template that Send uses.
    std::shared_ptr<TTestHandler> MakeHandler(int32_t number)
    {
        auto handler = std::make_shared<TTestHandler>(host, number, TCommunicationHandler::TYPE_SERVER);
        handler->RegisterOutgoingTemplate(Template(TPacketTemplate::OUTGOING, {-2, 0}, "raw packet"));
        return handler;
    }
    static bool Send(TCommunicationHandler& handler, const std::string& text, int32_t timeout = 0)
    {
        // Targets automate {0, 0} on subdevice 3 with the text as the only parameter. The timeout
        // defaults to 0.
        return handler.SendPacket({0, 0}, "raw packet", {xstring(text)}, false, 3, timeout, false);
    }

    TFakeHandlerSource source;
};

TEST_F(TCommunicationThreadTest, WithoutHandlersTheThreadEndsAtOnce)
{
    // With an empty source, the thread finds no handler, stops on its own and sets its stopped
    // event.
    TCommunicationHandlerCommunicate thread(source);
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.GetStoppedEvent().Wait(kTestPatienceMs));
    EXPECT_EQ(thread.GetName(), "TCommunicationHandler");
}

TEST_F(TCommunicationThreadTest, RefreshTakesInANewHandlerWithoutRestart)
{
    const auto first = MakeHandler(1);
    source.Add(first);
    TCommunicationHandlerCommunicate thread(source);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Send(*first, "a"));
    ASSERT_TRUE(first->Device->WaitSends(1));

    const auto second = MakeHandler(2);
    source.Add(second);
    // Refresh makes the running thread re-read the source, so the second handler is pumped without
    // a restart.
    thread.Refresh();
    ASSERT_TRUE(Send(*second, "b"));
    ASSERT_TRUE(second->Device->WaitSends(1));
    EXPECT_FALSE(thread.GetStoppedEvent().IsSet());
    EXPECT_TRUE(thread.Stop(5000));
}

TEST_F(TCommunicationThreadTest, AFailingPassStartsTheEmergencyShutdown)
{
    const auto handler = std::make_shared<TTestHandler>(host, 1, TCommunicationHandler::TYPE_FILE);
    source.Add(handler);
    // Routing the received packet now throws. The thread must catch the exception and report it
    // through EmergencyShutdown, with the text checked below.
    host.FailRouting = true;
    TCommunicationHandlerCommunicate thread(source);
    ASSERT_TRUE(thread.Start());
    const std::string bytes = "x";
    handler->OnReceive(3, 1, reinterpret_cast<const uint8_t*>(bytes.data()));
    ASSERT_TRUE(WaitFor([&] { return !source.Emergencies().empty(); }));
    EXPECT_EQ(source.Emergencies()[0], "exception: comhandler routing failed");
}

TEST_F(TCommunicationThreadTest, AHandlerStuckOnAnInactiveDeviceNeitherSpinsNorStarvesTheOthers)
{
    const auto stuck = MakeHandler(1);
    const auto busy = MakeHandler(2);
    source.Add(stuck);
    source.Add(busy);
    // The stuck device is inactive before its packet is queued. Busy must still get all 50 sends,
    // while the stuck handler's device is checked fewer than 10 times.
    stuck->Device->Active = false;
    ASSERT_TRUE(Send(*stuck, "waits"));
    TCommunicationHandlerCommunicate thread(source);
    ASSERT_TRUE(thread.Start());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(Send(*busy, "go"));
    ASSERT_TRUE(busy->Device->WaitSends(50));
    EXPECT_LT(stuck->Device->activeChecks.load(), 10u) << "the waiting packet is not looked at every pass";

    stuck->Device->Active = true;
    // The running status wakes the waiting packet, and its send then goes out.
    stuck->OnDeviceStatus(TCommunicationHandler::STATUS_RUNNING);
    ASSERT_TRUE(stuck->Device->WaitSends(1));
}

TEST_F(TCommunicationThreadTest, AWaitingPacketStillExpiresOnTime)
{
    const auto handler = MakeHandler(1);
    TPacketAutomate& automate = host.AddAutomate(7, 1);
    source.Add(handler);
    handler->Device->Active = false;
    TCommunicationHandlerCommunicate thread(source);
    ASSERT_TRUE(thread.Start());
    // Timeout 2 under the scaled time, on a device that never becomes active. The expiry reaches
    // automate 7/1 as "failed 3 0", and nothing stays pending.
    ASSERT_TRUE(handler->SendPacket({7, 1}, "raw packet", {xstring("late")}, true, 3, 2, false));
    ASSERT_TRUE(automate.WaitEntry("failed 3 0"));
    EXPECT_EQ(handler->PendingCount(), 0u);
}

TEST_F(TCommunicationThreadTest, DroppingAHandlerWhileItIsPumpedNeverFreesItUnderTheThread)
{
    TCommunicationHandlerCommunicate thread(source);
    // Keeps at least one handler in the source, since a thread without handlers ends on its own.
    const auto keeper = MakeHandler(1); // keeps the thread alive between the rounds
    source.Add(keeper);
    ASSERT_TRUE(thread.Start());
    std::vector<std::weak_ptr<TTestHandler>> dropped;
    // Each round adds a handler with 5 queued packets, waits for its first send, then removes it
    // and refreshes. The numbers cycle through 2..31. The weak pointers then show that each
    // handler was freed once the thread let go of it.
    for (int round = 0; round < 1000; ++round) {
        auto handler = MakeHandler(2 + round % 30);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(Send(*handler, "p"));
        source.Add(handler);
        thread.Refresh();
        ASSERT_TRUE(handler->Device->WaitSends(1)) << round;
        source.Remove(handler.get());
        thread.Refresh();
        dropped.push_back(handler);
    }
    // Each one is freed once the thread has let go of it.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& weak : dropped)
            if (!weak.expired())
                return false;
        return true;
    }));
    EXPECT_TRUE(source.Emergencies().empty());
    EXPECT_TRUE(thread.Stop(5000));
}

} // namespace
} // namespace comm_test
