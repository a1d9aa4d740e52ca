// The built program's console with one session's endless statement holding the database:
// another session's commands that read the database answer at once, with "busy" where the
// database is held, instead of waiting for the statement's time limit; once the statement
// has ended they read the database again.
#include "rezezez/src/project/main/console_program_fixture.h"

namespace console_busy_database {

const std::string kEndless =
    "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n";
const std::string kSqlPrompt = "/sql/" + kConsolePrompt;
const std::string kRootPrompt = ":/" + kConsolePrompt;
constexpr char kBusy[] = "database busy, command ignored";

using ConsoleBusyDatabaseProgramTest = ConsoleProgramFixture;

// What the session answers to line, up to its next prompt; empty when no prompt came.
std::string Answer(TConsoleClient& session, const std::string& line, const std::string& prompt)
{
    session.Send(line + "\r\n");
    return session.ReadUntil(prompt) ? session.Take(prompt) : std::string();
}

TEST_F(ConsoleBusyDatabaseProgramTest, CommandsOfAnotherSessionAnswerBusyWhileAStatementHoldsTheDatabase)
{
    auto holder = LogIn();
    holder->Send(kEndless);
    ASSERT_TRUE(WaitFor([&] { return TProgramProcess::CountIn(Log(), "holds the database") > 0; })) << Log();
    const auto other = LogIn();

    // The table listing, a statement and the status page, each answered while the statement
    // runs on (its limit is 30 s; a command that waits for it answers only after that).
    const std::string tables = Answer(*other, "dir", kSqlPrompt);
    EXPECT_NE(std::string::npos, tables.find(kBusy)) << tables;
    const std::string statement = Answer(*other, "select 12345+54321", kSqlPrompt);
    EXPECT_NE(std::string::npos, statement.find(kBusy)) << statement;
    ASSERT_FALSE(Answer(*other, "cd /", kRootPrompt).empty()) << other->Read();
    const std::string status = Answer(*other, "dir", kRootPrompt);
    EXPECT_TRUE(std::regex_search(status, std::regex("integrity:\\s*(\033\\[[0-9;]*m)*busy"))) << status;
    EXPECT_EQ(0u, TProgramProcess::CountIn(holder->Read() + Log(), "query interrupted")) << Log();

    // The holder goes: its statement is interrupted and the database serves the others again.
    holder.reset();
    ASSERT_FALSE(Answer(*other, "cd sql", kSqlPrompt).empty()) << other->Read();
    std::string answer;
    EXPECT_TRUE(WaitFor([&] {
        answer = Answer(*other, "select 12345+54321", kSqlPrompt);
        return answer.find("66666") != std::string::npos;
    })) << answer;
    const std::string listing = Answer(*other, "dir", kSqlPrompt);
    EXPECT_NE(std::string::npos, listing.find("table name")) << listing;
    EXPECT_EQ(std::string::npos, listing.find(kBusy)) << listing;
}

} // namespace console_busy_database
