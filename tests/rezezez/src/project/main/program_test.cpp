// The built program as a subprocess: version query, service path texts and exit codes,
// and a console run stopped by signals.
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

class ProgramTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(Work()); }

    std::string Work() const { return folder_.File("work"); }
    std::string OutputFile() const { return folder_.File("stdout.txt"); }
    std::string LogFile(const std::string& data) const { return data + "/logs/Rezezez.log"; }

    // Runs the program to its end; its exit code.
    int RunToEnd(const std::vector<std::string>& arguments, std::string& output,
                 const std::vector<std::string>& environment = {})
    {
        TProgramProcess program(arguments, Work(), OutputFile(), environment);
        EXPECT_TRUE(program.Started());
        const int exitCode = program.Wait();
        output = program.Output();
        return exitCode;
    }

    TSqlTestFolder folder_;
};

bool IsVersionLine(const std::string& text)
{
    // 4.812.dd.dd.ddg CR LF
    const std::string head = "4.812.";
    if (text.size() != head.size() + 8 + 3 || text.compare(0, head.size(), head) != 0)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        const char c = text[head.size() + i];
        if (i % 3 == 2 ? c != '.' : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return text.compare(head.size() + 8, 3, "g\r\n") == 0;
}

} // namespace

TEST_F(ProgramTest, VersionPrintsOneLineAndWritesNoFile)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--version", "-c", "--f", "."}, {"-i", "--versionx"}}) {
        std::string output;
        EXPECT_EQ(0, RunToEnd(arguments, output)) << arguments[0];
        EXPECT_TRUE(IsVersionLine(output)) << output;
        EXPECT_TRUE(std::filesystem::is_empty(Work())) << "a file was written";
    }
}

TEST_F(ProgramTest, ServicePathFromAShellEndsWithMissingParameters)
{
    // The banner keeps the plain display name whatever the installation number.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-#2"}, {"-m", "--f", "x"}}) {
        std::string output;
        EXPECT_EQ(22, RunToEnd(arguments, output));
        EXPECT_EQ("halvik Rezezez 4.812\r\nconnecting service ... \r\n - missing or wrong parameters\r\n", output);
    }
}

TEST_F(ProgramTest, UnknownOptionPrintsTheUsageAndStartsNothing)
{
    // A token that only begins with "-i" or "-u" is no install or uninstall option.
    const std::string data = folder_.File("data");
    std::filesystem::create_directory(data);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-ix"}, {"-uninstall"}, {"-c", "--f", data, "--bogus"},
          {"--bogus", "-c", "--f", data}, {"-c", "--f", data, "--stop", "-cx"}}) {
        const std::string errors = folder_.File("stderr.txt");
        TProgramProcess program(arguments, Work(), OutputFile(), {}, GWY_PROGRAM_PATH, errors);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(22, program.Wait()) << arguments.back();
        EXPECT_EQ("", program.Output()) << arguments.back();
        const std::string usage = TProgramProcess::ReadText(errors);
        const std::string unknown = arguments[0] == "--bogus" ? "--bogus" : arguments.back();
        EXPECT_EQ(0u, usage.find("Rezezez: unknown option '" + unknown + "'\nusage: Rezezez --version\n")) << usage;
        EXPECT_NE(std::string::npos, usage.find("Rezezez -c [--f folder]")) << usage;
        EXPECT_TRUE(std::filesystem::is_empty(Work())) << "a file was written";
        EXPECT_TRUE(std::filesystem::is_empty(data)) << "the data folder was used";
    }
}

