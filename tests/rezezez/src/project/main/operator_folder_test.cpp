// The built program and its data folder: which folder a missing "--f" leads to, a command
// line that names none rightly, a folder named relative to the current one, and who may read
// what the program writes there.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "gwybase/src/project/gui/gui_test_support.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

constexpr char kFolderAdmin[] = "admin";
constexpr char kFolderAdminPassword[] = "Adm1n-Folder";

// A query value as a page's URLSearchParams writes it: "/" too is escaped.
std::string QueryValue(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*')
            encoded += char(c);
        else
            encoded += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return encoded;
}

class OperatorFolderTest : public testing::Test, public guitest::TWebClient {
protected:
    void SetUp() override { std::filesystem::create_directory(Work()); }
    int Port() const override { return webPort_; }

    std::string Work() const { return folder_.File("work"); }
    std::string Output() const { return folder_.File("stdout.txt"); }
    static std::string StartLog(const std::string& data) { return data + "/logs/Rezezez.log"; }

    // Starts the program, waits for its start-up to end (a start line of its own, not one of
    // an earlier run on the folder) and stops it cleanly.
    void RunOnce(const std::vector<std::string>& arguments, const std::string& data,
                 const std::string& program = GWY_PROGRAM_PATH)
    {
        const auto startLines = [&] {
            return TProgramProcess::CountIn(TProgramProcess::ReadText(StartLog(data)), "service port:");
        };
        const size_t before = startLines();
        TProgramProcess process(arguments, Work(), Output(), {}, program);
        ASSERT_TRUE(process.Started());
        ASSERT_TRUE(WaitFor([&] { return startLines() > before; }, 60000)) << process.Output();
        process.Signal(SIGTERM);
        ASSERT_EQ(0, process.Wait()) << process.Output();
        output_ = process.Output();
    }

    // The program linked into a folder of its own, with its web content: that folder is the
    // one a start without a data folder would use.
    std::string OwnProgram()
    {
        const std::string bin = folder_.File("bin");
        std::filesystem::create_directories(bin);
        std::error_code linked;
        std::filesystem::create_hard_link(GWY_PROGRAM_PATH, bin + "/Rezezez", linked);
        if (linked)
            std::filesystem::copy_file(GWY_PROGRAM_PATH, bin + "/Rezezez");
        const std::filesystem::path content = std::filesystem::path(GWY_PROGRAM_PATH).parent_path() / "gui.gwy";
        std::filesystem::copy_file(content, bin + "/gui.gwy");
        return bin + "/Rezezez";
    }

    TSqlTestFolder folder_;
    std::string output_;
    int webPort_ = 0;
};

// Group and others bits of a file or folder.
std::filesystem::perms Shared(const std::filesystem::path& path)
{
    using std::filesystem::perms;
    return std::filesystem::symlink_status(path).permissions() & (perms::group_all | perms::others_all);
}

} // namespace

TEST_F(OperatorFolderTest, AMissingDataFolderIsNamedWithTheFolderUsed)
{
    // The program in a folder of its own: that folder becomes the data folder.
    const std::string program = OwnProgram();
    const std::string bin = std::filesystem::path(program).parent_path();
    const std::string missing = folder_.File("no-such-folder");

    RunOnce({"-c", "--f", missing}, bin, program);
    const std::string line = "data folder: '" + missing + "/' not found, using '" + bin + "/'";
    const std::string log = TProgramProcess::ReadText(StartLog(bin));
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    EXPECT_NE(std::string::npos, output_.find(line)) << output_;
    EXPECT_TRUE(std::filesystem::exists(bin + "/data.gwy"));
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A folder that exists is taken without that line.
    const std::string data = folder_.File("data");
    std::filesystem::create_directory(data);
    RunOnce({"-c", "--f", data}, data);
    EXPECT_EQ(std::string::npos, output_.find("data folder:")) << output_;
}

TEST_F(OperatorFolderTest, NothingTheProgramWritesIsReadableByOthers)
{
    // The folder made private as the operator is told to; the program started with a umask that
    // would let everybody read, so its own start-up has to close that.
    const std::string data = folder_.File("private");
    ASSERT_EQ(0, ::mkdir(data.c_str(), 0700));
    const mode_t previous = ::umask(0);
    RunOnce({"-c", "--f", data}, data);
    ::umask(previous);

    EXPECT_EQ(Shared(data), std::filesystem::perms::none);
    std::vector<std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        seen.push_back(std::filesystem::relative(entry.path(), data).string());
        EXPECT_EQ(Shared(entry.path()), std::filesystem::perms::none) << entry.path();
    }
    for (const char* file : {"data.gwy", "logs", "logs/Rezezez.log"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), file), seen.end()) << file << " was not written";
}

