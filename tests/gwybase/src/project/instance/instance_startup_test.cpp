// Run on a thread of the test: the options of the start, and the stop's report of a
// command that still holds the instance lock.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fixture.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

class InstanceStartupTest : public InstanceFixture {
protected:
    std::string RunLog() const { return ReadText(Data() + "logs/test_instance.log"); }
};

} // namespace

// Two runs share this body: in the first no command takes the lock, and in the second one holds it
// across the stop. Only the second run may log the "detected pending operations" line.
TEST_F(InstanceStartupTest, StopReportsACommandThatStillHoldsTheLock)
{
    for (const bool held : {false, true}) {
        TTestInstance instance;
        std::thread runner([&] {
            instance.Run(xtokens(("-c --f " + folder_.Path() + " --fs -#3").c_str(), " "));
        });
        // The stop is raised only after the run has logged its service port. Without this wait the
        // stop could reach an instance that has not finished starting.
        ASSERT_TRUE(WaitFor([&] { return RunLog().find("service port: passiv") != std::string::npos; }))
            << RunLog();

        std::atomic<bool> locked{false};
        std::atomic<bool> release{false};
        std::thread command([&] {
            if (!held)
                return;
            scope_lock lock(instance);
            locked = true;
            WaitFor([&] { return release.load(); }, 20000);
        });
        // Without this wait the stop could come before the command thread takes the lock, and the
        // second run would miss the pending line.
        ASSERT_TRUE(WaitFor([&] { return !held || locked.load(); }));
        instance.StopEvent.Set();
        ASSERT_TRUE(WaitFor([&] { return instance.TerminatedEvent.IsSet(); }));
        // Release happens only after TerminatedEvent is set, so the whole shutdown runs while the
        // lock is still held.
        release = true;
        command.join();
        runner.join();

        const std::string log = RunLog();
        const std::string pending = "shutdown interface (detected pending operations)";
        EXPECT_EQ(held, log.find(pending) != std::string::npos) << log;
        EXPECT_EQ(0, instance.GetExitCode());
        EXPECT_EQ("3", instance.GetInstanceNumberText());
        EXPECT_TRUE(instance.GetConfigStore()->GetBool("Debug", "FunctionServer", false) ||
                    !instance.GetConfigStore()->IsConnected());
        std::filesystem::remove(Data() + "logs/test_instance.log");
    }
    // A fresh instance reads back what the runs left in the database.
    MakeInstance();
    instance_->ConnectDatabase();
    EXPECT_EQ("1", Value("SELECT Value FROM 'Interface.Config' WHERE Section='Debug' AND Key='FunctionServer';"));
    EXPECT_EQ("127.0.0.1", Value("SELECT Value FROM 'Interface.Config' WHERE Section='System' AND Key='StationIP';"));
}
