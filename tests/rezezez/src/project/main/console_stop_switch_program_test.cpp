// A stop of the built program while a console command waits for its switch of the interface:
// the switch runs as a task that the stop never runs, so the wait ends with the stop and the
// program ends as usual. The program runs at three times its own time limits, so a wait held
// to its limit would outlast the test's patience for the stop many times over.
#include <regex>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/main/console_program_fixture.h"
#include "rezezez/src/project/main/console_run_data.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Console";

struct TStopCase {
    const char* Name;
    const char* Command;
    // The task that runs the switch, some time after the command.
    const char* Task;
    // The interface is active when the command comes.
    bool Active;
    // From the web console's page, else over telnet.
    bool FromPage;
};

void PrintTo(const TStopCase& test, std::ostream* out) { *out << test.Name; }

class ConsoleStopSwitchProgramTest : public TStoppedProgramTest, public testing::WithParamInterface<TStopCase> {
protected:
    void SetUp() override
    {
        TStoppedProgramTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
        PrepareConsoleRun(Data(), kAdmin, kPassword,
                          "DELETE FROM 'Interface.Config' WHERE Section='System' AND Key='Active';"
                          "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('System','Active','1');");
    }
    int ConsolePort() const
    {
        std::smatch found;
        const std::string log = Log();
        return std::regex_search(log, found, std::regex("service port: (\\d+)")) ? std::stoi(found[1].str()) : 0;
    }
};

TEST_P(ConsoleStopSwitchProgramTest, AStopEndsTheWaitForASwitch)
{
    const TStopCase& test = GetParam();
    std::vector<std::string> arguments{"-c", "--f", Data()};
    if (!test.Active)
        arguments.push_back("--stop");
    auto program = Run("run.out", arguments, {FixedTimeScale(3)});
    ASSERT_TRUE(WaitWebPort()) << Log();
    ASSERT_TRUE(WaitFor([&] { return ConsolePort() > 0; })) << Log();
    if (test.Active) {
        ASSERT_TRUE(WaitFor([&] { return LogCount("halvik communication activated") > 0; })) << Log();
    }

    std::unique_ptr<TConsoleClient> telnet;
    std::unique_ptr<guitest::TWsPage> page;
    if (test.FromPage) {
        page = std::make_unique<guitest::TWsPage>(*this, kAdmin, kPassword, "tab1");
        ASSERT_EQ(page->Status, 101);
        page->Send(guitest::ConsoleLine(""));
        ASSERT_NE(page->ReadEvent(16)["buffer"].asString().find(":/ # "), std::string::npos) << Log();
    } else {
        telnet = ConsoleLogIn(ConsolePort(), kPassword);
        telnet->Send("cd /\r\n");
        ASSERT_TRUE(telnet->ReadUntil(":/" + kConsolePrompt)) << telnet->Read();
    }
    // The command has asked for its switch once the instance has queued the switch's task.
    const auto tasks = [&] {
        const std::string log = Log();
        const std::regex line("task: \\d+ to process at [^\\r\\n]* " + std::string(test.Task) + "\\r?\\n");
        return std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
    };
    const auto before = tasks();
    if (test.FromPage)
        page->Send(guitest::ConsoleLine(test.Command));
    else
        telnet->Send(std::string(test.Command) + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return tasks() > before; })) << Log();
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->Wait()) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ConsoleStopSwitchProgramTest,
    testing::Values(TStopCase{"TelnetActivate", "activate", "_gwy_activate", false, false},
                    TStopCase{"TelnetDeactivate", "deactivate", "_gwy_deactivate", true, false},
                    TStopCase{"TelnetRestart", "restart gwy", "_gwy_restart", true, false},
                    TStopCase{"PageActivate", "activate", "_gwy_activate", false, true},
                    TStopCase{"PageRestart", "restart gwy", "_gwy_restart", true, true}),
    [](const testing::TestParamInfo<TStopCase>& info) { return info.param.Name; });

} // namespace
