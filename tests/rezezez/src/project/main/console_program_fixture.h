#pragma once
// The built program with its console on a free port and an administrator account, and a
// telnet client that logs in to it.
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
#include "rezezez/src/project/main/process_status.h"
#include "rezezez/src/project/main/program_cpu.h"
#include "rezezez/src/project/main/program_process.h"

// A telnet client that answers no negotiation and keeps all it read.
class TConsoleClient {
public:
    explicit TConsoleClient(int port) : peer_(sockettest::TPeer::ConnectTo(port)) {}
    // From the loopback address source (such as "127.0.0.2").
    TConsoleClient(int port, const char* source) : peer_(sockettest::TPeer::ConnectFrom(source, port)) {}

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
    int Socket() const { return peer_.Get(); }

private:
    sockettest::TPeer peer_;
    std::string read_;
    size_t mark_ = 0;
};

// The prompt of a logged-in session ends with this, the colour of what is typed next.
const std::string kConsolePrompt = " # \033[38;5;15m";
constexpr size_t kConsoleMiB = size_t(1) << 20;

// Makes the administrator account of the data folder; its password, empty on failure.
inline std::string CreateAdminAccount(const std::string& data)
{
    std::string output;
    if (platform::RunCommand({std::string(GWY_SOURCE_DIR) + "/tools/create-admin-account.sh", data}, &output) != 0)
        return "";
    const size_t at = output.find("password ");
    return at == std::string::npos ? "" : output.substr(at + 9, 20);
}

// A connection that has logged in as admin and entered the SQL directory.
inline std::unique_ptr<TConsoleClient> ConsoleLogIn(int port, const std::string& password)
{
    auto client = std::make_unique<TConsoleClient>(port);
    EXPECT_TRUE(client->ReadUntil("user: ")) << client->Read();
    client->Send("admin\r\n");
    EXPECT_TRUE(client->ReadUntil("password: ")) << client->Read();
    client->Send(password + "\r\n");
    EXPECT_TRUE(client->ReadUntil(kConsolePrompt)) << client->Read();
    client->Take(kConsolePrompt);
    client->Send("cd sql\r\n");
    EXPECT_TRUE(client->ReadUntil("/sql/" + kConsolePrompt)) << client->Read();
    client->Take(kConsolePrompt);
    return client;
}

class ConsoleProgramFixture : public testing::Test {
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
        password_ = CreateAdminAccount(Data());
        ASSERT_FALSE(password_.empty());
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
                                                     folder_.File("out"), environment_);
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(WaitFor([&] {
            const std::string port = ServicePort();
            return !port.empty() && (expected.empty() || port == expected);
        })) << Log();
    }
    // The process of the program: the one whose working folder is this test's.
    pid_t ProgramPid() const { return process_status::ProcessIn(Work()); }
    // VmHWM of the program, in bytes; 0 when unknown.
    size_t PeakMemory(pid_t pid) const
    {
        return size_t(std::max(process_status::StatusKiB(pid, "VmHWM"), 0L)) * 1024;
    }
    // A connection that has logged in as admin and entered the SQL directory.
    std::unique_ptr<TConsoleClient> LogIn() { return ConsoleLogIn(port_, password_); }

    TSqlTestFolder folder_;
    // Variables the program runs with beside the test's own; a test sets them before SetUp.
    std::vector<std::string> environment_;
    std::unique_ptr<TProgramProcess> program_;
    std::string password_;
    int port_ = 0;
};
