// PMS requests reach the client connection or wait for the server id; device
// packets reach the handler of their device; failed devices restart later.
#include <chrono>
#include <thread>

#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "gwybase/src/project/dispatcher/dispatcher_test_automates.h"
#include "base/src/generic/thread/wait_for.h"

namespace {

using TRoutingTest = TDispatcherStateTest;

// A task of that name waits or runs, in one look at the task list.
bool RoutingTaskQueued(TScheduler& scheduler, const std::string& name)
{
    scope_lock lock(scheduler);
    for (const auto& task : scheduler.GetTasks())
        if (task->Name == name && (task->State == TTask::PENDING || task->State == TTask::RUNNING))
            return true;
    return false;
}

// A connection that holds every request until the test lets it go.
class TSlowConnection : public TPmsConnection {
public:
    bool SendRequest(const XXML& /*request*/, TAutomate* /*automate*/, int32_t /*socket*/) override
    {
        Entered.Set();
        Release.Wait(10000);
        return true;
    }
    platform::TEvent Entered{true};
    platform::TEvent Release{true};
};

class TSlowLink : public TFakePmsLink {
public:
    TPmsConnection* FindClient(int32_t /*client*/) override { return &Slow; }
    TSlowConnection Slow;
};

TEST_F(TRoutingTest, AutomateWaitsForTheServerIdAndSendsOnceWoken)
{
    dispatcher->Makers[3] = [](TDispatcher& owner, int32_t number, int32_t automateClass) {
        return std::make_unique<TSenderAutomate>(owner, number, automateClass);
    };
    link.LoggedIn = false;
    TMessages& messages = *dispatcher->GetMessages();
    ASSERT_NE(messages.Append(13, 3, 1, 1, 0, "<Flags/>", "", 1, 0, 0), 0);
    messages.GetRunningEvent().Set();
    messages.GetChangedEvent().Set();
    ASSERT_TRUE(WaitFor([&] { return dispatcher->HasServerIdAutomates(); }));
    EXPECT_EQ(instance.Matching("^dispatcher: register automate: 3\\.1 for server id: 1 detection$").size(), 1u);
    std::vector<std::pair<int32_t, int32_t>> waiting;
    dispatcher->GetServerIdAutomates(waiting);
    EXPECT_EQ(waiting, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}}));
    EXPECT_TRUE(link.Pms.Requests().empty());

    link.LoggedIn = true;
    dispatcher->OnServerId(1);
    EXPECT_EQ(instance.Matching("^dispatcher: server id: 1 detected$").size(), 1u);
    EXPECT_EQ(instance.Matching("^dispatcher: notify automate: 3\\.1$").size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return link.Pms.Requests().size() == 1; }));
    EXPECT_NE(link.Pms.Requests()[0].find("<GetCheckInStatus>"), std::string::npos);
    EXPECT_FALSE(dispatcher->HasServerIdAutomates());
    // The order is finished once the request went out.
    ASSERT_TRUE(WaitFor([&] { return db.Value("SELECT COUNT(*) FROM 'Messages' WHERE TimeStamp NOT NULL;") == "0"; },
                        10000));
}

TEST_F(TRoutingTest, WaitersAreKeptOncePerClientAndForgotten)
{
    TStubAutomate automate(*dispatcher, 2, 1, {13}, board);
    link.LoggedIn = false;
    const XXML request("<GetGuestDetails/>");
    EXPECT_FALSE(dispatcher->SendPacket(3, &request, &automate));
    EXPECT_FALSE(dispatcher->SendPacket(3, &request, &automate));
    link.FunctionServer = true;
    EXPECT_FALSE(dispatcher->SendPacket(3, &request, &automate));
    std::vector<std::pair<int32_t, int32_t>> waiting;
    dispatcher->GetServerIdAutomates(waiting);
    // Once under client 3, once under the function server (-1).
    EXPECT_EQ(waiting.size(), 2u);
    EXPECT_EQ(instance.Matching("register automate: 2\\.1 for server id: -1 detection").size(), 1u);
    dispatcher->OnServerId(3);
    dispatcher->GetServerIdAutomates(waiting);
    EXPECT_EQ(waiting.size(), 1u);
    dispatcher->RemoveServerIdWaiter(&automate);
    EXPECT_FALSE(dispatcher->HasServerIdAutomates());
    // Without an automate nobody waits.
    EXPECT_FALSE(dispatcher->SendPacket(3, &request, nullptr));
    EXPECT_FALSE(dispatcher->HasServerIdAutomates());
    EXPECT_THROW(dispatcher->SendPacket(3, nullptr, nullptr), TMyException);
}

