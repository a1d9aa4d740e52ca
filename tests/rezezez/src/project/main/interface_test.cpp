// This build's interface run on a thread of the test with a recording PMS link: its
// dispatcher starts with the activation and the queue hand-out follows the commands.
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/instance/instance_fakes.h"
#include "platform/time_scale.h"
#include "project/main/interface.h"

namespace {

class TTestInterface : public TInterface {
public:
    TTestInterface() : TInterface("Rezezez") {}
    using TInstance::Gui;
    using TInstance::HalvikLink;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class InterfaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConsoleEcho = false;
        platform::SetTimeScale(0.01);
    }
    void TearDown() override
    {
        if (runner_.joinable()) {
            interface_->StopEvent.Set();
            runner_.join();
        }
        interface_.reset();
        platform::SetTimeScale(0);
        ConsoleEcho = true;
    }
    std::string RunLog() const { return ReadAll(folder_.Path() + "/logs/test_instance.log"); }
    bool WaitLog(const std::string& text, size_t count = 1) const
    {
        return WaitFor(
            [&] {
                const std::string log = RunLog();
                size_t found = 0;
                for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                    ++found;
                return found >= count;
            },
            20000);
    }

    TSqlTestFolder folder_;
    std::unique_ptr<TTestInterface> interface_;
    std::thread runner_;
};

} // namespace

TEST_F(InterfaceTest, ActivationStartsTheProjectDispatcherAndTheQueueFollowsTheHold)
{
    interface_ = std::make_unique<TTestInterface>();
    auto link = std::make_unique<TFakeLink>();
    TFakeLink* const fake = link.get();
    interface_->HalvikLink = std::move(link);
    interface_->Gui = std::make_unique<TRecordingGui>();
    runner_ = std::thread([this] { interface_->Run(xtokens(("-c --f " + folder_.Path()).c_str(), " ")); });
    ASSERT_TRUE(WaitLog("service port: ")) << RunLog();

    interface_->ActivateInterface();
    ASSERT_TRUE(interface_->Active);
    ASSERT_TRUE(WaitFor([&] { return fake->Logins.load() >= 1; }, 20000));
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
