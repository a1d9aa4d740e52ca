// The control commands: parameter answers, the instance commands they post, the waits of the
// switching commands, backup and restore of the database, kill and the session list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "console_instance_fixture.h"
#include "generic/sqlite/connection.h"
#include "generic/task/scheduler.h"
#include "generic/thread/thread.h"

namespace {

using consoletest::Input;
using consoletest::TInstanceConsole;
using consoletest::TScaledTime;
using consoletest::TWebPeer;

// An empty expected reply means the command was accepted without any text.
TEST(ControlCommandsTest, ParameterAnswers)
{
    TInstanceConsole console;
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"shutdown x", "unknown parameter: x\r\n"},
        {"shutdown 0", "unknown parameter: 0\r\n"},
        {"SHUTDOWN", "missing parameter\r\n"},
        {"shutdown 5", "connector '5' not found\r\n"},
        {"shutdown 7", "shutdown connector '7'\r\n"},
        {"restart all", "wrong parameter\r\n"},
        {"restart gwyx", "wrong parameter\r\n"},
        {"start xyz", "wrong parameter\r\n"},
        {"backup db", "unknown parameter:  db\r\n"},
        {"restore x", "unknown parameter:  x\r\n"},
        {"clear xyz", "unknown parameter:  xyz\r\n"},
        {"clear mem", ""},
        {"clear memory", ""},
        {"clear user", ""},
        {"kill user 3", ""},
        {"kill foo", "unknown parameter:  foo\r\n"},
        {"kill automate 99", "automate '99' not found\r\n"},
        {"deactivate", "interface already deactivated\r\n"},
        {"stop gwy", "interface already deactivated\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console.Run(c.line), c.reply) << c.line;
    // None of these lines reached TriggerFunction. Both "shutdown 5" and "shutdown 7" asked the
    // connector fake, and its answer alone decided between "not found" and the shutdown line.
    EXPECT_TRUE(console.Host.TakeTriggered().empty());
    EXPECT_EQ(console.Connector.Calls, (std::vector<std::string>{"trigger 5 2", "trigger 7 2"}));
    console.Cd("/proc/msg");
    EXPECT_EQ(console.Run("dir"), "peak measure not available\r\n");
}

TEST(ControlCommandsTest, PostedInstanceCommands)
{
    // The fake host leaves its events as they are: a switch waits out its (scaled) limit.
    const TScaledTime fast(0.01);
    // This uses the plain fixture with web session 66001, driven through Input, whose rendered
    // output is ignored here.
    consoletest::TConsoleFixture console;
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    // Each case gives the active state to set first and the single code expected. "restart gwy"
    // posts 11108 while active but 11101 while inactive.
    const struct {
        bool active;
        const char* line;
        uint32_t code;
    } cases[] = {
        {false, "activate", 11101},    {false, "start gwy", 11101},   {true, "deactivate", 11116},
        {true, "stop gwy", 11102},     {true, "stop gwy sql", 11104}, {true, "restart gwy", 11108},
        {false, "restart gwy", 11101}, {true, "syncstatus", 11006},   {true, "csa", 11005},
        {true, "backup", 11107},       {true, "restart web", 13000},  {true, "start ksh", 11105},
        {true, "stop ksh", 11106},     {true, "start log", 14001},    {true, "stop log", 14002},
        {true, "refresh all", 11008},  {true, "clear inhouse", 11003}, {true, "clear messages", 11004},
        {true, "clear history", 11007}, {true, "clear error", 11011}, {true, "clear backup", 11110},
        {true, "clear taa", 11030},    {true, "clear peak", 11040},   {true, "clear eod", 11012},
        {true, "shutdown", 11103},
    };
    for (const auto& c : cases) {
        // Setting the state first keeps "activate" and "deactivate" from being refused as already
        // in that state.
        console.Host.SetActive(c.active);
        Input(*console.Listener, 66001, c.line);
        // TakeTriggered empties the record, so each case sees only its own codes.
        EXPECT_EQ(console.Host.TakeTriggered(), std::vector<uint32_t>{c.code}) << c.line;
    }
    // "import" is tried from /sql/, where it posts its own code.
    Input(*console.Listener, 66001, "cd sql");
    Input(*console.Listener, 66001, "import");
    EXPECT_EQ(console.Host.TakeTriggered(), std::vector<uint32_t>{11126});
    EXPECT_FALSE(console.Listener->FindConsole(66001)->IsAlive()) << "shutdown ends the session's wait";
}

TEST(ControlCommandsTest, BusyInstanceIgnoresGuardedCommandsOnly)
{
    const TScaledTime fast(0.01);
    consoletest::TConsoleFixture console;
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    console.Host.Busy = true;
    // Web output starts with the 8-character marker "<!--7-->"; the message plus "\r" is 32
    // characters, so 40 characters cover exactly both.
    EXPECT_EQ(Input(*console.Listener, 66001, "csa").substr(0, 40), "<!--7-->interface busy, command ignored\r");
    EXPECT_TRUE(console.Host.TakeTriggered().empty());
    Input(*console.Listener, 66001, "clear error");
    Input(*console.Listener, 66001, "activate");
    // These two commands still post while busy, in the order sent.
    EXPECT_EQ(console.Host.TakeTriggered(), (std::vector<uint32_t>{11011, 11101}));
}

TEST(ControlCommandsTest, SwitchingWaitsForTheSwitchAndTheWaitIsBounded)
{
    const TScaledTime fast(0.01);
    TInstanceConsole console;
    // The callback runs inside TriggerFunction, so the start switch ends as soon as the command
    // posts it.
    console.Host.OnTrigger([&](uint32_t code) { console.Host.EndSwitch(code == 11101); });
    const std::string on = console.Raw("activate");
    // The cursor is hidden while waiting and shown again at the end; no dot appears in between.
    EXPECT_EQ(on, "\033[?25l\033[38;5;15m\r\n\033[?25h") << "no dot: ended at once";
    // The first activate left Active set, so the second is refused.
    EXPECT_EQ(console.Run("activate"), "interface already activated\r\n");
    // With no callback, deactivate's switch never runs, so the wait runs to its limit.
    console.Host.OnTrigger(nullptr);
    const std::string off = console.Run("deactivate");
    EXPECT_EQ(console.Host.TakeTriggered(), (std::vector<uint32_t>{11101, 11116}));
    EXPECT_EQ(off.substr(0, 3), "...");
    // Each dot goes alone, with no padding.
    EXPECT_EQ(off.find('\0'), std::string::npos);
    // The message names 60 s whatever the time scale.
    EXPECT_NE(off.find("no change within 60 s, see the log\r\n"), std::string::npos) << off;
}

TEST(ControlCommandsTest, ASwitchIsAnsweredWhenItsAttemptEndedNotByTheEventsBeforeIt)
{
    const TScaledTime fast(0.01);
    TInstanceConsole console;
    // The interface is off, but its activated event is still set: the switch the command
    // asks for has not run yet, whatever the events say.
    console.Host.Active = false;
    console.Host.Activated = true;
    const std::string waited = console.Run("activate");
    EXPECT_EQ(waited.substr(0, 3), "...") << waited;
    EXPECT_NE(waited.find("no change within 60 s, see the log\r\n"), std::string::npos) << waited;
    // The attempt that ends after the command is the one told, here a failed start.
    console.Host.OnTrigger([&](uint32_t code) {
        // FailStart runs a Start ticket that counts a failure and stores the reason that the reply
        // quotes.
        if (code == 11101)
            console.Host.FailStart("the PMS link did not start");
    });
    const std::string failed = console.Run("activate");
    EXPECT_NE(failed.find("interface start failed: the PMS link did not start\r\n"), std::string::npos) << failed;
    // A switch off likewise waits for the deactivation, not for the event.
    console.Host.OnTrigger(nullptr);
    // Active with the activated event cleared; with no callback the stop never runs, so the wait
    // times out.
    console.Host.SetActive(true);
    console.Host.Activated = false;
    EXPECT_NE(console.Run("deactivate").find("no change within 60 s"), std::string::npos);
}

// A switch that another command ran, or one that had begun before the command, is not the
// answer: the wait goes on for the command's own switch.
TEST(ControlCommandsTest, ASwitchIsAnsweredByItsOwnAttemptOnly)
{
    const TScaledTime fast(0.01);
    TInstanceConsole console;
    console.Host.SetActive(true);
    // A restart that another command asked for ends while "deactivate" waits.
    console.Host.OnTrigger([&](uint32_t) {
        console.Host.Tickets.Take(TSwitchKind::Restart);
        console.Host.Tickets.Run(TSwitchKind::Restart, [&] { console.Host.SetActive(false); });
    });
    EXPECT_NE(console.Run("deactivate").find("no change within 60 s"), std::string::npos);
    // A start that another command asked for began before "activate" and ends after it.
    std::atomic<bool> began{false};
    std::atomic<bool> release{false};
    // The ticket is taken before the command runs, so this start predates the command's own.
    console.Host.Tickets.Take(TSwitchKind::Start);
    std::thread earlier([&] {
        console.Host.Tickets.Run(TSwitchKind::Start, [&] {
            began = true;
            // The switch stays open until released from the trigger callback below.
            WaitFor([&] { return release.load(); });
        });
    });
    // The earlier switch must already be running before "activate" is sent.
    EXPECT_TRUE(WaitFor([&] { return began.load(); }));
    // The earlier switch is released and joined inside the trigger, so it ends after the command
    // posted and still does not answer it.
    console.Host.OnTrigger([&](uint32_t) {
        release = true;
        earlier.join();
    });
    EXPECT_NE(console.Run("activate").find("no change within 60 s"), std::string::npos);
    // Its own switch answers it.
    console.Host.OnTrigger([&](uint32_t) { console.Host.EndSwitch(true); });
    EXPECT_EQ(console.Run("activate").find("no change within"), std::string::npos);
    EXPECT_TRUE(console.Host.IsActiveFlag());
}

// A stop of the instance never runs the switch: the wait ends with it, without a verdict.
TEST(ControlCommandsTest, TheWaitForASwitchEndsWhenTheInstanceStops)
{
    const TScaledTime fast(0.01);
    // Each command gets a fresh console. Only "activate" starts from off, so no command is refused
    // as already in that state.
    for (const char* command : {"activate", "deactivate", "restart gwy"}) {
        SCOPED_TRACE(command);
        TInstanceConsole console;
        console.Host.SetActive(std::string(command) != "activate");
        // Setting Stopping makes IsEventSet(Stop) true during the trigger, before any switch runs.
        console.Host.OnTrigger([&](uint32_t) { console.Host.Stopping = true; });
        const std::string answer = console.Raw(command);
        EXPECT_EQ(answer.find("no change within"), std::string::npos) << answer;
        // No dot either: the wait ended before its first tick.
        EXPECT_EQ(answer.find('.'), std::string::npos) << answer;
    }
}

TEST(ControlCommandsTest, AStartThatFailsIsToldAtOnceWithItsReason)
{
    const TScaledTime fast(0.01);
    TInstanceConsole console;
    // Both codes that the earlier table gives for "restart gwy" are covered, whichever the current
    // state selects.
    console.Host.OnTrigger([&](uint32_t code) {
        if (code == 11101 || code == 11108)
            console.Host.FailStart("no valid station id configured");
    });
    for (const char* command : {"activate", "restart gwy"}) {
        const std::string answer = console.Run(command);
        EXPECT_NE(answer.find("interface start failed: no valid station id configured\r\n"), std::string::npos)
            << command << "\n" << answer;
        EXPECT_EQ(answer.find("no change within"), std::string::npos) << command << "\n" << answer;
        EXPECT_EQ(answer.find('.'), std::string::npos) << command << "\n" << answer;
    }
}

// The backup is written beside the database, as its path plus ".backup".
std::string BackupFile(const TInstanceConsole& console) { return console.Db.Path() + ".backup"; }

TEST(ControlCommandsTest, BackupSqlWritesAValidCopyBesideTheDatabase)
{
    TInstanceConsole console;
    // A Messages row whose Command is "kept", which must survive into the copy.
    console.AddMessage(34, "kept");
    EXPECT_EQ(console.Run("backup sql"), "backup successful\r\n");
    ASSERT_TRUE(std::filesystem::exists(BackupFile(console)));
    SQLite::TSQLConnection copy;
    ASSERT_EQ(copy.Open(BackupFile(console), true), 0);
    // The copy must pass the integrity check as well as hold the row.
    EXPECT_TRUE(copy.IntegrityCheck());
    const SQLite::TSQLResult rows = copy.Query("SELECT Command FROM Messages;");
    ASSERT_EQ(rows.RowCount(), 1);
    EXPECT_STREQ(rows.Get(0), "kept");
}

TEST(ControlCommandsTest, RestoreOnlyOnADeactivatedInterfaceWithAnIdleQueue)
{
    TInstanceConsole console;
    // Restoring before any backup exists reports the missing file.
    EXPECT_EQ(console.Run("restore sql"), "no backup file found\r\n");
    console.AddMessage(34, "kept");
    ASSERT_EQ(console.Run("backup sql"), "backup successful\r\n");
    // The rows are emptied so a successful restore shows by their return.
    console.Db.Connection().Exec("DELETE FROM Messages;");
    const std::string refused = "restore refused: deactivate the interface and wait until no order runs\r\n";
    console.Host.SetActive(true);
    EXPECT_EQ(console.Run("restore sql"), refused);
    console.Host.SetActive(false);
    console.Host.QueueIdle = false;
    EXPECT_EQ(console.Run("restore sql"), refused);
    // Zero rows confirm that neither refusal restored anything.
    EXPECT_EQ(console.Db.Count("Messages"), 0);
    console.Host.QueueIdle = true;
    EXPECT_EQ(console.Run("restore sql"), "restore successful\r\n");
    EXPECT_EQ(console.Db.Value("SELECT Command FROM Messages;"), "kept");
}

// The descriptor of the open database file.
int DatabaseDescriptor(const std::string& path)
{
    // Each entry in /proc/self/fd is a link to an open file. The entry whose target equals the
    // path names the descriptor. The error_code overload does not throw on entries that vanish.
    // Returns -1 when no entry matches.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

TEST(ControlCommandsTest, KillSocketClosesOnlyConnectionsOfTheSocketObjects)
{
    TInstanceConsole console;
    const int database = DatabaseDescriptor(console.Db.Path());
    ASSERT_GE(database, 0);
    const std::string number = std::to_string(database);
    // The database descriptor is not a socket object. The instance is still asked through
    // CloseOwnedSocket, whose fake answers false, so the reply is "not found".
    EXPECT_EQ(console.Run("kill socket " + number), "socket '" + number + "' not found\r\n");
    EXPECT_NE(::fcntl(database, F_GETFD), -1) << "the database file stays open";
    EXPECT_EQ(console.Host.CloseAsked(), std::vector<int>{database}) << "the instance was asked";
    EXPECT_EQ(console.Db.Count("Interface.Config") > 0, true);

    // The second telnet session's id is the one in the list that is not console.Id.
    auto other = console.Connect();
    uint32_t otherId = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& session : console.Listener->GetSessions())
            if (session->GetId() != console.Id)
                otherId = session->GetId();
        return otherId != 0;
    }));
    // An empty reply, and the other client then sees its connection closed.
    EXPECT_EQ(console.Run("kill socket " + std::to_string(otherId)), "");
    EXPECT_TRUE(other->WaitClosed()) << "a connection of the console listener is closed";
}

