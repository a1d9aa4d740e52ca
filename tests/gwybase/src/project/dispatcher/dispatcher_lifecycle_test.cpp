// Init and Shutdown of the dispatcher, the registry's rules and this build's
// dispatcher.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "project/automate/inhouse_automate.h"
#include "project/dispatcher/device_handler.h"
#include "project/dispatcher/messages_dispatcher.h"
#include "project/project_dispatcher.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/src/generic/thread/registry_holder.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"

namespace {

TEST_F(TDispatcherTest, WithoutInstanceConstructionThrows)
{
    EXPECT_THROW(TTestDispatcher(nullptr, board), TMyException);
}

TEST_F(TDispatcherTest, InitTwiceChangesNothingAndShutdownOfANewDispatcherDoesNothing)
{
    Dispatcher().Shutdown();
    EXPECT_FALSE(dispatcher->IsInitialised());
    EXPECT_EQ(dispatcher->GetAutomateCount(), -1);
    ASSERT_TRUE(dispatcher->Init());
    TMessages* const messages = dispatcher->GetMessages();
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(dispatcher->Init());
    EXPECT_EQ(dispatcher->GetMessages(), messages);
    EXPECT_EQ(instance.Lanes().size(), 1u);
}

TEST_F(TDispatcherTest, InitWithoutConfigurationThrowsAndStaysDown)
{
    instance.Config = nullptr;
    EXPECT_THROW(Dispatcher().Init(), TMyException);
    EXPECT_FALSE(dispatcher->IsInitialised());
    EXPECT_EQ(dispatcher->GetMessages(), nullptr);
    instance.Config = config.get();
    EXPECT_TRUE(dispatcher->Init());
}

TEST_F(TDispatcherTest, ShutdownStopsAutomatesFromTheHighestNumberAndClassDown)
{
    Dispatcher().Init();
    for (const auto& [number, automateClass] :
         std::vector<std::pair<int32_t, int32_t>>{{3, 1}, {33, 2}, {34, 1}, {33, 1}, {3, 2}})
        ASSERT_NE(dispatcher->LoadAutomate(number, automateClass, 22), nullptr);
    dispatcher->Shutdown();
    EXPECT_EQ(instance.Matching("^shutdown automate:"),
              (std::vector<std::string>{"shutdown automate:  34.1 (idle)", "shutdown automate:  33.2 (idle)",
                                        "shutdown automate:  33.1 (idle)", "shutdown automate:   3.2 (idle)",
                                        "shutdown automate:   3.1 (idle)"}));
    EXPECT_EQ(board.Running.load(), 0);
    EXPECT_EQ(dispatcher->GetMessages(), nullptr);
}

TEST_F(TDispatcherTest, ABusyAutomateIsStoppedAtShutdownAndItsOrderKept)
{
    board.Hold = true;
    Running();
    const int32_t ref = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
    dispatcher->Shutdown();
    EXPECT_EQ(instance.Matching("^shutdown automate:   3\\.1 \\(busy\\)$").size(), 1u);
    EXPECT_EQ(board.Running.load(), 0);
    EXPECT_EQ(OpenOrders(), 1);
    board.Hold = false;
    Running();
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
}

// Each cycle queues orders and shuts down while they flow; the next Init takes
// up what was left. At the end every order ran and no thread is left over.
TEST_F(TDispatcherTest, InitAndShutdownCyclesLeaveNoThreadsAndLoseNoOrder)
{
    Dispatcher();
    const size_t threads = ThreadCount();
    std::set<int32_t> refs;
    for (int cycle = 0; cycle < 10; ++cycle) {
        Running();
        for (int i = 0; i < 5; ++i) {
            refs.insert(Order(3));
            refs.insert(Order(33, 1, 22, i));
        }
        ASSERT_TRUE(WaitFor([&] { return board.Count() > 0; }));
        dispatcher->Shutdown();
        ASSERT_EQ(board.Running.load(), 0);
        // A stopped thread may still be returning from its body.
        ASSERT_TRUE(WaitFor([&] { return ThreadCount() == threads; })) << "cycle " << cycle << ": " << ThreadCount();
    }
    refs.erase(0);
    ASSERT_EQ(refs.size(), 100u);
    Running();
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
    dispatcher->Shutdown();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; })) << ThreadCount();
    const std::set<int32_t> handled = board.Refs();
    for (const int32_t ref : refs)
        EXPECT_EQ(handled.count(ref), 1u) << ref;
}

// Once armed, a round that took an automate for an order is held until every stub automate
// is gone, so a round that ran beside the shutdown would go on with a freed one.
class THeldRoundDispatcher : public TTestDispatcher {
public:
    THeldRoundDispatcher(TDispatcherInstance* instance, TStubBoard& board) : TTestDispatcher(instance, board), board_(board)
    {
    }
    // Automate threads call its LoadAutomate: they stop before it goes.
    ~THeldRoundDispatcher() override { StopAutomates(); }

    TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId) override
    {
        TAutomate* const automate = TTestDispatcher::LoadAutomate(number, automateClass, messageId);
        if (HoldRounds) {
            ++HeldRounds;
            WaitFor([this] { return board_.Running == 0; }, 10000);
        }
        return automate;
    }

    std::atomic<bool> HoldRounds{false};
    std::atomic<int32_t> HeldRounds{0};

private:
    TStubBoard& board_;
};

// A device whose stop runs a step of the test: the shutdown stops the devices before the
// automates go.
class TStopStepHandler : public TDeviceHandler {
public:
    explicit TStopStepHandler(std::function<void()> step) : step_(std::move(step)) {}
    int32_t GetDeviceNumber() const override { return 1; }
    int32_t GetDeviceType() const override { return 0; }
    bool SendPacket(int32_t /*automate*/, int32_t /*automateClass*/, const xstring& /*name*/,
                    const TParameters* /*parameters*/, bool /*confirm*/, uint16_t /*subdevice*/,
                    uint32_t /*timeoutSeconds*/, bool /*registerPacket*/) override
    {
        return false;
    }
    void StopDevice() override { step_(); }
    bool IsDeviceRunning() override { return false; }
    void Deactivate() override {}

private:
    const std::function<void()> step_;
};

// The queue is resumed while the dispatcher shuts down (an operator's resume, or a check that
// ends as its automate is told to stop) with an order waiting for an idle automate. The round
// this wakes hands the order to nobody: the shutdown frees that automate. The order stays and
// runs once after the next Init.
TEST_F(TDispatcherTest, AQueueResumedDuringShutdownHandsNoOrderToTheAutomatesItFrees)
{
    auto made = std::make_unique<THeldRoundDispatcher>(&instance, board);
    THeldRoundDispatcher& held = *made;
    dispatcher = std::move(made);
    Running();
    const int32_t first = Order(3);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(first) == 1; }));
    TAutomate* const automate = dispatcher->GetAutomate(3, 1);
    ASSERT_NE(automate, nullptr);
    ASSERT_TRUE(WaitFor([&] { return automate->IsIdle(false); }));
    TMessages* const messages = dispatcher->GetMessages();
    messages->PauseHandOut();
    const int32_t waiting = Order(3);
    const auto* const queueThread = dynamic_cast<const TMessagesDispatcher*>(messages->GetThread());
    ASSERT_NE(queueThread, nullptr);
    bool roundRan = false;
    dispatcher->AddHandler(std::make_unique<TStopStepHandler>([&] {
        held.HoldRounds = true;
        const uint64_t before = queueThread->GetRounds();
        messages->GetRunningEvent().Set();
        messages->GetChangedEvent().Set();
        // The round it wakes ends, or is held with the automate in hand.
        roundRan = WaitFor([&] { return queueThread->GetRounds() > before || held.HeldRounds > 0; });
    }));
    dispatcher->Shutdown();
    EXPECT_TRUE(roundRan);
    EXPECT_EQ(held.HeldRounds.load(), 0) << "a round took an automate during the shutdown";
    EXPECT_EQ(board.Running.load(), 0);
    EXPECT_EQ(board.Refs().count(waiting), 0u);
    EXPECT_EQ(OpenOrders(), 1);
    held.HoldRounds = false;
    Running();
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
    EXPECT_EQ(board.Order(), (std::vector<int32_t>{first, waiting}));
}

class TNoKindsAutomate : public TAutomate {
public:
    TNoKindsAutomate(TAutomateHost& host, int32_t number) : TAutomate(host, number, 1) {}
    ~TNoKindsAutomate() override { Stop(platform::INFINITE); }

protected:
    void Init() override {}
    void HandleBufferedMessage() override {}
};

// An automate started apart from LoadAutomate whose Init outlasts the start wait is found
// by the look-ups once it is ready: packets reach it (WithAutomate), and so do callers.
TEST_F(TDispatcherTest, AnAutomateStartedApartIsFoundOnceItsInitRan)
{
    struct Case {
        const char* lookup;
        int32_t number;
        std::function<bool(TDispatcher&, int32_t)> found;
    };
    const Case cases[] = {
        {"WithAutomate", 3,
         [](TDispatcher& owner, int32_t number) { return owner.WithAutomate(number, 1, [](TAutomate&) {}); }},
        {"GetAutomate", 33, [](TDispatcher& owner, int32_t number) { return owner.GetAutomate(number, 1) != nullptr; }},
    };
    Dispatcher().Init();
    int32_t registered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookup);
        board.InitGate.Reset();
        const std::vector<int32_t> kinds = dispatcher->Stubs.at(c.number);
        EXPECT_EQ(dispatcher->StartAutomate(std::make_unique<TStubAutomate>(*dispatcher, c.number, 1, kinds, board), 0),
                  nullptr);
        EXPECT_FALSE(c.found(*dispatcher, c.number)) << "still in its Init";
        board.InitGate.Set();
        ASSERT_TRUE(WaitFor([&] { return c.found(*dispatcher, c.number); }));
        EXPECT_EQ(dispatcher->GetAutomateCount(), ++registered);
        EXPECT_EQ(board.Running.load(), registered);
    }
}