TEST_F(TRoutingTest, ServerIdStartsTheHandOutOnlyWhenItIsStopped)
{
    // The task is due within the second, which the scheduler takes as due now: it may have
    // run before the test looks.
    dispatcher->OnServerId(1);
    EXPECT_TRUE(scheduler.ExistTaskBefore("_start_messages", 2) || scheduler.IsTaskRunning("_start_messages") ||
                instance.StartedMessages.load() == 1);
    ASSERT_TRUE(WaitFor([&] { return instance.StartedMessages.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !RoutingTaskQueued(scheduler, "_start_messages"); }));

    // Looked at in the order a task goes through: waiting or running, then run.
    const auto scheduledAgain = [&] {
        return RoutingTaskQueued(scheduler, "_start_messages") || instance.StartedMessages.load() != 1;
    };
    dispatcher->GetMessages()->GetRunningEvent().Set();
    dispatcher->OnServerId(1);
    EXPECT_FALSE(scheduledAgain());
    dispatcher->GetMessages()->GetRunningEvent().Reset();

    scheduler.AddTask(std::make_unique<FunctionPointer::TFunctor>(), 5, "_gwy_deactivate", 0);
    dispatcher->OnServerId(1);
    EXPECT_FALSE(scheduledAgain());
}

TEST_F(TRoutingTest, BusyLinkWithClientLockingDelaysTheAction)
{
    dispatcher->Shutdown();
    db.Config->SetValue("Debug", "ClientLocking", "1");
    dispatcher->Init();
    TStubAutomate automate(*dispatcher, 2, 1, {13}, board);
    const XXML request("<GetGuestDetails/>");
    link.Busy = true;
    EXPECT_FALSE(dispatcher->SendPacket(1, &request, &automate));
    EXPECT_EQ(instance.Matching("detected busy halvik communication, delayed action").size(), 1u);
    EXPECT_EQ(link.DelayedActions, 1);
    EXPECT_TRUE(dispatcher->HasServerIdAutomates());
    link.Busy = false;
    EXPECT_TRUE(dispatcher->SendPacket(1, &request, &automate));
    EXPECT_EQ(link.Pms.Requests().size(), 1u);
}

TEST_F(TRoutingTest, ASlowConnectionDoesNotHoldTheRegistry)
{
    TSlowLink slow;
    instance.Link = &slow;
    const XXML request("<GetGuestDetails/>");
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = dispatcher->SendPacket(1, &request, nullptr); });
    const bool entered = slow.Slow.Entered.Wait(kTestPatienceMs);
    // Registry users go on while the request is on its way.
    std::atomic<bool> answered{false};
    std::thread other([&] {
        dispatcher->OnServerId(2);
        answered = true;
    });
    const bool prompt = WaitFor([&] { return answered.load(); });
    slow.Slow.Release.Set();
    other.join();
    sender.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(prompt);
    EXPECT_TRUE(sent);
}

TEST_F(TRoutingTest, DevicePacketsReachTheHandlerOfTheirDevice)
{
    const auto first = std::make_shared<THandlerLog>();
    const auto second = std::make_shared<THandlerLog>();
    const auto empty = std::make_shared<THandlerLog>();
    dispatcher->AddHandler(std::make_unique<TFakeHandler>(5, 4, first));
    dispatcher->AddHandler(std::make_unique<TFakeHandler>(7, 2, second));
    dispatcher->AddHandler(std::make_unique<TFakeHandler>(9, 0, empty));

    EXPECT_TRUE(dispatcher->SendDevicePacket(100, 1, "raw packet", nullptr, 0, false, 5, false));
    EXPECT_TRUE(dispatcher->SendDevicePacket(100, 1, "raw packet", nullptr, 7 | (3u << 16), false, 5, false));
    EXPECT_FALSE(dispatcher->SendDevicePacket(100, 1, "raw packet", nullptr, 9, false, 5, false));
    EXPECT_FALSE(dispatcher->SendDevicePacket(100, 1, "raw packet", nullptr, 8, false, 5, false));
    EXPECT_EQ(instance.LevelOf("dispatcher: the communication device: 8 does not exists"), 4);
    ASSERT_EQ(first->Sent.size(), 1u);
    EXPECT_EQ(first->Sent[0].Subdevice, 0xFFFE);
    EXPECT_EQ(first->Sent[0].Name, "raw packet");
    ASSERT_EQ(second->Sent.size(), 1u);
    EXPECT_EQ(second->Sent[0].Subdevice, 3);
    EXPECT_TRUE(empty->Sent.empty());

    EXPECT_EQ(dispatcher->FindHandler(0)->GetDeviceNumber(), 5);
    EXPECT_EQ(dispatcher->NextHandler(5)->GetDeviceNumber(), 7);
    EXPECT_EQ(dispatcher->NextHandler(9), nullptr);
    EXPECT_EQ(dispatcher->FindHandlerByType(2)->GetDeviceNumber(), 7);
    dispatcher->DropHandler(dispatcher->FindHandler(7), true);
    EXPECT_EQ(instance.LevelOf("drop handler: 7, because activate failed"), 3);
    EXPECT_EQ(second->Stopped, 0);
    EXPECT_EQ(second->Deactivated, 1);
    EXPECT_EQ(dispatcher->FindHandler(7), nullptr);

    dispatcher->Shutdown();
    EXPECT_EQ(first->Stopped, 1);
    EXPECT_EQ(first->Deactivated, 1);
    EXPECT_EQ(dispatcher->FindHandler(0), nullptr);
}

