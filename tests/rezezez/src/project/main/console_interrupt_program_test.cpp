// The built program's console with a query that never ends: the connection's end and the
// program's stop interrupt it.
#include <unistd.h>

#include "rezezez/src/project/main/console_program_fixture.h"

namespace {

const std::string kEndlessQuery =
    "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n";
// A statement ended by the stop test logs this.
const std::string kInterruptedLine = "query interrupted";

class ConsoleInterruptProgramTest : public ConsoleProgramFixture {
protected:
    // Sends the endless query and waits until the program spends CPU time on it; the thread
    // that runs it.
    pid_t StartEndlessQuery(TConsoleClient& client, pid_t pid) const
    {
        const std::map<pid_t, uint64_t> before = ThreadTicks(pid);
        const uint64_t total = CpuTicks(pid);
        client.Send(kEndlessQuery);
        const uint64_t busy = uint64_t(sysconf(_SC_CLK_TCK)) / 5;
        EXPECT_TRUE(WaitFor([&] { return CpuTicks(pid) >= total + busy; })) << Log();
        return BusiestThreadSince(pid, before);
    }
};

TEST_F(ConsoleInterruptProgramTest, TheQueryOfAClosedConnectionIsInterruptedAndItsThreadEnds)
{
    const pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    auto first = LogIn();
    const pid_t query = StartEndlessQuery(*first, pid);
    ASSERT_GT(query, 0);
    first.reset();
    ASSERT_TRUE(WaitFor([&] { return Log().find(kInterruptedLine) != std::string::npos; })) << Log();
    // The thread that ran the query has ended: nothing spins on.
    EXPECT_TRUE(WaitFor([&] { return !ThreadExists(pid, query); }));

    // The database is free again: another session's statement is answered.
    auto second = LogIn();
    second->Send("select 41+1\r\n");
    ASSERT_TRUE(second->ReadUntil(kConsolePrompt)) << second->Read();
    EXPECT_NE(std::string::npos, second->Take(kConsolePrompt).find("42"));
}

TEST_F(ConsoleInterruptProgramTest, ATerminationRequestEndsTheProgramWhileAQueryRuns)
{
    const pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    auto client = LogIn();
    ASSERT_GT(StartEndlessQuery(*client, pid), 0);
    program_->Signal(SIGTERM);
    EXPECT_EQ(0, program_->Wait()) << Log();
    EXPECT_NE(std::string::npos, Log().find(kInterruptedLine)) << Log();
}

} // namespace