// A thread whose start was given up (the registry was held past the start wait) is
// started again after a back-off: the automate is not dropped.
TEST_F(TDispatcherTest, AnAutomateWhoseThreadCouldNotStartIsStartedAgain)
{
    // The dispatcher thread starts it again.
    Running();
    TRegistryHolder holder;
    ASSERT_TRUE(holder.Create(0x10000));
    ASSERT_TRUE(holder.Reporting.Wait(30000));
    // Given back once the first start has waited its 500 ms: that start is cancelled.
    const uint64_t releaseAt = platform::GetTickCount64() + 1500;
    std::thread releaser([&] {
        WaitFor([&] { return platform::GetTickCount64() >= releaseAt; }, 30000);
        holder.Release.Set();
    });
    TAutomate* const started =
        dispatcher->StartAutomate(std::make_unique<TStubAutomate>(*dispatcher, 3, 1, std::vector<int32_t>{13}, board), 0);
    releaser.join();
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetAutomate(3, 1) != nullptr; }));
    // Null when the first start was given up; the object started later is the same one.
    if (started) {
        EXPECT_EQ(dispatcher->GetAutomate(3, 1), started);
    }
    EXPECT_EQ(board.Running.load(), 1);
    EXPECT_EQ(instance.Matching("create thread failed").size(), instance.Matching("start again in").size());
    ASSERT_TRUE(holder.GetStoppedEvent().Wait(30000));
}

TEST_F(TDispatcherTest, RegistrationRefusesAutomatesWithoutKindsAndDuplicates)
{
    Dispatcher().Init();
    testing::internal::CaptureStderr();
    EXPECT_THROW(dispatcher->StartAutomate(std::make_unique<TNoKindsAutomate>(*dispatcher, 7), 0), TMyException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "debug lines go to the log";
    const std::string refusal = "dispatcher register automate without messagetype (automate: 7.1)";
    EXPECT_EQ(instance.Matching(R"(^dispatcher register automate without messagetype \(automate: 7\.1\)$)").size(), 1u);
    EXPECT_EQ(instance.LevelOf(refusal), 7);
    EXPECT_NE(dispatcher->StartAutomate(std::make_unique<TNoKindsAutomate>(*dispatcher, 80), 0), nullptr);
    EXPECT_THROW(dispatcher->StartAutomate(std::make_unique<TNoKindsAutomate>(*dispatcher, 80), 0), TMyException);
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
    std::unique_ptr<TAutomate> none;
    EXPECT_FALSE(dispatcher->RegisterAutomate(none));
}

TEST_F(TDispatcherTest, RegistryQueries)
{
    Dispatcher().Init();
    TAutomate* const posting = dispatcher->LoadAutomate(33, 1, 22);
    TAutomate* const status = dispatcher->LoadAutomate(3, 1, 13);
    ASSERT_TRUE(posting && status);
    std::vector<TAutomate*> list;
    EXPECT_TRUE(dispatcher->GetAutomatesOf(list, 23));
    EXPECT_EQ(list, std::vector<TAutomate*>{posting});
    EXPECT_FALSE(dispatcher->GetAutomatesOf(list, 5));
    using TKeys = std::vector<std::pair<int32_t, int32_t>>;
    TKeys keys = dispatcher->GetAutomateKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (TKeys{{3, 1}, {33, 1}}));
    EXPECT_TRUE(dispatcher->GetIdleAutomates(list));
    EXPECT_EQ(list.size(), 2u);
    TAutomate* idle = nullptr;
    EXPECT_EQ(dispatcher->GetIdleInstance(33, idle), 1);
    EXPECT_EQ(idle, posting);
    EXPECT_NE(dispatcher->FindAutomateByState("idle state"), nullptr);
    EXPECT_EQ(dispatcher->FindAutomateByState("posting"), nullptr);
    EXPECT_EQ(dispatcher->FindAutomateByState(""), nullptr);
    EXPECT_FALSE(dispatcher->HasLockedAutomate());
    dispatcher->RemoveAutomates(22);
    EXPECT_EQ(dispatcher->GetAutomateCount(), 1);
    EXPECT_EQ(dispatcher->GetAutomate(3, 1), status);
    // Requests it left at the PMS link go with it: an answer must not reach a freed automate.
    EXPECT_EQ(instance.RemovedRequests(), (TKeys{{33, 1}}));
}

