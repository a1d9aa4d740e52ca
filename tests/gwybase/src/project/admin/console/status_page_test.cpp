// The status page ("dir" in /) and the check page ("check") of an instance console.
#include <gtest/gtest.h>

#include <fstream>

#include "console_instance_fixture.h"
#include "generic/task/scheduler.h"

namespace {

using consoletest::TInstanceConsole;
using consoletest::TrimLines;

// Fixture whose constructor gives every row of the "dir" page a known value; each test changes
// only the fields it checks, and the rest keep these values.
class StatusPageTest : public ::testing::Test {
protected:
    StatusPageTest()
    {
        TPmsLinkInfo& link = console_.Link.Info;
        link.Station = "12";
        link.SoapPort = 8080;
        link.ComServer = {"127.0.0.2", 1000, 1};
        link.LoggedIn = true;
        console_.Db.Config->SetValue("System", "HalvikVersion", "7.1");
        // The stored date "20261211" is shown with dots as "2026.12.11" on the pms row.
        console_.Db.Config->SetValue("System", "HalvikDate", "20261211");
        // ErrorCount appears on the status row as "warnings:   3".
        console_.Host.Status.ErrorCount = 3;
        console_.Host.Status.HasPostingObject = true;
        console_.Host.Status.Build = "11.22.33";
        // QueueRunning false makes the messages row read "deactivated !", next to the 5 orders.
        console_.Dispatcher.QueueRunning = false;
        console_.Dispatcher.Orders = 5;
        // The automates row counts these calls, so two of them show as 2.
        console_.Dispatcher.AddAutomate(33, 1);
        console_.Dispatcher.AddAutomate(100, 1);
        // One handler gives the comhandlers row its count of 1.
        console_.Dispatcher.Handlers.push_back(TDeviceHandlerInfo{});
        console_.Dispatcher.Handlers.back().Device = 1;
    }

    TInstanceConsole console_;
};

TEST_F(StatusPageTest, RowsInOrder)
{
    // The page is compared after TrimLines, and the expected text has no colour codes in it;
    // colours are checked on the raw reply below.
    const std::string page = TrimLines(console_.Run("dir"));
    EXPECT_EQ(page, "\n"
                    " station:      12              127.0.0.1:8080\n"
                    " mode:         com-server      127.0.0.2:1000\n"
                    " split:        func-server     n/a\n"
                    " rbox:         client          127.0.0.1:9100\n"
                    " pms:          7.1             2026.12.11\n"
                    "\n"
                    " uptime:       invalid time\n"
                    "\n"
                    " status:       deactivated     warnings:   3\n"
                    " dispatcher:   activated\n"
                    " messages:     deactivated !   orders:     5\n"
                    "\n"
                    " database:     connected       integrity:  ok\n"
                    " automates:    2\n"
                    " comhandlers:  1\n"
                    "\n"
                    "\n")
        << page;
    const std::string raw = console_.Raw("dir");
    // "\033[38;5;Nm" is the ANSI 256-colour foreground code. Because LoggedIn is true, the
    // com-server text gets colour 82.
    EXPECT_NE(raw.find("\033[38;5;82mcom-server "), std::string::npos) << "logged in: green";
    EXPECT_NE(raw.find("\033[38;5;178mdeactivated ! "), std::string::npos);
}

TEST_F(StatusPageTest, MissingPartsShownAsTheyAre)
{
    // Each change below alters one row: SetActive gives "activated" on the status row, Stopping
    // gives "shutdown" on the mode row, and a null Connector gives "n/a" on the rbox row.
    console_.Host.SetActive(true);
    console_.Host.Stopping = true;
    console_.Host.Connector = nullptr;
    console_.Link.Info.StationIP = "127.0.0.9";
    console_.Link.Info.SoapPort = -1;
    console_.Link.Info.ComServer = {};
    console_.Link.Info.FuncServer = {"127.0.0.3", 1001, 1};
    console_.Dispatcher.Running = false;
    console_.Dispatcher.QueueRunning = true;
    // HalvikVersion "0" shows as "n/a", while the date keeps its fixture value.
    console_.Db.Config->SetValue("System", "HalvikVersion", "0");
    const std::string page = TrimLines(console_.Run("dir"));
    const std::string lines[] = {
        " station:      12              127.0.0.9\n",  " mode:         shutdown        n/a\n",
        " split:        func-server     127.0.0.3:1001\n", " rbox:         n/a\n",
        " pms:          n/a             2026.12.11\n",  " status:       activated       warnings:   3\n",
        " dispatcher:   deactivated\n",                  " messages:     activated       orders:     5\n"
                                                         " database:",
        " automates:    0\n",
    };
    // Each line is searched from the end of the previous match, so order is enforced. On a miss
    // the position stays put, so the later lines are still reported.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = page.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << page;
        at = found == std::string::npos ? at : found + line.size();
    }
}