// An option without its value, or with another option in its place, is a wrong parameter:
// the usage and exit 22 before anything starts, so no folder, file or state is made beside
// the program or in the current folder, and nothing is written to standard output.
TEST_F(OperatorFolderTest, AnOptionWithoutItsValueStartsNothing)
{
    const std::string program = OwnProgram();
    const std::string bin = std::filesystem::path(program).parent_path();
    const struct {
        std::vector<std::string> arguments;
        const char* option;
    } cases[] = {
        {{"-c", "--f"}, "--f"},
        {{"-c", "--f", "--stop"}, "--f"},
        {{"--f", "-c"}, "--f"},
        {{"-c", "--f", "''"}, "--f"},
        {{"-c", "--f", "\"\""}, "--f"},
        {{"-c", "--tz:"}, "--tz:"},
        {{"-c", "--tz:--stop"}, "--tz:"},
        {{"-i", "-#"}, "-#"},
        {{"-i", "-#-m"}, "-#"},
        {{"-u", "-#", "2"}, "-#"},
        // The version query does not pass over it.
        {{"--version", "-c", "--f"}, "--f"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += " " + argument;
        SCOPED_TRACE(line);
        const std::string errors = folder_.File("stderr.txt");
        TProgramProcess process(c.arguments, Work(), Output(), {"GWY_STATE_DIR=" + folder_.File("state")}, program,
                                errors);
        ASSERT_TRUE(process.Started());
        EXPECT_EQ(22, process.Wait()) << process.Output();
        EXPECT_EQ("", process.Output());
        const std::string usage = TProgramProcess::ReadText(errors);
        EXPECT_EQ(0u, usage.find(std::string("Rezezez: option '") + c.option + "' needs a value\nusage: Rezezez --version\n"))
            << usage;
        EXPECT_TRUE(std::filesystem::is_empty(Work())) << "a file was made in the current folder";
        EXPECT_FALSE(std::filesystem::exists(folder_.File("state"))) << "the start arguments were stored";
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(bin))
            beside.push_back(entry.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"Rezezez", "gui.gwy"})) << "a file was made beside the program";
    }
}

// Started with a data folder relative to its current folder, the program gives the pages a
// log file that the file service serves: the dashboard's log request gets the log.
TEST_F(OperatorFolderTest, ARelativeDataFolderServesItsLogToThePages)
{
    const std::string data = Work() + "/data";
    std::filesystem::create_directory(data);
    RunOnce({"-c", "--stop", "--f", "data"}, data);
    QueryDatabaseFile(data + "/data.gwy",
                      "DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key='Port';"
                      "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');");
    std::ofstream(data + "/accounts.txt") << kFolderAdmin << ";"
                                          << guitest::StoredHash(kFolderAdmin, kFolderAdminPassword)
                                          << ";Administrator;0xFFFF;4\n";
    std::filesystem::remove(StartLog(data));

    TProgramProcess process({"-c", "--stop", "--f", "data"}, Work(), Output());
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(WaitFor([&] { return road_test::FindWebPort(TProgramProcess::ReadText(StartLog(data)), webPort_); }))
        << process.Output();
    const std::string session = LoginWhileBusy(kFolderAdmin, kFolderAdminPassword);
    ASSERT_FALSE(session.empty()) << process.Output();
    const std::vector<std::string> headers{"x-gwy-session: " + session};
    const std::string logFile = RequestWhileBusy("GET", "/gwy/api/v1/gwy.json", headers).Json()["meta"]["logFile"].asString();
    ASSERT_FALSE(logFile.empty()) << process.Output();

    const guitest::TAnswer answer =
        RequestWhileBusy("GET", "/gwy/api/v1/proxy/get/file/?f=" + QueryValue(logFile), headers);
    EXPECT_EQ(answer.Status, 200) << logFile << "\n" << answer.Head;
    EXPECT_NE(answer.Body.find("service port:"), std::string::npos) << answer.Body;
    process.Signal(SIGTERM);
    EXPECT_EQ(0, process.Wait()) << process.Output();
}

TEST_F(OperatorFolderTest, AFlagThatBeginsAsTheFolderOptionLeavesTheFolderToIt)
{
    // "--fs" before "--f": the folder is the value of "--f", not the "s" after "--f" in "--fs".
    const std::string data = folder_.File("data");
    std::filesystem::create_directory(data);
    RunOnce({"-c", "--fs", "--f", data}, data);
    EXPECT_EQ(std::string::npos, output_.find("data folder:")) << output_;
    EXPECT_TRUE(std::filesystem::exists(data + "/data.gwy"));
}