TEST(ControlCommandsTest, KillSocketNeedsTheAccountWithEveryRole)
{
    TInstanceConsole console("oper", "Oper-2");
    EXPECT_EQ(console.Run("kill socket " + std::to_string(console.Id)), "permission required\r\n");
    // The permission check comes before the instance is asked, so nothing is recorded.
    EXPECT_TRUE(console.Host.CloseAsked().empty());
}

TEST(ControlCommandsTest, KillAutomateOrderDeviceTaskAndRemoteSession)
{
    TInstanceConsole console;
    // AddAutomate(30, 2) is named "30.2" in the replies; 33.1 holds order 7, and 34.1 holds none.
    console.Dispatcher.AddAutomate(30, 2);
    console.Dispatcher.AddAutomate(33, 1)->Ref = 7;
    console.Dispatcher.AddAutomate(34, 1);
    EXPECT_EQ(console.Run("kill automate 30.2"), "shutdown automate '30.2'\r\n");
    EXPECT_EQ(console.Run("kill ref 7"), "");
    EXPECT_EQ(console.Run("kill ref 0"), "");
    // "kill ref 7" pauses the queue, removes 33.1 holding that order, deletes 7 and resumes. "kill
    // ref 0" pauses, deletes 0 and resumes without removing any automate.
    EXPECT_EQ(console.Dispatcher.TakeCalls(),
              (std::vector<std::string>{"remove 30.2", "pause", "remove 33.1", "delete 7", "resume", "pause",
                                        "delete 0", "resume"}))
        << "ref 0 names no order: the idle automate stays";
    // With the queue not running, "kill ref" does not resume it afterwards.
    console.Dispatcher.QueueRunning = false;
    EXPECT_EQ(console.Run("kill ref 8"), "");
    EXPECT_EQ(console.Dispatcher.TakeCalls(), (std::vector<std::string>{"pause", "delete 8"}))
        << "a paused queue stays paused";
    // With the message queue off, the command is refused before any call.
    console.Dispatcher.Queue = false;
    EXPECT_EQ(console.Run("kill ref 8"), "messages not activated\r\n");

    TDeviceHandlerInfo device;
    device.Device = 3;
    console.Dispatcher.Handlers.push_back(device);
    device.Device = 4;
    console.Dispatcher.Handlers.push_back(device);
    // Device 3 reports registered callbacks, so only device 4 can be removed.
    console.Dispatcher.CallbacksOf = 3;
    EXPECT_EQ(console.Run("kill dev 3"), "can not remove device '3', because callbacks registered\r\n");
    EXPECT_EQ(console.Run("kill dev 4"), "shutdown device '4'\r\n");
    // An unknown device gives an empty reply.
    EXPECT_EQ(console.Run("kill dev 9"), "");

    EXPECT_EQ(console.Run("kill sid 12"), "");
    EXPECT_EQ(console.Run("restart dev 5"), "");
    // Both commands are forwarded to the connector fake in order.
    EXPECT_EQ(console.Connector.Calls, (std::vector<std::string>{"sid 12", "restart 5"}));

    TScheduler scheduler(nullptr);
    console.Host.Scheduler = &scheduler;
    scheduler.AddTask(std::make_unique<FunctionPointer::TFunctor>(), 3600, "_later", 0);
    // The task id is read under the scheduler's lock.
    const uint32_t id = [&] {
        scope_lock lock(scheduler);
        return scheduler.GetTasks().front()->Id;
    }();
    EXPECT_EQ(console.Run("kill task " + std::to_string(id)), "");
    EXPECT_FALSE(scheduler.HasPendingTasks()) << "a pending task is removed with force";
    // Cleared so the host does not keep a pointer to this local scheduler once it is destroyed.
    console.Host.Scheduler = nullptr;
}

