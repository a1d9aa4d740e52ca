// A first start killed at many points: the next normal start finds every table with its
// default rows and every trigger, whatever moment the kill hit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/sqlite/sql/sql_callcalc.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_pos.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

// The data-access objects in start-up order; on a new file this is the first start.
void Start(const std::string& path)
{
    TSQLBase master(path);
    master.Open();
    const TSQLInterfaceConfig config(&master);
    const TSQLGeneric generic(&master);
    const TSQLInhouseState inhouse(&master, nullptr);
    const TSQLMappings mappings(&master);
    const TSQLWakeupCalls wakeups(&master);
    const TSQLCallCalc callCalc(&master);
    const TSQLPOS pos(&master);
}

// Every table with its row count and every trigger, one line each.
std::string Shape(const std::string& path)
{
    TSQLBase master(path);
    if (!master.Open())
        return "cannot open";
    SQLite::TSQLBaseConnection& connection = *master.GetConnection();
    const SQLite::TSQLResult objects = connection.Query(
        "SELECT type,name FROM sqlite_master WHERE type IN ('table','trigger') ORDER BY type,name;");
    std::string shape;
    for (const SQLite::TSQLResult::TRow& object : objects.Rows()) {
        shape += object.at(0) + " " + object.at(1);
        if (object.at(0) == "table") {
            const SQLite::TSQLResult count = connection.Query("SELECT count(*) FROM " + SQLite::QuoteName(object.at(1)) + ";");
            shape += std::string(" ") + (count.Get(0) ? count.Get(0) : "?");
        }
        shape += "\n";
    }
    return shape;
}

// A child process that runs a first start on path; returns once the child begins it, so that
// the time a fork takes does not count.
pid_t StartChild(const std::string& path)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const char go = 1;
        static_cast<void>(write(ready[1], &go, 1));
        Start(path);
        _exit(0);
    }
    close(ready[1]);
    char go = 0;
    if (child > 0 && read(ready[0], &go, 1) != 1)
        ADD_FAILURE() << "the child did not begin";
    close(ready[0]);
    return child;
}

// Waits for the child's end; true when it ended by SIGKILL. A child that does not end in time
// is killed.
bool Reap(pid_t child)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "first start did not end";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

TEST(FirstStartKillTest, NextStartFindsEveryTableWithItsDefaultRows)
{
    TSqlTestFolder folder;
    const std::string reference = folder.File("reference.gwy");
    const pid_t whole = StartChild(reference);
    const auto begin = Clock::now();
    ASSERT_GT(whole, 0);
    ASSERT_FALSE(Reap(whole));
    Clock::duration firstStart = Clock::now() - begin;
    const std::string expected = Shape(reference);
    ASSERT_NE(expected.find("table Interface.Config 12\n"), std::string::npos) << expected;

    // Kill points spread over the whole first start. Later starts may run faster than the
    // measured one (warm caches): a start that ended before its kill shortens the span the
    // points spread over, and points go on until half of them landed mid-start.
    constexpr int kPoints = 30;
    int interrupted = 0;
    for (int point = 0; point < kPoints * 4 && (point < kPoints || interrupted < kPoints / 2); ++point) {
        const std::string path = folder.File("killed" + std::to_string(point) + ".gwy");
        const pid_t child = StartChild(path);
        const auto started = Clock::now();
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(firstStart * (point % kPoints) / kPoints);
        kill(child, SIGKILL);
        if (Reap(child))
            ++interrupted;
        else
            firstStart = std::min(firstStart, Clock::now() - started);
        Start(path);
        EXPECT_EQ(Shape(path), expected) << "killed after " << point % kPoints << "/" << kPoints << " of a first start";
    }
    EXPECT_GE(interrupted, kPoints / 2);
}
