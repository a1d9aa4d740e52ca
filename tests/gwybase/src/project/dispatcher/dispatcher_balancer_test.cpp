// The load balancer runs up to ten instances of a POS posting automate side by
// side.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"

namespace {

// Postings cycles the lanes 1 to 16, so order i goes to lane 1 + i % 16: the first sixteen orders
// fill lanes 1 to 16 and the seventeenth starts again at lane 1.
constexpr int32_t kLanes = 16;
// Expected at level 7 once the balancer switches on; LevelOf gives -1 when the line was never
// logged.
constexpr const char* kEnableLine = "dispatcher: enable 'pos/guest postings' load balancer";

// Drives automate 33, a stub that accepts kinds 22 and 23, with POS postings and watches how many
// instances the dispatcher loads.
class TBalancerTest : public TDispatcherTest {
protected:
    // Orders of kind 22 for automate 33, class 0, spread over the lanes; queued
    // while the queue is stopped.
    void Postings(int count)
    {
        // Order returns the new row's reference, and 0 is taken as a failed append; the ASSERT
        // returns from Postings at the first failure.
        for (int i = 0; i < count; ++i)
            ASSERT_NE(Order(33, 0, TDispatcher::kPosPosting, 1 + i % kLanes), 0);
    }

    // Finishes held orders until none is open.
    bool ReleaseAll()
    {
        // Each poll sets the user event of every registered automate, which ends a held posting
        // through TStubAutomate::OnUserEvent so that instance can take its next order. Polling
        // goes on until no row is open or 20000 ms pass.
        return WaitFor(
            [&] {
                std::vector<TAutomate*> automates;
                dispatcher->GetAutomates(automates);
                for (TAutomate* automate : automates)
                    automate->GetUserEvent().Set();
                return OpenOrders() == 0;
            },
            20000);
    }

    // One line per instance of 33 that the dispatcher loaded on demand, whatever its class.
    std::vector<std::string> Made() { return instance.Matching(R"(^automate: 33\.\d+ load on demand)"); }
};

// Fifty-one waiting postings exceed the default threshold of 50. Hold keeps each instance busy on
// its order, so the dispatcher has to add instances until it reaches kMaxInstances.
TEST_F(TBalancerTest, ManyWaitingPostingsRunOnAtMostTenInstances)
{
    config->SetValue("LoadBalancer", "Enabled", "1");
    board.Hold = true;
    Dispatcher().Init();
    Postings(51);
    RunQueue();
    // The count reaches the maximum only while every instance is still held.
    ASSERT_TRUE(WaitFor([&] { return dispatcher->GetAutomateCount() == TDispatcher::kMaxInstances; }));
    EXPECT_EQ(instance.LevelOf(kEnableLine), 7);
    board.Hold = false;
    ASSERT_TRUE(ReleaseAll());
    EXPECT_EQ(board.Count(), 51u);
    // MostRunning is the peak number of live stub automates, so this bounds the instances that
    // ever existed at once.
    EXPECT_LE(board.MostRunning.load(), TDispatcher::kMaxInstances);
    const std::vector<std::string> made = Made();
    // Ten load lines for classes 1 to 10: no class was loaded twice.
    EXPECT_EQ(made.size(), 10u);
    for (const std::string& line : made)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^automate: 33\.([1-9]|10) )"))) << line;
}

// Without the LoadBalancer setting, class 1 alone works through all 51 postings one after another.
TEST_F(TBalancerTest, WithoutTheBalancerOnlyTheFirstInstanceRuns)
{
    Dispatcher().Init();
    Postings(51);
    RunQueue();
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
    EXPECT_EQ(board.Count(), 51u);
    ASSERT_EQ(Made().size(), 1u);
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(Made()[0].rfind("automate: 33.1 load on demand", 0), 0u);
    EXPECT_EQ(instance.LevelOf(kEnableLine), -1);
}

// Exactly 50 postings does not exceed the threshold of 50, so the balancer stays off.
TEST_F(TBalancerTest, AtTheThresholdTheBalancerStaysOff)
{
    config->SetValue("LoadBalancer", "Enabled", "1");
    Dispatcher().Init();
    Postings(50);
    RunQueue();
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 0; }));
    EXPECT_EQ(Made().size(), 1u);
    EXPECT_FALSE(dispatcher->IsLoadBalancerActive());
}

