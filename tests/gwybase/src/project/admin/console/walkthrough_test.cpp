// A person's walk through the console at a telnet client: login, cd, dir, cls, logout.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/src/generic/thread/wait_for.h"
#include "console_test_support.h"

namespace {

using consoletest::TConsoleFixture;

// Runs command; its standard output and error, and its exit status.
int RunCommand(const std::string& command, std::string& output)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConsoleWalkthroughTest, LoginChangeDirectoryListClearAndLogout)
{
    TConsoleFixture console;
    ASSERT_GT(console.Port, 0);
    std::string transcript;
    const int status = RunCommand(std::string("python3 '") + GWY_PEERS_DIR + "/console_walk.py' " +
                                      std::to_string(console.Port) + " admin Secret-1",
                                  transcript);
    EXPECT_EQ(status, 0) << transcript;
    EXPECT_EQ(console.Host.CountLogs("console: login 'admin' accepted (client: 127.0.0.1)"), 1u)
        << console.Host.AllLogs();
    EXPECT_TRUE(WaitFor([&] { return console.Listener->GetSessions().empty(); })) << "logged out";
    // The line is written after the session leaves the list.
    EXPECT_TRUE(WaitFor([&] { return console.Host.CountLogs("console: destroy '") == 1u; })) << console.Host.AllLogs();
}

} // namespace
