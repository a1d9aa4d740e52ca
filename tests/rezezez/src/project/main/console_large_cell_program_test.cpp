// The built program's console under a large answer and a long query: the memory that one
// large cell costs, and the greeting of another connection while a query runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/socket/socket_test_support.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "platform/command.h"
#include "rezezez/src/project/main/database_file.h"
#include "rezezez/src/project/main/program_process.h"

namespace {

// A telnet client that answers no negotiation and keeps all it read.
class TLargeCellClient {
public:
    explicit TLargeCellClient(int port) : peer_(sockettest::TPeer::ConnectTo(port)) {}

    bool Valid() const { return peer_.Valid(); }
    bool Send(const std::string& text) const { return peer_.Send(text); }
    // Reads until what came since the last Take holds needle; what has arrived is read even
    // when the deadline has passed.
    bool ReadUntil(const std::string& needle, uint32_t milliseconds = kTestPatienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (read_.find(needle, mark_) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!peer_.WaitReadable(int(std::max<int64_t>(left.count(), 0))))
                return false;
            char buffer[65536];
            const ssize_t n = ::recv(peer_.Get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            read_.append(buffer, size_t(n));
        }
        return true;
    }
    // What came since the last Take up to and including needle.
    std::string Take(const std::string& needle)
    {
        const size_t found = read_.find(needle, mark_);
        const size_t end = found == std::string::npos ? read_.size() : found + needle.size();
        std::string part = read_.substr(mark_, end - mark_);
        mark_ = end;
        return part;
    }
    // Everything read so far.
    const std::string& Read() const { return read_; }

private:
    sockettest::TPeer peer_;
    std::string read_;
    size_t mark_ = 0;
};

// The prompt of a logged-in session ends with this, the colour of what is typed next.
const std::string kLargeCellPrompt = " # \033[38;5;15m";
constexpr size_t kLargeCellMiB = size_t(1) << 20;

class ConsoleLargeCellProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Data());
        // A first run makes the database; the console then gets a free port and an account.
        StartProgram("passiv");
        program_->Signal(SIGTERM);
        ASSERT_EQ(0, program_->Wait()) << Log();
        QueryDatabaseFile(Data() + "/data.gwy", "INSERT INTO 'Interface.Config'(Section,Key,Value) "
                                                "VALUES('Debug','Port','0');");
        std::string output;
        ASSERT_EQ(0, platform::RunCommand({std::string(GWY_SOURCE_DIR) + "/tools/create-admin-account.sh", Data()},
                                          &output));
        const size_t at = output.find("password ");
        ASSERT_NE(std::string::npos, at) << output;
        password_ = output.substr(at + 9, 20);
        std::filesystem::remove(Data() + "/logs/Rezezez.log");
        StartProgram("");
        port_ = std::atoi(ServicePort().c_str());
        ASSERT_GT(port_, 0) << Log();
    }

    std::string Work() const { return folder_.File("work"); }
    std::string Data() const { return folder_.File("data"); }
    std::string Log() const { return TProgramProcess::ReadText(Data() + "/logs/Rezezez.log"); }
    // The text after the first "service port: " of the log; empty while there is none.
    std::string ServicePort() const
    {
        std::smatch found;
        const std::string log = Log();
        return std::regex_search(log, found, std::regex("service port: ([^\r\n]+)")) ? found[1].str() : "";
    }
    // Starts the program and waits for its console step; expected: its port text, or any.
    void StartProgram(const std::string& expected)
    {
        program_ = std::make_unique<TProgramProcess>(std::vector<std::string>{"-c", "--f", Data()}, Work(),
                                                     folder_.File("out"));
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(WaitFor([&] {
            const std::string port = ServicePort();
            return !port.empty() && (expected.empty() || port == expected);
        })) << Log();
    }
    // The process of the program: the one whose working folder is this test's.
    pid_t ProgramPid() const
    {
        const std::filesystem::path work = std::filesystem::canonical(Work());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path() / "cwd", error) == work && !error)
                return pid_t(std::stol(name));
        }
        return -1;
    }
    // VmHWM of the program, in bytes; 0 when unknown.
    size_t PeakMemory(pid_t pid) const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:"))
                return size_t(std::stoull(line.substr(6))) * 1024;
        return 0;
    }
    // A connection that has logged in as admin and entered the SQL directory.
    std::unique_ptr<TLargeCellClient> LogIn()
    {
        auto client = std::make_unique<TLargeCellClient>(port_);
        EXPECT_TRUE(client->ReadUntil("user: ")) << client->Read();
        client->Send("admin\r\n");
        EXPECT_TRUE(client->ReadUntil("password: ")) << client->Read();
        client->Send(password_ + "\r\n");
        EXPECT_TRUE(client->ReadUntil(kLargeCellPrompt)) << client->Read();
        client->Take(kLargeCellPrompt);
        client->Send("cd sql\r\n");
        EXPECT_TRUE(client->ReadUntil("/sql/" + kLargeCellPrompt)) << client->Read();
        client->Take(kLargeCellPrompt);
        return client;
    }

    TSqlTestFolder folder_;
    std::unique_ptr<TProgramProcess> program_;
    std::string password_;
    int port_ = 0;
};

TEST_F(ConsoleLargeCellProgramTest, LargeCellRaisesThePeakMemoryByLessThanFiveTimesTheCell)
{
    const pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    auto client = LogIn();
    // A small answer first, so that what every answer needs is in place before the measure.
    client->Send("select 1\r\n");
    ASSERT_TRUE(client->ReadUntil(kLargeCellPrompt)) << client->Read();
    client->Take(kLargeCellPrompt);
    const size_t before = PeakMemory(pid);
    ASSERT_GT(before, 0u);

    constexpr size_t cell = 20 * kLargeCellMiB;
    client->Send("select zeroblob(" + std::to_string(cell) + ")\r\n");
    ASSERT_TRUE(client->ReadUntil(kLargeCellPrompt)) << client->Read().substr(0, 4096);
    const std::string answer = client->Take(kLargeCellPrompt);
    const size_t after = PeakMemory(pid);
    EXPECT_LT(after - before, 5 * cell) << "peak before " << before << ", after " << after;
    RecordProperty("PeakBefore", std::to_string(before));
    RecordProperty("PeakAfter", std::to_string(after));
    // The cell shows as escaped zero bytes cut to the window.
    EXPECT_NE(std::string::npos, answer.find("zeroblob(20971520)")) << answer.substr(0, 2048);
    EXPECT_NE(std::string::npos, answer.find(" \\x00\\x00\\x00")) << answer.substr(0, 2048);
    EXPECT_LT(answer.size(), size_t(4096)) << answer.substr(0, 2048);
}

TEST_F(ConsoleLargeCellProgramTest, AnotherConnectionIsGreetedAndLogsInWhileAQueryRuns)
{
    auto first = LogIn();
    // A query without end: it runs until the program is killed.
    first->Send("select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n");

    TLargeCellClient second(port_);
    ASSERT_TRUE(second.Valid());
    EXPECT_TRUE(second.ReadUntil("user: ")) << second.Read();
    second.Send("admin\r\n");
    EXPECT_TRUE(second.ReadUntil("password: ")) << second.Read();
    second.Send(password_ + "\r\n");
    EXPECT_TRUE(second.ReadUntil(kLargeCellPrompt)) << second.Read();
    // All of that while the first session's query still runs: it has no answer yet (the
    // worker read its line before it read the second's log-in).
    EXPECT_FALSE(first->ReadUntil(kLargeCellPrompt, 0)) << first->Read();
    // The query never ends: the program is killed when the test ends.
}

} // namespace