// A registered thread that pauses at its suspend point until told to end.
class TPausingThread : public XThread {
public:
    TPausingThread() { SetName("pausing"); }
    ~TPausingThread() override { StopThread(); }

    // Counts loop passes, so the test can tell the thread is running its loop.
    std::atomic<int> Rounds{0};

protected:
    // SuspendPoint is where a stop leaves the loop waiting until it is started again.
    void Execute() override
    {
        while (!TerminateFlag) {
            SuspendPoint();
            ++Rounds;
            std::this_thread::yield();
        }
    }
};

TEST(ControlCommandsTest, StopAndStartPidPauseARegisteredThread)
{
    TInstanceConsole console;
    TPausingThread thread;
    ASSERT_TRUE(thread.Create(1 << 20));
    // Waits until the thread has an id and has run at least one pass.
    ASSERT_TRUE(WaitFor([&] { return thread.GetThreadId() != 0 && thread.Rounds > 0; }));
    char hex[16];
    // Stop gets the id in hex with "0x" and start gets it in decimal, so both forms are accepted.
    std::snprintf(hex, sizeof(hex), "0x%x", thread.GetThreadId());
    EXPECT_EQ(console.Run(std::string("stop pid ") + hex), "");
    EXPECT_EQ(thread.GetState(), XThread::STATE_SUSPENDED);
    EXPECT_EQ(console.Run("start pid " + std::to_string(thread.GetThreadId())), "");
    EXPECT_EQ(thread.GetState(), XThread::STATE_RUNNING);
    // An id that belongs to no registered thread gives an empty reply and no error.
    EXPECT_EQ(console.Run("stop pid 1"), "") << "an unknown id is left alone";
    EXPECT_TRUE(thread.Terminate(5000));
}

TEST(ControlCommandsTest, SessionListShowsTelnetAndWebSessions)
{
    TInstanceConsole console;
    TWebPeer web;
    console.Listener->CreateWebConsole(&web.server, 66001, web.connection, false);
    console.Cd("user");
    const std::string list = consoletest::TrimLines(console.Run("dir"));
    const std::string id = std::to_string(console.Id);
    // The id column is padded to 15 characters, so a 3-digit id gets 12 spaces. The web session
    // shows "virtual" and the owner that GetConsoleOwner supplies.
    const std::string expected = "\n id             remote ip           user\n " + id + std::string(15 - id.size(), ' ') +
                                 "127.0.0.1           admin\n 66001          virtual             webadmin\n\n\n";
    EXPECT_EQ(list, expected) << list;
}

} // namespace
