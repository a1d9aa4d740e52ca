// The built program's web console, through the Console page's WebSocket, answers a command as
// the telnet console does: switching on an interface whose data folder has no station id
// answers why the start failed, not only the next prompt; a switch is answered once it has
// run, also while a telnet session's statement holds the database.
#include <fstream>
#include <regex>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/main/console_program_fixture.h"
#include "rezezez/src/project/main/console_run_data.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/stopped_program_fixture.h"

namespace web_console {

constexpr char kAdmin[] = "admin";
constexpr char kPassword[] = "Adm1n-Console";
constexpr char kStartFailed[] = "interface start failed: no valid station id configured\r\n";

using guitest::ConsoleLine;
using WebConsoleProgramTest = TStoppedProgramTest;

TEST_F(WebConsoleProgramTest, ASwitchOnThatFailsIsAnsweredWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
    std::ofstream(Data() + "/accounts.txt")
        << kAdmin << ";" << guitest::StoredHash(kAdmin, kPassword) << ";Administrator;0xFFFF;4\n";
    QueryDatabaseFile(Data() + "/data.gwy", "DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='Port';"
                                            "INSERT INTO 'Interface.Config'(Section,Key,Value) "
                                            "VALUES('WebAccess','Port','0');");
    // Without "--stop": the new data folder's interface tries to start and stays off.
    auto program = Run("second.out", {"-c", "--f", Data()}, {});
    ASSERT_TRUE(WaitWebPort()) << Log();
    guitest::TWsPage page(*this, kAdmin, kPassword, "tab1");
    ASSERT_EQ(page.Status, 101);
    page.Send(ConsoleLine(""));
    ASSERT_NE(page.ReadEvent(16)["buffer"].asString().find(":/ # "), std::string::npos) << Log();

    for (const char* command : {"activate", "restart gwy"}) {
        page.Send(ConsoleLine(command));
        const Json::Value answer = page.ReadEvent(16);
        const std::string buffer = answer["buffer"].asString();
        EXPECT_TRUE(answer["success"].asBool()) << command;
        EXPECT_NE(buffer.find(kStartFailed), std::string::npos) << command << "\n" << buffer << Log();
        // The result comes before the next prompt, as on the telnet console.
        EXPECT_LT(buffer.find(kStartFailed), buffer.rfind(":/ # ")) << command << "\n" << buffer;
        EXPECT_EQ(buffer.find("no change within"), std::string::npos) << command << "\n" << buffer;
    }
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->Wait()) << Log();
}

// The answer's text without its colour markers.
std::string Plain(const Json::Value& answer)
{
    return std::regex_replace(answer["buffer"].asString(), std::regex("<!--\\d+-->"), "");
}

TEST_F(WebConsoleProgramTest, ASwitchIsAnsweredOnceItHasRunAlsoWhileAStatementHoldsTheDatabase)
{
    ASSERT_NO_FATAL_FAILURE(MakeDatabase({}));
    // A statement's time limit of 4 s.
    PrepareConsoleRun(Data(), kAdmin, kPassword,
                      "DELETE FROM 'Interface.Config' WHERE Section='Debug' AND Key='StatementTimeLimit';"
                      "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','4');");
    auto program = Run("second.out", {});
    ASSERT_TRUE(WaitWebPort()) << Log();
    const int console = WaitServicePort();
    ASSERT_GT(console, 0) << Log();
    auto telnet = ConsoleLogIn(console, kPassword);
    guitest::TWsPage page(*this, kAdmin, kPassword, "tab1");
    ASSERT_EQ(page.Status, 101);
    const auto line = [&](const char* command) {
        page.Send(ConsoleLine(command));
        return Plain(page.ReadEvent(16, 120000));
    };
    ASSERT_NE(line("").find(":/ # "), std::string::npos) << Log();
    // Each switch runs as a task after the command: its answer, dots and the prompt, comes
    // once it has run, so the same command right after finds it done.
    const std::regex switched("^\\.+\r\n[^\r\n]*:/ # $");
    const struct {
        const char* command;
        const char* again;
        bool held;
    } steps[] = {
        {"activate", "interface already activated\r\n", false},
        {"deactivate", "interface already deactivated\r\n", false},
        {"activate", "interface already activated\r\n", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.command) + (step.held ? " (database held)" : ""));
        if (step.held) {
            const size_t holds = LogCount("holds the database");
            telnet->Send("select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) "
                         "select x from c)\r\n");
            ASSERT_TRUE(WaitFor([&] { return LogCount("holds the database") > holds; })) << Log();
        }
        const std::string answer = line(step.command);
        EXPECT_TRUE(std::regex_search(answer, switched)) << answer;
        EXPECT_EQ(line(step.command).find(step.again), 0u) << Log();
    }
    ASSERT_TRUE(telnet->ReadUntil("query interrupted: time limit")) << telnet->Read();
    program->Signal(SIGTERM);
    EXPECT_EQ(0, program->Wait()) << Log();
}

} // namespace web_console