// A removed lower class is taken again instead of colliding with a registered
// one.
TEST_F(TBalancerTest, ANewInstanceTakesTheLowestFreeClass)
{
    // A threshold of 0 lets the balancer engage from the first postings.
    config->SetValue("LoadBalancer", "Enabled", "1");
    config->SetValue("LoadBalancer", "PosPostings", "0");
    board.Hold = true;
    Running();
    for (int32_t lane = 1; lane <= 3; ++lane)
        Order(33, 0, TDispatcher::kPosPosting, lane);
    // Three postings are handled and held, so 33.1, 33.2 and 33.3 are all busy.
    ASSERT_TRUE(WaitFor([&] { return board.Count() == 3; }));
    TAutomate* const second = dispatcher->GetAutomate(33, 2);
    ASSERT_NE(second, nullptr);
    second->GetUserEvent().Set();
    // 33.2 has to be idle before it is removed. Its finished order leaves two rows open.
    ASSERT_TRUE(WaitFor([&] { return OpenOrders() == 2 && second->IsIdle(true); }));
    dispatcher->RemoveAutomate(second);
    // 33.1 and 33.3 are still held, so this posting needs a new instance. It has to get class 2
    // again, not a class already in the registry.
    const int32_t ref = Order(33, 0, TDispatcher::kPosPosting, 4);
    ASSERT_TRUE(WaitFor([&] { return board.Refs().count(ref) == 1; }));
    // Two load lines for 33.2: the first load and the reload after its removal.
    EXPECT_EQ(instance.Matching(R"(^automate: 33\.2 load on demand)").size(), 2u);
    EXPECT_TRUE(instance.Emergencies().empty());
    board.Hold = false;
    EXPECT_TRUE(ReleaseAll());
}

TEST_F(TBalancerTest, TheIdleShutdownSwitchesItOffAtTwoInstances)
{
    config->SetValue("LoadBalancer", "Enabled", "1");
    config->SetValue("LoadBalancer", "PosPostings", "0");
    board.IdleTimeout = 2000;
    board.Hold = true;
    Running();
    Order(33, 0, TDispatcher::kPosPosting, 1);
    Order(33, 0, TDispatcher::kPosPosting, 2);
    ASSERT_TRUE(WaitFor([&] { return board.Count() == 2; }));
    ASSERT_TRUE(dispatcher->IsLoadBalancerActive());
    board.Hold = false;
    ASSERT_TRUE(ReleaseAll());
    ASSERT_TRUE(WaitFor([&] {
        std::vector<TAutomate*> automates;
        dispatcher->GetAutomates(automates);
        for (TAutomate* automate : automates)
            if (!automate->IsIdleWithoutTimeout())
                return false;
        return true;
    }));
    // Both idle instances are shut down as bored, and with them the balancer is switched off.
    dispatcher->ShutdownIdleAutomates();
    EXPECT_FALSE(dispatcher->IsLoadBalancerActive());
    EXPECT_EQ(instance.LevelOf("dispatcher: disable 'pos/guest postings' load balancer"), 7);
    EXPECT_EQ(instance.Matching(R"(^shutdown automate:  33\.[12] \(bored\)$)").size(), 2u);
}

// Text is the PosPostings setting, Threshold the value expected from it, and Warned whether the
// not-a-number line is expected.
struct TThresholdCase {
    const char* Text;
    uint16_t Threshold;
    bool Warned;
};

class TThresholdTest : public TDispatcherTest, public testing::WithParamInterface<TThresholdCase> {};

TEST_P(TThresholdTest, TheThresholdIsReadFromTheSetting)
{
    config->SetValue("LoadBalancer", "PosPostings", GetParam().Text);
    Dispatcher().Init();
    EXPECT_EQ(dispatcher->GetLoadBalancerThreshold(), GetParam().Threshold);
    EXPECT_EQ(instance.Matching("'PosPostings' is not a number").size(), GetParam().Warned ? 1u : 0u);
    // Init fills 8 lanes of kind 22 whatever the threshold setting says.
    EXPECT_EQ(instance.Lanes(), (std::vector<std::pair<int32_t, uint32_t>>{{22, 8}}));
}

// An empty setting and a non-numeric one both fall back to 50; only the non-numeric one also logs
// a warning.
INSTANTIATE_TEST_SUITE_P(Settings, TThresholdTest,
                         testing::Values(TThresholdCase{"", 50, false}, TThresholdCase{"7", 7, false},
                                         TThresholdCase{"abc", 50, true}));

TEST_F(TDispatcherTest, SetLoadBalancerServesOnlyThePosAutomates)
{
    Dispatcher().Init();
    // Capturing stderr shows that the debug lines of SetLoadBalancer reach the log and not the
    // console.
    testing::internal::CaptureStderr();
    dispatcher->SetLoadBalancer(32, true);
    dispatcher->SetLoadBalancer(36, true);
    dispatcher->SetLoadBalancer(5, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "debug lines go to the log";
    // Only two of the three non-POS numbers log this line, and none of the three switches the
    // balancer on.
    EXPECT_EQ(instance.Matching("^SetLoadBalancer not yet defined$").size(), 2u);
    EXPECT_EQ(instance.LevelOf("SetLoadBalancer not yet defined"), 7);
    EXPECT_FALSE(dispatcher->IsLoadBalancerActive());
    dispatcher->SetLoadBalancer(34, true);
    EXPECT_TRUE(dispatcher->IsLoadBalancerActive());
}

} // namespace