TEST_F(StatusPageTest, DamagedDatabaseFailsTheCheck)
{
    const std::string path = console_.Db.Path();
    // The connection is closed before the write and reopened after it, so the reopened connection
    // reads the damaged pages.
    console_.Db.Master->GetConnection()->Close();
    {
        // The stream is scoped so its destructor flushes and closes the file before Open runs.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Every page after the first (the schema) overwritten.
        file.seekp(4096);
        // Four pages of 4096 bytes each, starting at offset 4096, are filled with 0x5a.
        file.write(std::string(4 * 4096, '\x5a').data(), 4 * 4096);
    }
    // Open returns 0 here, so the database still counts as connected; only the integrity row turns
    // to "failed".
    ASSERT_EQ(console_.Db.Master->GetConnection()->Open(path, false), 0);
    const std::string page = TrimLines(console_.Run("dir"));
    EXPECT_NE(page.find(" database:     connected       integrity:  failed\n"), std::string::npos) << page;
}

TEST_F(StatusPageTest, CheckPageRowsAndTheLockedLinkFallback)
{
    // Held for the whole test, so that everything "dir" starts runs under it.
    const consoletest::TScaledTime fast(0.01);
    TScheduler scheduler(nullptr);
    console_.Host.Scheduler = &scheduler;
    // With the link and the dispatcher main marked locked, "dir" prints the check page instead of
    // the status page.
    console_.Link.Locked = true;
    console_.Dispatcher.MainLocked = true;
    // The last expected line ends in "11.22.33", the Build set by the fixture.
    const std::string page = TrimLines(console_.Run("dir"));
    const std::string lines[] = {
        "\n function                state\n",
        " dispatcher main:        locked\n",
        " dispatcher sub:         locked\n",
        " halvik communication:   locked\n",
        " database:               ok\n",
        " messages:               ok\n",
        " ksh:                    ok\n",
        " scheduler:              ok\n\n",
        " call calculation:       null\n",
        " pos postings:           init\n\n",
        " sql version:            3.",
        " sql changes:            ",
        " sql allocated memory:   ",
        " kb\n\n gwy version:            4.812.11.22.33\n\n\n",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = page.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << page;
        at = found == std::string::npos ? at : found + line.size();
    }
    EXPECT_EQ(page.find("station:"), std::string::npos) << "the status page gave way to the check page";
    // The host would otherwise keep a pointer to a scheduler that is destroyed when the test
    // returns.
    console_.Host.Scheduler = nullptr;
}

TEST_F(StatusPageTest, MissingLinkEndsTheCommandWithItsCondition)
{
    console_.Host.PmsLink = nullptr;
    const std::string reply = console_.Run("dir");
    // rfind(text, 0) == 0 is a starts-with test. The reply opens with the failed condition.
    EXPECT_EQ(reply.rfind("command failed: HalvikCommunication!=0\r\n", 0), 0u) << reply;
    // The operator reads the condition; where in the source it failed goes to the log only.
    EXPECT_EQ(reply.find("Line:"), std::string::npos) << reply;
    // An empty reply to a later command shows the failure did not end the session.
    EXPECT_EQ(console_.Run("cd /"), "") << "the session goes on";
}

} // namespace
