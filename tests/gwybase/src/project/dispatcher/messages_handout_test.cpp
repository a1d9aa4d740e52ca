// Orders reach an idle registered automate without a dispatcher round: a new head from the
// Append, and the next head when the automate goes idle. No dispatcher thread runs here.
#include <string>
#include <vector>

#include "gwybase/src/project/automate/automate_fixture.h"

namespace {

using TQueueHandOutTest = TAutomateTest;

constexpr int32_t kOtherKind = 4;

// The Refs the automate handled, in order.
std::vector<int32_t> HandledRefs(TTestAutomate& automate)
{
    std::vector<int32_t> refs;
    for (const std::string& entry : automate.Journal())
        if (entry.rfind("ref ", 0) == 0)
            refs.push_back(std::stoi(entry.substr(4)));
    return refs;
}

TEST_F(TQueueHandOutTest, EveryOrderReachesTheIdleAutomateAndEachQueueKeepsItsOrder)
{
    platform::TEvent gate;
    TTestAutomate& automate = Make(
        [&gate](TTestAutomate& made) {
            made.OnHandle = [&gate](TTestAutomate& self) {
                self.Note("ref " + std::to_string(self.GetMessageRef()));
                gate.Wait(kTestPatienceMs);
                self.ChangeToIdleState(TAutomate::REASON_DONE);
            };
        },
        {kAccepted, kOtherKind});
    {
        // The queue asks its host under its lock.
        scope_lock lock(Queue());
        host.Registered = [&automate](int32_t number, int32_t automateClass) -> TAutomate* {
            return number == 7 && automateClass == 1 ? &automate : nullptr;
        };
    }
    Queue().GetRunningEvent().Set();
    const int32_t first = Queue().Append(kAccepted, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
    ASSERT_TRUE(automate.WaitForEntry("handle"));
    // While it works: one more in the same queue, a head of another queue, one more again.
    const int32_t second = Queue().Append(kAccepted, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
    const int32_t other = Queue().Append(kOtherKind, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
    const int32_t third = Queue().Append(kAccepted, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
    gate.Set();
    ASSERT_TRUE(WaitFor([&] { return !IsOpen(first) && !IsOpen(second) && !IsOpen(other) && !IsOpen(third); }));
    std::vector<int32_t> handled = HandledRefs(automate);
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_EQ(handled[0], first);
    std::vector<int32_t> sameQueue;
    for (int32_t ref : handled)
        if (ref != other)
            sameQueue.push_back(ref);
    EXPECT_EQ(sameQueue, (std::vector<int32_t>{first, second, third}));
    EXPECT_EQ(Queue().GetTypeCount(0), 0);
}

// Where only a dispatcher round may hand the order out, the head stays pending and the
// automate, woken while idle, asks for a round instead of taking it.
TEST_F(TQueueHandOutTest, AHeadIsLeftToARoundWhenTheQueueIsStoppedOrTheAutomateNotRegistered)
{
    struct TCase {
        const char* Name;
        bool Running;
        bool Registered;
    };
    const TCase cases[] = {{"queue stopped", false, true}, {"automate not registered", true, false}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TTestAutomate& automate = Make();
        {
            scope_lock lock(Queue());
            host.Registered = [&automate, &test](int32_t, int32_t) -> TAutomate* {
                return test.Registered ? &automate : nullptr;
            };
        }
        if (test.Running)
            Queue().GetRunningEvent().Set();
        else
            Queue().GetRunningEvent().Reset();
        const int32_t ref = Queue().Append(kAccepted, 7, 1, 1, 0, "<Flags/>", "", 0, 0, 0);
        {
            scope_lock lock(Queue());
            ASSERT_NE(Entry(ref), nullptr);
            EXPECT_TRUE(Entry(ref)->Pending);
        }
        Queue().GetChangedEvent().Reset();
        automate.GetUserEvent().Set();
        ASSERT_TRUE(automate.WaitForEntry("user"));
        ASSERT_TRUE(WaitFor([&] { return Queue().GetChangedEvent().IsSet(); }));
        {
            scope_lock lock(Queue());
            EXPECT_TRUE(Entry(ref)->Pending);
        }
        EXPECT_EQ(automate.CountOf("handle"), 0u);
        // The next case starts without this automate and this head.
        {
            scope_lock lock(Queue());
            host.Registered = nullptr;
        }
        automate.Stop(platform::INFINITE);
        HandOut(ref);
        Queue().Delete(ref, 1);
    }
}

} // namespace
