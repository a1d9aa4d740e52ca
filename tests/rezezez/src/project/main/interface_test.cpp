// This build's interface run on a thread of the test with a recording PMS link: its
// dispatcher starts with the activation and the queue hand-out follows the commands.
#include "rezezez/src/project/main/interface_fixture.h"

namespace {

using InterfaceTest = InterfaceFixture;

} // namespace

TEST_F(InterfaceTest, ActivationStartsTheProjectDispatcherAndTheQueueFollowsTheHold)
{
    auto link = std::make_unique<TFakeLink>();
    TFakeLink* const fake = link.get();
    StartRun(std::move(link));

    interface_->ActivateInterface();
    ASSERT_TRUE(interface_->Active);
    ASSERT_TRUE(WaitFor([&] { return fake->Logins.load() >= 1; }));
    ASSERT_TRUE(WaitLog("ksh: enabled")) << RunLog();

    interface_->TriggerFunction(11106);
    EXPECT_TRUE(interface_->MessageHold);
    EXPECT_TRUE(WaitLog("ksh: disabled")) << RunLog();
    interface_->StartMessages();
    interface_->TriggerFunction(11105);
    EXPECT_FALSE(interface_->MessageHold);
    EXPECT_TRUE(WaitLog("ksh: enabled", 2)) << RunLog();

    interface_->DeactivateInterface(false);
    EXPECT_FALSE(interface_->Active);
    EXPECT_TRUE(WaitLog("interface deactivated")) << RunLog();
}