TEST_F(ProgramTest, RepeatedOptionOrEmptyArgumentPrintsTheUsageAndStartsNothing)
{
    // As run.sh passes its data folder and an operator's own "--f" after it: neither is taken.
    const std::string data = folder_.File("data");
    const std::string other = folder_.File("other");
    std::filesystem::create_directory(data);
    std::filesystem::create_directory(other);
    const struct {
        std::vector<std::string> arguments;
        std::string fault;
    } cases[] = {
        {{"-c", "--f", data, "--f", other}, "option '--f' given twice"},
        {{"-c", "--f", "'" + data + "'", "--stop", "--f", "'" + other + "'"}, "option '--f' given twice"},
        {{"-c", "--f", data, "-c"}, "option '-c' given twice"},
        {{"-c", "--f", data, "--tz:UTC", "--tz:CET"}, "option '--tz:' given twice"},
        {{"-i", "-#2", "-#3"}, "option '-#' given twice"},
        {{""}, "argument 1 is empty"},
        {{"-c", "--f", data, ""}, "argument 4 is empty"},
        {{"-c", " ", "--f", data}, "argument 2 is empty"},
    };
    for (const auto& c : cases) {
        const std::string errors = folder_.File("stderr.txt");
        TProgramProcess program(c.arguments, Work(), OutputFile(), {}, GWY_PROGRAM_PATH, errors);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(22, program.Wait()) << c.fault;
        EXPECT_EQ("", program.Output()) << c.fault;
        const std::string usage = TProgramProcess::ReadText(errors);
        EXPECT_EQ(0u, usage.find("Rezezez: " + c.fault + "\nusage: Rezezez --version\n")) << usage;
        EXPECT_TRUE(std::filesystem::is_empty(Work())) << "a file was written";
        EXPECT_TRUE(std::filesystem::is_empty(data)) << "the data folder was used";
        EXPECT_TRUE(std::filesystem::is_empty(other)) << "the other folder was used";
    }
}

TEST_F(ProgramTest, ConsoleRunStopsCleanlyOnEachStopSignal)
{
    // "-c" need not be the first token; a second signal during the shutdown changes nothing.
    // SIGHUP is a closed terminal.
    for (const std::vector<int>& signals :
         {std::vector<int>{SIGTERM}, {SIGINT, SIGINT}, {SIGQUIT, SIGTERM}, {SIGHUP, SIGHUP}}) {
        const std::string data = folder_.File("data" + std::to_string(signals[0]));
        std::filesystem::create_directory(data);
        TProgramProcess program({"--f", data, "-c"}, Work(), OutputFile());
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitFor(
            [&] { return TProgramProcess::ReadText(LogFile(data)).find("service port:") != std::string::npos; },
            60000));
        for (const int signal : signals)
            program.Signal(signal);
        ASSERT_EQ(0, program.Wait());

        const std::string log = TProgramProcess::ReadText(LogFile(data));
        size_t at = 0;
        for (const char* line : {"version: 4.812.", "process: ", "shutdown interface\r\n", "database disconnected",
                                 "uptime: ", "finished"}) {
            at = log.find(line, at);
            ASSERT_NE(std::string::npos, at) << line << " missing or out of order in:\n" << log;
        }
        EXPECT_TRUE(std::filesystem::exists(data + "/data.gwy"));
    }
}

// Standard output is a pipe whose reader has gone (a closed terminal's "| tee"): the run's
// further output is lost, and its stop still runs in order.
TEST_F(ProgramTest, ConsoleRunWhoseOutputPipeIsClosedStopsInOrder)
{
    const std::string data = folder_.File("piped");
    std::filesystem::create_directory(data);
    const std::string pipe = folder_.File("stdout.pipe");
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    // Opened before the program, so that its open for writing does not wait.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TProgramProcess program({"--f", data, "-c"}, Work(), pipe);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitFor(
        [&] { return TProgramProcess::ReadText(LogFile(data)).find("service port:") != std::string::npos; }, 60000));
    ::close(reader);
    program.Signal(SIGTERM);
    ASSERT_EQ(0, program.Wait());
    const std::string log = TProgramProcess::ReadText(LogFile(data));
    size_t at = 0;
    for (const char* line : {"shutdown interface\r\n", "database disconnected", "finished"}) {
        at = log.find(line, at);
        ASSERT_NE(std::string::npos, at) << line << " missing or out of order in:\n" << log;
    }
}