TEST_F(TRoutingTest, FailedDevicesRestartLaterAndLaterUpToALimit)
{
    // The delays unscaled; nothing waits for them.
    platform::SetTimeScale(1);
    dispatcher->AddHandler(std::make_unique<TFakeHandler>(5, 4, std::make_shared<THandlerLog>()));
    dispatcher->AddHandler(std::make_unique<TFakeHandler>(6, 1, std::make_shared<THandlerLog>()));
    for (int failure = 1; failure <= 12; ++failure) {
        dispatcher->RestartDevice(5, 0);
        const int64_t expected = 30 * std::min(failure, 11);
        ASSERT_TRUE(scheduler.ExistTaskBefore("_restart_dev_5", expected + 2)) << failure;
        ASSERT_FALSE(scheduler.ExistTaskBefore("_restart_dev_5", expected - 2)) << failure;
    }
    EXPECT_EQ(dispatcher->GetRestartCount(), 11);
    EXPECT_EQ(instance.CommandCount(11136), 12u);
    // A file device is not restarted.
    dispatcher->RestartDevice(6, 0);
    EXPECT_FALSE(scheduler.ExistTaskBefore("_restart_dev_6", 1000));
    // A device that came up clears the count and every pending restart.
    dispatcher->RestartDevice(6, 2);
    EXPECT_EQ(dispatcher->GetRestartCount(), 0);
    EXPECT_FALSE(scheduler.ExistTaskBefore("_restart_dev_5", 1000));
    // Scaled, a restart is due within the second, never at once. The scheduler may take a
    // task due within the second as due now: waiting, running or run.
    platform::SetTimeScale(0.01);
    const int32_t restarted = instance.RestartedDevices.load();
    dispatcher->RestartDevice(5, 0);
    EXPECT_TRUE(scheduler.ExistTaskBefore("_restart_dev_5", 2) || scheduler.IsTaskRunning("_restart_dev_5") ||
                instance.RestartedDevices.load() > restarted);
    EXPECT_FALSE(scheduler.ExistTaskBefore("_restart_dev_5", 0));
}

TEST_F(TRoutingTest, CommunicationThreadStartsWithHandlersAndIsRefreshed)
{
    dispatcher->StartCommunication();
    EXPECT_EQ(instance.Communication.Made, 0);
    dispatcher->AddHandler(std::make_unique<TFakeHandler>(5, 4, std::make_shared<THandlerLog>()));
    dispatcher->StartCommunication();
    EXPECT_EQ(instance.Communication.Made, 1);
    // Running: the thread rebuilds its wait list and the call waits until it took the request
    // (its whole bound, unscaled: starting the fake's thread may take long on a loaded machine).
    platform::SetTimeScale(1);
    dispatcher->StartCommunication();
    EXPECT_EQ(instance.Communication.Made, 1);
    EXPECT_EQ(instance.Communication.Refreshed, 1);
    // A thread that never takes the request is waited for a bounded time only.
    platform::SetTimeScale(0.01);
    instance.Communication.TakesRefresh = false;
    const auto start = std::chrono::steady_clock::now();
    dispatcher->StartCommunication();
    // Bounded by 5 s before the time scale: a loaded machine may take long, never ten times that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    EXPECT_EQ(instance.Matching("communication thread did not take the refresh request in time").size(), 1u);
    EXPECT_EQ(instance.LevelOf("dispatcher: communication thread did not take the refresh request in time"), 4);
    // Ended: a new one replaces it.
    instance.Communication.Running = false;
    dispatcher->StartCommunication();
    EXPECT_EQ(instance.Communication.Made, 2);
    dispatcher->Shutdown();
    EXPECT_EQ(instance.Communication.Stopped, 1);
}

} // namespace
