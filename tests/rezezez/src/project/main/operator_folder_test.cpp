// The built program and its data folder: which folder a missing "--f" leads to, and who may
// read what the program writes there.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

class OperatorFolderTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(Work()); }

    std::string Work() const { return folder_.File("work"); }
    std::string Output() const { return folder_.File("stdout.txt"); }
    static std::string StartLog(const std::string& data) { return data + "/logs/Rezezez.log"; }

    // Starts the program, waits for its start-up to end and stops it cleanly.
    void RunOnce(const std::vector<std::string>& arguments, const std::string& data,
                 const std::string& program = GWY_PROGRAM_PATH)
    {
        TProgramProcess process(arguments, Work(), Output(), {}, program);
        ASSERT_TRUE(process.Started());
        ASSERT_TRUE(WaitFor(
            [&] { return TProgramProcess::ReadText(StartLog(data)).find("service port:") != std::string::npos; },
            60000))
            << process.Output();
        process.Signal(SIGTERM);
        ASSERT_EQ(0, process.Wait()) << process.Output();
        output_ = process.Output();
    }

    TSqlTestFolder folder_;
    std::string output_;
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
    // The program linked into a folder of its own: that folder becomes the data folder.
    const std::string bin = folder_.File("bin");
    std::filesystem::create_directories(bin);
    std::error_code linked;
    std::filesystem::create_hard_link(GWY_PROGRAM_PATH, bin + "/Rezezez", linked);
    if (linked)
        std::filesystem::copy_file(GWY_PROGRAM_PATH, bin + "/Rezezez");
    const std::filesystem::path content = std::filesystem::path(GWY_PROGRAM_PATH).parent_path() / "gui.gwy";
    std::filesystem::copy_file(content, bin + "/gui.gwy");
    const std::string missing = folder_.File("no-such-folder");

    RunOnce({"-c", "--f", missing}, bin, bin + "/Rezezez");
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
