// The built program's urgent log lines survive a kill: once a warning shows on the console,
// it and the lines before it are in logs/, whatever happens to the process next.
#include <array>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "base/src/platform/program_time_scale.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/program_process.h"

namespace log_last_lines {

constexpr char kNoStation[] = "interface startup failed - no valid station id configured";

// The program on the data folder of folder, with its console output in the named file.
std::unique_ptr<TProgramProcess> RunIn(const TSqlTestFolder& folder, const std::vector<std::string>& options,
                                       const std::string& output)
{
    std::filesystem::create_directories(folder.File("work"));
    std::vector<std::string> arguments{"-c", "--f", folder.File("data")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto program = std::make_unique<TProgramProcess>(arguments, folder.File("work"), folder.File(output),
                                                     std::vector<std::string>{ProgramTimeScale(0.02)});
    EXPECT_TRUE(program->Started());
    return program;
}

TEST(LogLastLinesTest, WarningShownOnTheConsoleIsInTheLogAfterAKill)
{
    const TSqlTestFolder folder;
    const std::string data = folder.File("data");
    std::filesystem::create_directories(data);
    // A first run makes the data folder; then it is set active without a station id, with
    // its peers on port 1 of this machine, where nothing listens.
    {
        auto first = RunIn(folder, {"--stop"}, "first.out");
        ASSERT_TRUE(WaitFor([&] { return first->Output().find("service port: ") != std::string::npos; }))
            << first->Output();
        first->Signal(SIGTERM);
        ASSERT_EQ(0, first->Wait()) << first->Output();
    }
    std::string statements;
    for (const auto& [section, key, value] :
         {std::array<std::string, 3>{"System", "Active", "1"}, {"System", "StationNumber", "0"},
          {"WebAccess", "Port", "0"}, {"ComServer", "IP", "127.0.0.1"}, {"ComServer", "Port", "1"},
          {"Communicator", "IP", "127.0.0.1"}, {"Communicator", "Port", "1"}})
        statements += "DELETE FROM 'Interface.Config' WHERE Section='" + section + "' AND Key='" + key +
                      "';INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('" + section + "','" + key +
                      "','" + value + "');";
    QueryDatabaseFile(data + "/data.gwy", statements);
    const std::string logFile = data + "/logs/Rezezez.log";
    std::filesystem::remove(logFile);

    auto program = RunIn(folder, {}, "second.out");
    ASSERT_TRUE(WaitFor([&] { return program->Output().find(kNoStation) != std::string::npos; }))
        << program->Output();
    program->Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, program->Wait());
    const std::string log = TProgramProcess::ReadText(logFile);
    const size_t line = log.find(kNoStation);
    ASSERT_NE(line, std::string::npos) << "log:\n" << log << "\nconsole:\n" << program->Output();
    EXPECT_EQ(log.compare(log.rfind('\n', line) + 1, 4, "[4] "), 0) << log;
    // The lines before it went out with it: the run's first console line is in the file too.
    const std::string console = program->Output();
    const std::string first = console.substr(0, console.find('\n'));
    ASSERT_FALSE(first.empty()) << console;
    EXPECT_NE(log.find(first), std::string::npos) << first << "\n" << log;
}

} // namespace log_last_lines