TEST_F(ProgramTest, ConsoleRunWhoseStartFailsExitsNonZero)
{
    // A data folder whose database cannot be opened: the log says why, the exit code is not 0.
    const std::string data = folder_.File("broken");
    std::filesystem::create_directories(data + "/data.gwy");
    std::string output;
    EXPECT_EQ(1, RunToEnd({"-c", "--f", data}, output));
    // The open fails without an exception; start-up then stops at its first missing store.
    const std::string log = TProgramProcess::ReadText(LogFile(data));
    EXPECT_NE(std::string::npos, log.find("database '" + data + "/data.gwy' failed")) << log;
    EXPECT_NE(std::string::npos, log.find("SQLConfig")) << log;
}

TEST_F(ProgramTest, TimeZoneOptionSetsTheZoneOfTheRun)
{
    // The zone rule is 5 hours east of UTC: 18000 seconds west, negative.
    const std::string data = folder_.File("zone");
    std::filesystem::create_directory(data);
    TProgramProcess program({"-c", "--tz:UTC-5", "--f", data}, Work(), OutputFile());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitFor(
        [&] { return TProgramProcess::ReadText(LogFile(data)).find("service port:") != std::string::npos; }, 60000));
    program.Signal(SIGTERM);
    ASSERT_EQ(0, program.Wait());
    EXPECT_NE(std::string::npos, TProgramProcess::ReadText(LogFile(data)).find(" gmt: -18000\r\n"));
}

TEST_F(ProgramTest, UninstallTextsAndCodes)
{
    // Unit files would go to a folder of the test's own; there is no service to remove.
    std::string output;
    const int exitCode = RunToEnd({"-u"}, output, {"GWY_UNIT_DIR=" + folder_.File("units")});
    const std::string banner = "halvik Rezezez 4.812\r\nconnecting service ... \r\n";
    if (geteuid() == 0) {
        EXPECT_EQ(1060 & 255, exitCode);
        EXPECT_EQ(banner + " - uninstall failed, service does not exist\r\n", output);
    } else {
        EXPECT_EQ(5, exitCode);
        EXPECT_EQ(banner + " - uninstall failed, access denied or missing admin rights\r\n", output);
    }
}

TEST_F(ProgramTest, BuildWebRunEndsWithoutOpeningTheDatabase)
{
    // No build folder in the home: the run fails and the content beside the program stays.
    const std::string data = folder_.File("web");
    const std::string home = folder_.File("home");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home);
    const std::string content = std::filesystem::path(GWY_PROGRAM_PATH).parent_path().string() + "/gui.gwy";
    const std::string before = TProgramProcess::ReadText(content);
    EXPECT_FALSE(before.empty()) << "the build makes " << content;
    std::string output;
    EXPECT_EQ(1, RunToEnd({"--build-web", "-c", "--f", data, "--reset"}, output, {"HOME=" + home}));
    EXPECT_NE(std::string::npos, output.find("web content: build of '")) << output;
    EXPECT_EQ(before, TProgramProcess::ReadText(content));
    EXPECT_FALSE(std::filesystem::exists(data + "/data.gwy"));
    EXPECT_FALSE(std::filesystem::exists(home + "/data.gwy"));
}

TEST_F(ProgramTest, BuildWebFillsTheContentBesideTheProgram)
{
    // The program linked into a folder of its own, so its "gui.gwy" is the test's.
    const std::string bin = folder_.File("bin");
    const std::string home = folder_.File("home");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home + "/builds/gui.gwy/js");
    std::error_code linked;
    std::filesystem::create_hard_link(GWY_PROGRAM_PATH, bin + "/Rezezez", linked);
    if (linked)
        std::filesystem::copy_file(GWY_PROGRAM_PATH, bin + "/Rezezez");
    std::ofstream(home + "/builds/gui.gwy/index.html") << "<html>start</html>";
    std::ofstream(home + "/builds/gui.gwy/js/app.js") << "let a = 1;";

    TProgramProcess program({"--build-web"}, Work(), OutputFile(), {"HOME=" + home}, bin + "/Rezezez");
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(0, program.Wait()) << program.Output();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((bin + "/gui.gwy").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    int files = 0;
    sqlite3_exec(
        db, "SELECT count(*) FROM filesystem WHERE name IN ('index.html','app.js');",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &files, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(2, files);
    EXPECT_FALSE(std::filesystem::exists(bin + "/data.gwy"));
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
}
