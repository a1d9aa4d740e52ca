// The built program's console against a client that sends line after line with a small
// receive window and reads nothing: a session takes its next line only while its output not
// yet gone out is under the bound, so the program's memory stays bounded, logged in or not,
// and what the session held goes back once the client closes.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

#include "base/src/platform/resident_figures.h"
#include "rezezez/src/project/main/console_program_fixture.h"

namespace console_flood_memory {

// Freed memory is reused at once and its pages go back to the system, as without the
// address checks.
const std::vector<std::string> kEnvironment{
    "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"};
// What the flood may cost the program, at its peak and after the close.
constexpr long kBoundKiB = 16 * 1024;
// The client's receive buffer.
constexpr int kReceiveWindow = 4096;
// The flood sends at most this much; a program without flow control reads all of it.
constexpr size_t kFloodBytes = size_t(16) << 20;
// The program is taken to have stopped once it took no byte of the flood for kQuietMs. Its
// CPU time is no sign: a session whose queue of lines is full drops the lines that find no
// room, so the program reads a flood for as long as its session takes to reach the output
// bound, which load can stretch past any deadline.
constexpr uint64_t kQuietMs = 1000;

struct TFlood {
    const char* Name;
    bool LoggedIn;
};

class ConsoleFloodProgramTest : public ConsoleProgramFixture, public testing::WithParamInterface<TFlood> {
protected:
    ConsoleFloodProgramTest() { environment_ = kEnvironment; }

    long ResidentKiB() const { return process_status::StatusKiB(pid_, "VmRSS"); }

    pid_t pid_ = 0;
};

// Sends lines on its own thread until the flood's bytes are out or the socket is shut down;
// counts what the program took.
class TLineFlood {
public:
    TLineFlood(int socket, const std::string& line) : socket_(socket), thread_([this, line] { Run(line); }) {}
    ~TLineFlood()
    {
        ::shutdown(socket_, SHUT_RDWR);
        thread_.join();
    }
    size_t Sent() const { return sent_; }
    // All of the flood was taken, or the program closed the connection.
    bool Ended() const { return ended_; }

private:
    void Run(const std::string& line)
    {
        std::string batch;
        while (batch.size() < 4096)
            batch += line;
        while (sent_ < kFloodBytes) {
            const ssize_t n = ::send(socket_, batch.data(), batch.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent_ += size_t(n);
        }
        ended_ = true;
    }

    const int socket_;
    std::atomic<size_t> sent_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

TEST_P(ConsoleFloodProgramTest, UnreadAnswersHoldTheSessionAndItsMemoryGoesWithTheClient)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    pid_ = ProgramPid();
    ASSERT_GT(pid_, 0);
    std::unique_ptr<TConsoleClient> client;
    if (GetParam().LoggedIn) {
        client = LogIn();
        client->Send("cd /\r\n");
        ASSERT_TRUE(client->ReadUntil(":/" + kConsolePrompt)) << client->Read();
    } else {
        // An address of its own: its failed log-ins delay no other client's.
        client = std::make_unique<TConsoleClient>(port_, "127.0.0.2");
        ASSERT_TRUE(client->ReadUntil("user: ")) << client->Read();
    }
    const long started = ResidentKiB();
    ASSERT_GT(started, 0);
    const bool peakReset = process_status::ResetPeak(pid_);
    const int window = kReceiveWindow;
    ASSERT_EQ(0, ::setsockopt(client->Socket(), SOL_SOCKET, SO_RCVBUF, &window, sizeof(window)));

    long peak = started;
    bool quiet = false;
    {
        TLineFlood flood(client->Socket(), "dir\r\n");
        // Till the program has stopped taking lines or has taken the whole flood, or its memory
        // has passed the bound. The flood is bounded: a program that takes bytes comes to its
        // end, so each wait lasts only while the program makes progress.
        size_t markSent = 0;
        uint64_t markTime = platform::GetTickCount64();
        const auto settled = [&] {
            peak = std::max(peak, ResidentKiB());
            const uint64_t now = platform::GetTickCount64();
            if (flood.Sent() != markSent) {
                markSent = flood.Sent();
                markTime = now;
            }
            quiet = now - markTime >= kQuietMs || flood.Ended();
            return quiet || peak - started > kBoundKiB;
        };
        for (size_t before = SIZE_MAX; before != flood.Sent();) {
            before = flood.Sent();
            if (WaitFor(settled))
                break;
        }
        std::cout << "flood: " << flood.Sent() << " bytes taken" << std::endl;
    }
    if (peakReset)
        peak = std::max(peak, process_status::StatusKiB(pid_, "VmHWM"));
    client.reset();
    long after = ResidentKiB();
    const bool returned = WaitFor([&] {
        after = ResidentKiB();
        return after - started < kBoundKiB;
    });
    const std::string figures = std::string(GetParam().Name) + ": VmRSS at the start " + std::to_string(started) +
                                " KiB, peak " + std::to_string(peak) + " KiB, after the close " +
                                std::to_string(after) + " KiB";
    RecordProperty("memory", figures);
    std::cout << figures << std::endl;
    EXPECT_TRUE(quiet) << figures;
    EXPECT_LT(peak - started, kBoundKiB) << figures;
    EXPECT_TRUE(returned) << figures;
    // The program still serves its console.
    const auto next = LogIn();
    next->Send("select 12345+54321\r\n");
    EXPECT_TRUE(next->ReadUntil("66666")) << next->Read();
    program_->Signal(SIGTERM);
    EXPECT_EQ(0, program_->Wait()) << Log();
}

INSTANTIATE_TEST_SUITE_P(Sessions, ConsoleFloodProgramTest,
                         testing::Values(TFlood{"LoggedIn", true}, TFlood{"NotLoggedIn", false}),
                         [](const testing::TestParamInfo<TFlood>& info) { return info.param.Name; });

} // namespace console_flood_memory
