// The built program with an endless statement from the telnet console beside the money
// road: the statement ends by its time limit, the log names the session that holds the
// database once, and a sales file dropped meanwhile is booked; a task that waits behind it
// does not make the task watchdog shut the interface down.
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/console_program_fixture.h"

namespace {

const std::string kLimitQuery =
    "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)\r\n";
// Of the statement time limit's log lines.
constexpr char kHoldsLine[] = "holds the database";
constexpr char kTimeLimitLine[] = "query interrupted: time limit";
constexpr char kBackupEndLine[] = "daily backup finished";
// A statement answered busy is asked again this often at most.
constexpr int kSelectsAtMost = 50;

class ConsoleTimeLimitProgramTest : public road_test::RoadFixture {
protected:
    // The configured program's data folder with the console on a free port, an administrator
    // and the statements' time limit in seconds (unscaled). A log-in has the longest time there
    // is: the default 60 s leaves 1.2 s at the road's time scale, past which a loaded machine
    // has the connection closed before the prompt.
    void PrepareConsole(const std::string& limitSeconds)
    {
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE Section='Debug' AND Key IN ('Port','StatementTimeLimit',"
            "'LoginTimeout');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','LoginTimeout','86400');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','" +
            limitSeconds + "');");
        password_ = CreateAdminAccount(Data());
        ASSERT_FALSE(password_.empty());
    }
    // Asks the session's task list until no task is running and the start-up tasks have gone
    // from it (those that take the interface and wait for the database); the session is left
    // in the root folder.
    static bool WaitStartUpTasksRun(TConsoleClient& session)
    {
        const std::string prompt = ":/task/" + kConsolePrompt;
        session.Send("cd /task/\r\n");
        if (!session.ReadUntil(prompt))
            return false;
        session.Take(prompt);
        const std::regex running(
            "_gwy_syncstatus|_start_messages|_webserver_restart|_start_halvik_communication|_setup_|\\brun\\b");
        const bool run = WaitFor([&] {
            session.Send("dir\r\n");
            return session.ReadUntil(prompt) && !std::regex_search(session.Take(prompt), running);
        });
        session.Send("cd /\r\n");
        const std::string root = ":/" + kConsolePrompt;
        if (!run || !session.ReadUntil(root))
            return false;
        session.Take(root);
        return true;
    }

    std::string password_;
};

TEST_F(ConsoleTimeLimitProgramTest, AnEndlessStatementEndsByItsLimitAndASalesFileDroppedMeanwhileIsBooked)
{
    // 500 s at the road's time scale: 10 s, above the task watchdog's shortest limit.
    PrepareConsole("500");
    Start();
    const int port = WaitLoggedPort("service port: (\\d+)");
    ASSERT_GT(port, 0);
    // The interface has started and logged in to the PMS, and its start-up tasks have run: the
    // sync status, which waits for the database with the instance lock held, would keep the
    // console's commands out for as long as the statement runs.
    ASSERT_TRUE(WaitFor([&] { return LogCount("'GWYLoginResult'") > 0; })) << Log();
    const auto other = ConsoleLogIn(port, password_);
    ASSERT_TRUE(WaitStartUpTasksRun(*other)) << other->Read();
    // So has the start-up in-house check, up to the guest list it writes: the switches it
    // stores wait for the database with the interface held, which would keep the console's
    // commands out for as long as the statement runs.
    ASSERT_TRUE(WaitFor([&] { return LogCount("written new remote file") > 0; })) << Log();
    const auto client = ConsoleLogIn(port, password_);
    client->Send(kLimitQuery);
    ASSERT_TRUE(WaitFor([&] { return LogCount(kHoldsLine) > 0; })) << Log();
    // A scheduled task that needs the database, the daily backup, waits behind the statement.
    // It starts a new log file: from here on the lines are read from the program's standard
    // output, which has the whole run.
    const size_t backupsBefore = TProgramProcess::CountIn(program_->Output(), kBackupEndLine);
    // A command that finds the interface held a moment is answered "interface busy, command
    // ignored": the operator gives it again.
    const std::string root = ":/" + kConsolePrompt;
    ASSERT_TRUE(WaitFor([&] {
        other->Send("backup\r\n");
        return other->ReadUntil(root) && other->Take(root).find("interface busy") == std::string::npos;
    })) << other->Read();
    ASSERT_TRUE(WaitFor([&] { return TProgramProcess::CountIn(program_->Output(), "_daily_backup") > 0; }))
        << program_->Output();
    WriteRemote("HOTEL.EXP", road_test::kSalesText);
    Json::Value notice;
    notice["cmd"] = "notice";
    notice["name"] = "HOTEL.EXP";
    notice["action"] = 3;
    ASSERT_TRUE(connector_->Command(notice)["ok"].asBool());
    ASSERT_TRUE(client->ReadUntil(kTimeLimitLine, 120000)) << client->Read() << Log();
    // The backup started a new log file: the whole run is on the standard output.
    ASSERT_TRUE(WaitFor([&] { return BookedAmounts().size() >= road_test::kSalesBookings.size(); }))
        << program_->Output();
    EXPECT_EQ(BookedAmounts(), road_test::kSalesBookings);
    const std::string output = program_->Output();
    EXPECT_EQ(1u, TProgramProcess::CountIn(output, kHoldsLine)) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("console: session \\d+ holds the database")));
    EXPECT_TRUE(std::regex_search(output, std::regex(std::string("console: session \\d+: ") + kTimeLimitLine)));
    EXPECT_EQ(0u, TProgramProcess::CountIn(output, "task: no response")) << output;
    // The database is free again for the same session once the backup that waited behind the
    // statement has ended. A statement that finds it held by another thread meanwhile is
    // answered busy at once, and asked again.
    ASSERT_TRUE(WaitFor([&] { return TProgramProcess::CountIn(program_->Output(), kBackupEndLine) > backupsBefore; }))
        << program_->Output();
    const std::string prompt = ":/sql/" + kConsolePrompt;
    client->Take(kTimeLimitLine);
    bool free = false;
    for (int asked = 0; asked < kSelectsAtMost && !free; ++asked) {
        client->Send("select 12345+54321\r\n");
        ASSERT_TRUE(client->ReadUntil(prompt)) << client->Read();
        free = client->Take(prompt).find("66666") != std::string::npos;
    }
    EXPECT_TRUE(free) << client->Read();
    program_->Signal(SIGTERM);
    EXPECT_EQ(0, program_->Wait()) << program_->Output();
}

} // namespace
