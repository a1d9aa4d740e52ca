// The built program's console under a large answer and a long query: the memory that one
// large cell costs, and the greeting of another connection while a query runs.
#include "base/src/platform/resident_figures.h"
#include "rezezez/src/project/main/console_program_fixture.h"

namespace {

// Freed memory is reused at once and its pages go back to the system, as without the address
// checks: what other threads of the program allocate and free while the query runs (its
// start-up work on a loaded machine) does not pile up in the sanitizer's quarantine and count
// as the cell's.
class ConsoleLargeCellProgramTest : public ConsoleProgramFixture {
protected:
    ConsoleLargeCellProgramTest()
    {
        environment_ = {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"};
    }
};

TEST_F(ConsoleLargeCellProgramTest, LargeCellRaisesThePeakMemoryByLessThanFiveTimesTheCell)
{
    if (kResidentFiguresCannotJudge)
        GTEST_SKIP() << kResidentFiguresCannotJudge;
    const pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    auto client = LogIn();
    // A small answer first, so that what every answer needs is in place before the measure.
    client->Send("select 1\r\n");
    ASSERT_TRUE(client->ReadUntil(kConsolePrompt)) << client->Read();
    client->Take(kConsolePrompt);
    // The peak starts again from what is resident now: an earlier peak of the program's
    // start-up neither hides the cell's nor counts as it.
    const bool peakReset = process_status::ResetPeak(pid);
    const size_t before = PeakMemory(pid);
    ASSERT_GT(before, 0u);

    constexpr size_t cell = 20 * kConsoleMiB;
    client->Send("select zeroblob(" + std::to_string(cell) + ")\r\n");
    ASSERT_TRUE(client->ReadUntil(kConsolePrompt)) << client->Read().substr(0, 4096);
    const std::string answer = client->Take(kConsolePrompt);
    const size_t after = PeakMemory(pid);
    EXPECT_LT(after - before, 5 * cell) << "peak before " << before << ", after " << after;
    RecordProperty("PeakBefore", std::to_string(before));
    RecordProperty("PeakAfter", std::to_string(after));
    RecordProperty("PeakReset", peakReset ? "yes" : "no");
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

    TConsoleClient second(port_);
    ASSERT_TRUE(second.Valid());
    EXPECT_TRUE(second.ReadUntil("user: ")) << second.Read();
    second.Send("admin\r\n");
    EXPECT_TRUE(second.ReadUntil("password: ")) << second.Read();
    second.Send(password_ + "\r\n");
    EXPECT_TRUE(second.ReadUntil(kConsolePrompt)) << second.Read();
    // All of that while the first session's query still runs: it has no answer yet (the
    // worker read its line before it read the second's log-in).
    EXPECT_FALSE(first->ReadUntil(kConsolePrompt, 0)) << first->Read();
    // The query never ends: the program is killed when the test ends.
}

} // namespace
