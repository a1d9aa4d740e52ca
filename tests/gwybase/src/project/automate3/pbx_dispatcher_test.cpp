// The project dispatcher makes the PBX posting automate for its orders, only while the
// instance has a posting object, and hands it the instance's call-charge calculator.
#include "gwybase/src/project/automate3/pbx_posting_fixture.h"
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "project/project_dispatcher.h"

namespace {

// Instance whose posting object and call-charge calculator are set by the test; both getters
// return null until they are set.
class TPbxInstance : public TRecordingInstance {
public:
    TPosPosting* GetPosPosting() override { return Posting; }
    TCallCalculation* GetCallCalculation() override { return Calculator; }

    TPosPosting* Posting = nullptr;
    TCallCalculation* Calculator = nullptr;
};

} // namespace

TEST(TPbxDispatcherTest, FactoryMakesThePbxAutomateWithThePostingObject)
{
    // Scaled time makes the dispatcher's timers run faster; the scale is set back to 1 at the end.
    platform::SetTimeScale(0.01);
    TPostingDatabase db;
    TPostingWorld world(db);
    TCallCalcHost calcHost;
    calcHost.Config = db.Config.get();
    calcHost.Master = db.Master.get();
    TCallCalculation calculator(calcHost);
    TScheduler scheduler{nullptr};
    TPbxInstance instance;
    instance.Config = db.Config.get();
    instance.Master = db.Master.get();
    instance.Scheduler = &scheduler;
    instance.Posting = world.posting.get();
    instance.Calculator = &calculator;
    // The first dispatcher sees no posting object, even though the posting pointer is set.
    instance.HasPosting = false;
    {
        // This dispatcher is destroyed at the end of the block, before the second one is made on
        // the same instance.
        TProjectDispatcher dispatcher(&instance);
        ASSERT_TRUE(dispatcher.Init());
        // The calculator is handed to the posting services even when no posting object is present.
        EXPECT_EQ(dispatcher.GetPostingServices().GetCallCalculation(), &calculator);
        // A build or run without posting object makes none.
        EXPECT_EQ(dispatcher.LoadAutomate(TPbxPostingAutomate::kAutomateNumber, 1, TPbxPostingAutomate::kMessageId),
                  nullptr);
    }
    instance.HasPosting = true;
    TProjectDispatcher dispatcher(&instance);
    ASSERT_TRUE(dispatcher.Init());
    TAutomate* const made =
        dispatcher.LoadAutomate(TPbxPostingAutomate::kAutomateNumber, 1, TPbxPostingAutomate::kMessageId);
    // On failure, every line the instance logged is printed.
    ASSERT_NE(dynamic_cast<TPbxPostingAutomate*>(made), nullptr) << testing::PrintToString(instance.Matching("."));
    EXPECT_TRUE(made->IsMessageAccepted(TPbxPostingAutomate::kMessageId));
    // Exactly one load-on-demand line for automate 31.1 is expected.
    EXPECT_EQ(instance.Matching("^automate: 31\\.1 load on demand").size(), 1u);
    // Shut down before the time scale is restored.
    dispatcher.Shutdown();
    platform::SetTimeScale(1);
}
