#include "platform/command.h"

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// The signal set of one line of the command's own status ("SigBlk:", "SigIgn:").
uint64_t SignalSet(const std::string& status, const std::string& name)
{
    const size_t at = status.find(name);
    return at == std::string::npos ? ~uint64_t(0) : std::stoull(status.substr(at + name.size()), nullptr, 16);
}

constexpr uint64_t Bit(int signal) { return uint64_t(1) << (signal - 1); }

} // namespace

// A command starts with no signal blocked and SIGPIPE as by default, though the caller blocks
// its stop signals and ignores SIGPIPE, as the program does.
TEST(RunCommandTest, TheCommandStartsWithNoSignalBlockedAndSigpipeByDefault)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigset_t before;
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &stops, &before));
    const auto previous = std::signal(SIGPIPE, SIG_IGN);

    std::string status;
    const int result = platform::RunCommand({"cat", "/proc/self/status"}, &status);

    std::signal(SIGPIPE, previous);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_EQ(0, result);
    EXPECT_EQ(0u, SignalSet(status, "SigBlk:")) << status;
    EXPECT_EQ(0u, SignalSet(status, "SigIgn:") & Bit(SIGPIPE)) << status;
}
