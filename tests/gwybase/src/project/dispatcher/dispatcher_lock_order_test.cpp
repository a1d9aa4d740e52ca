// Automates made on demand that use the registry and the queue on their first wake-up,
// while the thread that made them may still hold both: many of them, made and removed
// again, from the dispatcher round and from the loading of the stored orders. Run under
// the thread sanitizer this also shows that no lock is ever waited for in the opposite
// order.
#include <atomic>
#include <thread>
#include <vector>

#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"

namespace {

constexpr int32_t kEagerNumber = 41;
constexpr int32_t kEagerKind = 13;
constexpr int32_t kHoldingNumber = 42;
constexpr int32_t kHoldingKind = 14;
constexpr int32_t kEagerPerRound = 8;
constexpr int32_t kEagerRounds = 16;
// Generous: the sanitizer builds run slowly on a loaded machine.
constexpr uint32_t kEagerDeadline = 120000;

// Wakes itself as soon as it is ready and then asks the dispatcher for its flags, sends a
// request and reads the queue, holding its own lock as every handler does; its order does
// the same, changes the order's flags and finishes it.
class TEagerSenderAutomate : public TAutomate {
public:
    TEagerSenderAutomate(TDispatcher& owner, int32_t number, int32_t automateClass, std::atomic<int32_t>& woken)
        : TAutomate(owner, number, automateClass), owner_(owner), woken_(woken)
    {
    }
    ~TEagerSenderAutomate() override { Stop(platform::INFINITE); }

protected:
    void Init() override { MessageIDs = {kEagerKind}; }
    void OnStart() override { GetWakeEvent().Set(); }
    void Trigger(bool passive) override
    {
        if (!first_) {
            first_ = true;
            UseDispatcher();
            ++woken_;
        }
        TAutomate::Trigger(passive);
    }
    void HandleBufferedMessage() override
    {
        UseDispatcher();
        if (TMessages* const messages = owner_.GetMessages())
            messages->ChangeFlags(BufferedMessage->Ref, BufferedCommand.get());
        ChangeToIdleState(REASON_DONE);
    }

private:
    void UseDispatcher()
    {
        static_cast<void>(owner_.GetFlagList());
        const XXML request("<GetCheckInStatus><ResNo>1</ResNo></GetCheckInStatus>");
        static_cast<void>(owner_.SendPacket(1, &request, this));
        if (TMessages* const messages = owner_.GetMessages())
            static_cast<void>(messages->GetTypeCount(kEagerKind));
    }

    TDispatcher& owner_;
    std::atomic<int32_t>& woken_;
    bool first_ = false;
};

// Holds its lock in the handler of its order until the test releases it.
class THoldingAutomate : public TAutomate {
public:
    THoldingAutomate(TDispatcher& owner, int32_t number, int32_t automateClass, platform::TEvent& holding,
                     platform::TEvent& release)
        : TAutomate(owner, number, automateClass), holding_(holding), release_(release)
    {
    }
    ~THoldingAutomate() override { Stop(platform::INFINITE); }

protected:
    void Init() override { MessageIDs = {kHoldingKind}; }
    void HandleBufferedMessage() override
    {
        holding_.Set();
        release_.Wait();
        ChangeToIdleState(REASON_DONE);
    }

private:
    platform::TEvent& holding_;
    platform::TEvent& release_;
};

class TLockOrderTest : public TDispatcherStateTest {
protected:
    void SetUp() override
    {
        TDispatcherStateTest::SetUp();
        // Not logged in: every send enters the automate as a server-id waiter under the
        // registry lock.
        link.LoggedIn = false;
        dispatcher->Makers[kEagerNumber] = [this](TDispatcher& owner, int32_t number, int32_t automateClass) {
            return std::make_unique<TEagerSenderAutomate>(owner, number, automateClass, woken);
        };
        dispatcher->Makers[kHoldingNumber] = [this](TDispatcher& owner, int32_t number, int32_t automateClass) {
            return std::make_unique<THoldingAutomate>(owner, number, automateClass, holding, release);
        };
    }
    void TearDown() override
    {
        release.Set();
        TDispatcherStateTest::TearDown();
    }

