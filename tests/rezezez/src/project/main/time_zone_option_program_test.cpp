// The built program's "--tz:" option: a value that names no zone is a wrong parameter, as the
// other option faults are; a zone or a POSIX rule runs.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

// Each test gets a fresh temporary folder with empty work and data subfolders, so the emptiness
// checks after a refused start see only what that one run left behind.
class TimeZoneOptionProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both folders must exist before the program starts, and std::filesystem::is_empty throws
        // on a missing path.
        std::filesystem::create_directory(Work());
        std::filesystem::create_directory(Data());
    }

    std::string Work() const { return folder_.File("work"); }
    std::string Data() const { return folder_.File("data"); }
    std::string OutputFile() const { return folder_.File("stdout.txt"); }
    std::string ErrorFile() const { return folder_.File("stderr.txt"); }

    TSqlTestFolder folder_;
};

TEST_F(TimeZoneOptionProgramTest, AZoneThatNamesNoZonePrintsTheUsageAndStartsNothing)
{
    // Each value must be refused as naming no zone, also when it is shaped as a path or is only a
    // region name.
    for (const char* zone : {"Not/AZone", "../../../../../etc/passwd", "/etc/passwd", "Europe"}) {
        SCOPED_TRACE(zone);
        TProgramProcess program({"-c", "--f", Data(), std::string("--tz:") + zone}, Work(), OutputFile(), {},
                                GWY_PROGRAM_PATH, ErrorFile());
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(22, program.Wait());
        EXPECT_EQ("", program.Output());
        const std::string usage = TProgramProcess::ReadText(ErrorFile());
        // The comparison with zero requires the error text to start with this message, followed
        // directly by the usage line.
        EXPECT_EQ(0u, usage.find("Rezezez: unknown time zone '" + std::string(zone) +
                                 "'\nusage: Rezezez --version\n"))
            << usage;
        EXPECT_TRUE(std::filesystem::is_empty(Work())) << "a file was written";
        EXPECT_TRUE(std::filesystem::is_empty(Data())) << "the data folder was used";
    }
}

TEST_F(TimeZoneOptionProgramTest, APosixRuleRuns)
{
    TProgramProcess program({"-c", "--f", Data(), "--tz:CET-1CEST,M3.5.0,M10.5.0/3"}, Work(), OutputFile(), {},
                            GWY_PROGRAM_PATH, ErrorFile());
    ASSERT_TRUE(program.Started());
    const std::string log = Data() + "/logs/Rezezez.log";
    // The "service port:" line in the data folder's log marks a finished start-up; on timeout,
    // standard error is printed to show why.
    ASSERT_TRUE(WaitFor([&] { return TProgramProcess::ReadText(log).find("service port:") != std::string::npos; }))
        << TProgramProcess::ReadText(ErrorFile());
    // A program started with a POSIX rule must still end cleanly on SIGTERM, with exit code zero.
    program.Signal(SIGTERM);
    EXPECT_EQ(0, program.Wait());
}

} // namespace