// An automate that holds its lock while it works never blocks the registry's status reads.
TEST_F(TDispatcherTest, StatusReadsDoNotWaitForABusyAutomate)
{
    board.HandleGate.Reset();
    Running();
    Order(3);
    ASSERT_TRUE(board.Handling.Wait(kTestPatienceMs));
    TAutomate* const automate = dispatcher->GetAutomate(3, 1);
    ASSERT_NE(automate, nullptr);
    EXPECT_TRUE(dispatcher->HasLockedAutomate());
    std::vector<TAutomate*> idle;
    EXPECT_FALSE(dispatcher->GetIdleAutomates(idle));
    TAutomate* free = nullptr;
    EXPECT_EQ(dispatcher->GetIdleInstance(3, free), 1);
    EXPECT_EQ(free, nullptr);
    EXPECT_EQ(dispatcher->FindAutomateByState("idle state"), automate);
    dispatcher->WakeAutomates("idle state");
    EXPECT_FALSE(dispatcher->IsBusy(true));
    board.HandleGate.Set();
    // The row goes while the automate still holds its lock: wait for it to leave.
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0 && !dispatcher->HasLockedAutomate(); }));
}

TEST_F(TDispatcherTest, APendingIdleShutdownGoesWithTheDispatcher)
{
    Dispatcher().Init();
    dispatcher->GetHoldEvent().Set();
    dispatcher->ShutdownIdleAutomates();
    dispatcher.reset();
    scope_lock lock(scheduler);
    for (const auto& task : scheduler.GetTasks())
        EXPECT_NE(task->Name, TDispatcher::kIdleTask);
}

TEST_F(TDispatcherTest, IsBusyOnlyTriesTheLocks)
{
    Dispatcher().Init();
    EXPECT_FALSE(dispatcher->IsBusy(false));
    EXPECT_FALSE(dispatcher->IsBusy(true));
    platform::TEvent held;
    platform::TEvent release;
    std::thread holder([&] {
        scope_lock lock(*dispatcher);
        held.Set();
        release.Wait(10000);
    });
    ASSERT_TRUE(held.Wait(kTestPatienceMs));
    EXPECT_TRUE(dispatcher->IsBusy(false));
    release.Set();
    holder.join();
    EXPECT_FALSE(dispatcher->IsBusy(false));
}

TEST_F(TDispatcherTest, TheBaseFactoryMakesOnlyTheAutomatesOfThisBuild)
{
    Dispatcher().Init();
    for (const int32_t number : {8, 12, 19, 33, 37})
        EXPECT_EQ(dispatcher->TDispatcher::LoadAutomate(number, 1, 0), nullptr) << number;
    for (const int32_t number : {1, 2, 5, 11}) {
        TAutomate* const made = dispatcher->TDispatcher::LoadAutomate(number, 1, 0);
        ASSERT_NE(made, nullptr) << number;
        EXPECT_EQ(made->GetAutomateNumber(), number);
    }
    EXPECT_FALSE(dispatcher->SupportsRoomStatus());
    EXPECT_FALSE(dispatcher->HandleProjectRequest("X", nullptr));
    EXPECT_FALSE(dispatcher->HandleDevicePacket("X", nullptr, 1));
}

TEST_F(TDispatcherTest, ThisBuildsDispatcher)
{
    config->SetValue("Config", "DisabledFlags", "AD");
    TProjectDispatcher project(&instance);
    ASSERT_TRUE(project.Init());
    EXPECT_EQ(project.GetFlagList(), "AD,BA,CN,FN,GN,LN");
    EXPECT_EQ(project.GetPacketSettings("raw packet", 3, nullptr), (std::pair<int32_t, int32_t>{100, 1}));
    EXPECT_EQ(project.GetPacketSettings("other", 3, nullptr), (std::pair<int32_t, int32_t>{0, 0}));
    // Automate 1 is the guest-list writer for the tills.
    // Null while its Init outlasts the start wait on a busy machine; a later call has it.
    TAutomate* writer = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (writer = project.LoadAutomate(1, 1, 0)) != nullptr; }));
    EXPECT_NE(dynamic_cast<TInhouseAutomate*>(writer), nullptr);
    EXPECT_EQ(dynamic_cast<TInhouseAutomate*>(writer)->GetTargetName(), "HOTEL.IMP");
    // The postings automate needs a posting object, which this instance has not.
    project.CreateProjectAutomates();
    EXPECT_EQ(project.GetAutomateCount(), 1);
}

} // namespace