    int64_t OpenEagerOrders() const
    {
        const std::string value = db.Value("SELECT COUNT(*) FROM 'Messages' WHERE TimeStamp NOT NULL;");
        return value.empty() ? -1 : std::stoll(value);
    }

    void AppendRound(TMessages& messages)
    {
        for (int32_t automateClass = 1; automateClass <= kEagerPerRound; ++automateClass)
            ASSERT_NE(messages.Append(kEagerKind, kEagerNumber, automateClass, 1, 0, "<Flags/>", "", 0, 0, 0), 0);
    }

    void RemoveAll()
    {
        std::vector<TAutomate*> all;
        dispatcher->GetAutomates(all);
        for (TAutomate* automate : all)
            dispatcher->RemoveAutomate(automate);
    }

    std::atomic<int32_t> woken{0};
    platform::TEvent holding;
    platform::TEvent release;
};

// The dispatcher reads the accepted kinds under its queue and registry locks: the read
// must not wait for an automate that holds its own lock.
TEST_F(TLockOrderTest, TheAcceptedKindsAreReadWhileTheAutomateHoldsItsLock)
{
    TMessages& messages = *dispatcher->GetMessages();
    ASSERT_NE(messages.Append(kHoldingKind, kHoldingNumber, 1, 1, 0, "<Flags/>", "", 0, 0, 0), 0);
    messages.GetRunningEvent().Set();
    messages.GetChangedEvent().Set();
    ASSERT_TRUE(holding.Wait(kEagerDeadline));
    TAutomate* const automate = dispatcher->GetAutomate(kHoldingNumber, 1);
    ASSERT_NE(automate, nullptr);
    ASSERT_TRUE(automate->IsLocked());
    std::atomic<bool> read{false};
    std::vector<int32_t> accepted;
    std::thread reader([&] {
        accepted = automate->GetMessageIDs();
        read = true;
    });
    const bool readWhileHeld = WaitFor([&] { return read.load(); }, kEagerDeadline);
    release.Set();
    reader.join();
    EXPECT_TRUE(readWhileHeld);
    EXPECT_EQ(accepted, std::vector<int32_t>{kHoldingKind});
    ASSERT_TRUE(WaitFor([&] { return OpenEagerOrders() == 0 && automate->IsIdle(true); }, kEagerDeadline));
    RemoveAll();
}

TEST_F(TLockOrderTest, AutomatesThatSendOnTheirFirstWakeUpNeverDeadlockTheDispatcher)
{
    TMessages& messages = *dispatcher->GetMessages();
    for (int32_t round = 1; round <= kEagerRounds; ++round) {
        const bool fromStore = round % 2 == 0;
        if (fromStore) {
            // The orders wait in the table; loading them makes their automates under the
            // queue lock, as the start of the queue does.
            messages.GetRunningEvent().Reset();
            AppendRound(messages);
            ASSERT_TRUE(messages.LoadActiveOrders());
        } else {
            // The dispatcher round makes the automates under the queue lock.
            AppendRound(messages);
        }
        messages.GetRunningEvent().Set();
        messages.GetChangedEvent().Set();
        ASSERT_TRUE(WaitFor([&] { return woken == round * kEagerPerRound && OpenEagerOrders() == 0; },
                            kEagerDeadline))
            << "round " << round << ": woken " << woken << ", open orders " << OpenEagerOrders();
        EXPECT_EQ(dispatcher->GetAutomateCount(), kEagerPerRound) << "round " << round;
        RemoveAll();
        ASSERT_EQ(dispatcher->GetAutomateCount(), 0);
        EXPECT_FALSE(dispatcher->HasServerIdAutomates());
    }
    EXPECT_TRUE(instance.Emergencies().empty());
}

} // namespace
