// The dispatcher as the host of communication handlers: a packet delivered to an automate
// that holds its own lock while it sends through the dispatcher.
#include <thread>

#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "project/automate/packet_data.h"
#include "project/dispatcher/communication_host_adapter.h"
#include "base/src/generic/thread/wait_for.h"

namespace {

class CommunicationHostAdapterTest : public TDispatcherTest {};

TEST_F(CommunicationHostAdapterTest, DeliveryWaitingForABusyAutomateLeavesTheRegistryFree)
{
    Running();
    TCommunicationHostAdapter host(*dispatcher, {});
    platform::TEvent inHook;
    platform::TEvent release;
    auto made = std::make_unique<TTestAutomate>(*dispatcher, std::vector<int32_t>{3});
    TTestAutomate& automate = *made;
    // Under its own lock, as every handler of an automate runs: waits, then needs the
    // dispatcher's registry (as a send through the dispatcher does).
    automate.OnHandle = [&](TTestAutomate& a) {
        inHook.Set();
        release.Wait(kTestPatienceMs);
        const bool free = WaitFor([&] { return !dispatcher->IsBusy(true); });
        a.Note(free ? "registry free" : "registry held");
        a.ChangeToIdleState(TAutomate::REASON_DONE);
    };
    ASSERT_EQ(dispatcher->StartAutomate(std::move(made), 0), &automate);
    Order(7, 1, 3);
    ASSERT_TRUE(inHook.Wait(kTestPatienceMs));

    std::atomic<bool> entered{false};
    std::atomic<bool> known{false};
    std::thread delivery([&] {
        known = host.WithAutomate({7, 1}, [&](TAutomate& target) {
            entered = true;
            target.AddPacket("raw packet", std::make_unique<TParameters>(std::vector<xstring>{xstring("x")}), 4);
        });
    });
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    release.Set();
    delivery.join();
    EXPECT_TRUE(known);
    EXPECT_TRUE(automate.WaitForEntry("registry free")) << testing::PrintToString(automate.Journal());
    EXPECT_TRUE(automate.WaitForEntry("packets"));
    EXPECT_FALSE(host.WithAutomate({8, 1}, [](TAutomate&) { FAIL() << "no automate 8.1"; }));
}

TEST_F(CommunicationHostAdapterTest, RemovedAutomateIsFreedOnlyAfterTheDeliveryReturned)
{
    Running();
    TCommunicationHostAdapter host(*dispatcher, {});
    auto made = std::make_unique<TTestAutomate>(*dispatcher, std::vector<int32_t>{3});
    TTestAutomate* const automate = made.get();
    ASSERT_EQ(dispatcher->StartAutomate(std::move(made), 0), automate);

    platform::TEvent inBody;
    platform::TEvent leave;
    std::thread delivery([&] {
        host.WithAutomate({7, 1}, [&](TAutomate& target) {
            inBody.Set();
            leave.Wait(10000);
            // Still alive: ASan reports a use after free otherwise.
            EXPECT_EQ(target.GetAutomateNumber(), 7);
        });
    });
    ASSERT_TRUE(inBody.Wait(kTestPatienceMs));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        dispatcher->RemoveAutomate(automate);
        removed = true;
    });
    EXPECT_FALSE(WaitFor([&] { return removed.load(); }, 200)) << "the delivery still runs";
    EXPECT_EQ(dispatcher->GetAutomate(7, 1), nullptr) << "out of the registry at once";
    leave.Set();
    delivery.join();
    remover.join();
    EXPECT_TRUE(removed);
}

} // namespace
