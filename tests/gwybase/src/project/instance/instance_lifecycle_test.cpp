// The instance run on a thread of the test with a recording PMS link and web interface:
// activation with its failures and retry, deactivation, commands, and the task watchdog.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "generic/date/xtime.h"
#include "generic/task/scheduler.h"
#include "gwybase/src/project/instance/instance_fakes.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "gwybase/src/project/instance/instance_fixture.h"
#include "platform/time_scale.h"
#include "platform/watchdog_limit.h"
#include "project/admin/console/admin_console.h"
#include "project/instance/task_functor.h"
#include "project/rat/rat.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// A retry of the activation waits or runs; read in one look at the task list, since a
// running retry adds the next one before it ends.
bool ActivationRetryQueued(TScheduler& scheduler)
{
    scope_lock lock(scheduler);
    for (const auto& task : scheduler.GetTasks())
        if (task->Name == "_gwy_activate" && (task->State == TTask::PENDING || task->State == TTask::RUNNING))
            return true;
    return false;
}

size_t ThreadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class InstanceLifecycleTest : public RunningInstanceFixture {
protected:

    // A new instance with the fakes (the given web interface, else a recording one), run on a
    // thread until StopRun.
    TTestInstance& StartRun(std::unique_ptr<TRecordingGui> gui = nullptr)
    {
        instance_ = std::make_unique<TTestInstance>();
        auto link = std::make_unique<TFakeLink>();
        link_ = link.get();
        instance_->HalvikLink = std::move(link);
        if (!gui)
            gui = std::make_unique<TRecordingGui>();
        gui_ = gui.get();
        instance_->Gui = std::move(gui);
        EXPECT_TRUE(Launch()) << RunLog();
        return *instance_;
    }

    size_t LogCount(const std::string& text) const
    {
        const std::string log = RunLog();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    // A line of the run's log at that level holding text.
    bool HasLevel(int level, const std::string& text) const
    {
        std::istringstream lines(RunLog());
        const std::string head = "[" + std::to_string(level) + "] ";
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(head) && line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    bool WaitLog(const std::string& text, size_t count = 1) const
    {
        return WaitFor([&] { return LogCount(text) >= count; });
    }
    std::string Config(const std::string& section, const std::string& key) const
    {
        return Value("SELECT Value FROM 'Interface.Config' WHERE Section='" + section + "' AND Key='" + key + "';");
    }

    TFakeLink* link_ = nullptr;
    TRecordingGui* gui_ = nullptr;
};

} // namespace

TEST_F(InstanceLifecycleTest, StationNumberDecidesWhetherAFailedStartIsRetried)
{
    TTestInstance& instance = StartRun();
    link_->FailStarts = 1000;
    const std::string invalid = "interface startup failed - no valid station id configured";
    const std::string retry = "interface startup failed - retry in 60 seconds";
    struct Case {
        const char* station;
        bool valid;
    };
    // Invalid ones first: a valid one leaves a retry pending.
    const Case cases[] = {{"abc", false}, {"0", false},     {"-5", false},   {"12x", false},
                          {"", false},    {"70000", false}, {"65535", true}, {" +12", true}};
    size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        link_->SetStation(c.station);
        const int starts = link_->Starts;
        instance.ActivateInterface();
        ++failures;
        EXPECT_FALSE(instance.Active);
        EXPECT_FALSE(instance.ActivatedEvent.IsSet());
        // A retry may have failed once more already.
        if (c.valid)
            EXPECT_LE(failures, gui_->Count(11102));
        else
            EXPECT_EQ(failures, gui_->Count(11102));
        EXPECT_EQ(0u, gui_->Count(11101));
        EXPECT_EQ(c.valid, ActivationRetryQueued(*instance.GetScheduler()));
        if (c.valid) {
            ASSERT_TRUE(WaitLog(retry)) << RunLog();
            // The retry runs the activation again on the scheduler thread, and a failed retry
            // schedules the next one.
            ASSERT_TRUE(WaitFor([&] { return link_->Starts >= starts + 3; }));
            // A retry that is running when the task is removed adds the next one: removed too.
            ASSERT_TRUE(WaitFor(
                [&] {
                    TScheduler& scheduler = *instance.GetScheduler();
                    scheduler.RemoveTask("_gwy_activate");
                    return !scheduler.IsTaskRunning("_gwy_activate") && !scheduler.ExistTaskBefore("_gwy_activate", 3600);
                },
                20000));
            failures = gui_->Count(11102);
        }
    }
    EXPECT_TRUE(WaitLog(invalid, 6)) << RunLog();
    EXPECT_EQ(6u, LogCount(invalid));
    EXPECT_TRUE(HasLevel(2, retry)) << RunLog();
    EXPECT_TRUE(HasLevel(4, invalid)) << RunLog();
}

// An operator's deactivation holds: the retry of a failed start does not switch the
// interface on behind it.
TEST_F(InstanceLifecycleTest, DeactivationEndsTheRetriesOfAFailedStart)
{
    TTestInstance& instance = StartRun();
    link_->FailStarts = 1000;
    link_->SetStation("12");
    instance.ActivateInterface();
    ASSERT_FALSE(instance.Active);
    ASSERT_TRUE(ActivationRetryQueued(*instance.GetScheduler()));
    // The operator's Deactivate.
    ASSERT_TRUE(instance.TriggerFunction(11102));
    ASSERT_TRUE(WaitLog("deactivate interface")) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return !ActivationRetryQueued(*instance.GetScheduler()); }, 20000)) << RunLog();
    EXPECT_FALSE(instance.Active);
    EXPECT_FALSE(instance.InterfaceOff.StartFailed());
}

TEST_F(InstanceLifecycleTest, ActivationCyclesReopenTheDatabaseAndLeaveNoThreads)
{
    TTestInstance& instance = StartRun();
    EXPECT_EQ("(none)", Config("System", "Initialized"));
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active);
    EXPECT_TRUE(instance.ActivatedEvent.IsSet());
    EXPECT_EQ(1u, gui_->Count(11101));
    EXPECT_EQ("1", Config("System", "Active"));
    const std::string initialized = Config("System", "Initialized");
    EXPECT_EQ(xtime(xtime::Now()).Format("%Y-%m-%dT"), initialized.substr(0, 11)) << initialized;
    EXPECT_TRUE(WaitLog(" _gwy_syncstatus")) << RunLog();
    // "_start_halvik_communication" logs the PMS link in.
    ASSERT_TRUE(WaitFor([&] { return link_->Logins.load() >= 1; }));

    const size_t integrity = LogCount("database integrity check: ok");
    instance.DeactivateInterface(true);
    EXPECT_FALSE(instance.Active);
    EXPECT_TRUE(instance.PausedEvent.IsSet());
    EXPECT_FALSE(instance.GetMasterDatabase()->IsConnected());
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active);
    EXPECT_TRUE(instance.GetMasterDatabase()->IsConnected());
    EXPECT_TRUE(WaitLog("database integrity check: ok", integrity + 1)) << RunLog();
    EXPECT_EQ(initialized, Config("System", "Initialized"));

    // A background worker due now starts first (near midnight it is due at once).
    ASSERT_TRUE(WaitFor(
        [&] {
            TScheduler& scheduler = *instance.GetScheduler();
            return !scheduler.ExistTaskBefore("_background_worker", 60) && !scheduler.IsTaskRunning("_background_worker");
        },
        90000));
    const size_t threads = ThreadCount();
    for (int cycle = 0; cycle < 10; ++cycle) {
        instance.DeactivateInterface(false);
        ASSERT_FALSE(instance.Active);
        instance.ActivateInterface();
        ASSERT_TRUE(instance.Active);
    }
    EXPECT_EQ(threads, ThreadCount());
    EXPECT_EQ(link_->Starts.load(), link_->Stops.load() + 1);
    EXPECT_EQ(11u, gui_->Count(11102));
}

TEST_F(InstanceLifecycleTest, CommandsOnTablesAndTheActiveSwitch)
{
    TTestInstance& instance = StartRun();
    instance.ActivateInterface();
    ASSERT_TRUE(instance.Active);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(instance.TriggerFunction(11210));
    EXPECT_TRUE(instance.TriggerFunction(11040));
    EXPECT_TRUE(instance.TriggerFunction(15300));
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "a debug line, not the console's output";
    // Lines read "[level] date time text".
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = RunLog();
        const size_t at = log.find("TriggerFunction: 11210 not supported");
        return at != std::string::npos && log.compare(log.rfind('\n', at) + 1, 4, "[7] ") == 0;
    })) << RunLog();

    TSQLBase& db = *instance.GetMasterDatabase();
    db.Execute(xstring("INSERT INTO 'Rooms' (Client,RoomName) VALUES (1,'101');"));
    db.Execute(xstring("INSERT INTO 'history.eod' (Date,Offset) VALUES (1,0);"));
    ASSERT_EQ("1", Value("SELECT count(*) FROM 'Rooms';"));
    ASSERT_EQ("1", Value("SELECT count(*) FROM 'history.eod';"));
    instance.TriggerFunction(11003);
    for (const char* table : {"Rooms", "Guests", "Extensions", "Guests.Messages", "history.eod"})
        EXPECT_EQ("0", Value(std::string("SELECT count(*) FROM '") + table + "';")) << table;

    // The edited clients replace the clients; a count other than the link's restarts.
    db.Execute(xstring("INSERT OR REPLACE INTO 'Interface.Clients' (Client,Hotel,Disabled) VALUES (1,'A',0);"));
    instance.TriggerFunction(11204);
    EXPECT_EQ("1", Value("SELECT count(*) FROM 'Interface.Clients.Edit';"));
    db.Execute(xstring("INSERT INTO 'Interface.Clients.Edit' (Client,Hotel,Disabled) VALUES (2,'B',0);"));
    instance.TriggerFunction(11129);
    EXPECT_EQ("2", Value("SELECT count(*) FROM 'Interface.Clients';"));
    EXPECT_FALSE(db.GetConnection()->ExistTable("Interface.Clients.Edit"));
    EXPECT_EQ(1u, gui_->Count(11108));
    // The restart is pending, running or (on a busy machine, at the shortened scale) done:
    // asked in that order, as the task goes through them.
    TScheduler& scheduler = *instance.GetScheduler();
    EXPECT_TRUE(scheduler.ExistTaskBefore("_gwy_restart", 3600) || scheduler.IsTaskRunning("_gwy_restart") ||
                gui_->Count(11101) >= 2);
    ASSERT_TRUE(WaitFor([&] { return gui_->Count(11101) >= 2; })) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return instance.Active.load(); }));

    // With as many clients as the link has, only a log-in follows.
    link_->Clients = {1, 2};
    instance.TriggerFunction(11204);
    instance.TriggerFunction(11129);
    EXPECT_EQ(1u, gui_->Count(11108));
    EXPECT_TRUE(instance.GetScheduler()->ExistTaskBefore("_gwy_login", 3600) ||
                instance.GetScheduler()->IsTaskRunning("_gwy_login") || link_->Logins > 0);

    instance.TriggerFunction(11116);
    EXPECT_EQ("0", Config("System", "Active"));
    ASSERT_TRUE(WaitFor([&] { return !instance.Active && gui_->Count(11102) >= 2; })) << RunLog();
    EXPECT_EQ("0", Config("System", "Active"));
}

TEST_F(InstanceLifecycleTest, TaskReportingProgressOutlivesTheResponseTime)
{
    TTestInstance& instance = StartRun();
    std::atomic<bool> done{false};
    // Work for twice the response time with progress every ten seconds (scaled).
    const uint64_t workMs = 2 * uint64_t(platform::ScaledWatchdogMs(TInstance::TaskResponseMs));
    instance.AddTask("_long_maintenance", 0, 6, [&] {
        const uint64_t begin = platform::GetTickCount64();
        while (platform::GetTickCount64() - begin < workMs) {
            platform::Sleep(platform::ScaledMs(10000));
            instance.ReportProgress();
        }
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, uint32_t(10 * workMs)));
    StopRun();
    EXPECT_EQ(0u, LogCount("task: no response")) << RunLog();
    EXPECT_EQ(0, instance.GetExitCode());
}

// A task waits for the database behind a console statement that ends late in the second
// response time of the wait, then works half a response time without progress: its time
// runs from the end of the statement, so the watchdog leaves it. The statement ends once the
// watchdog has looked that late and taken it as progress.
TEST_F(InstanceLifecycleTest, ATaskBehindAConsoleStatementHasItsWholeResponseTimeOnceTheStatementEnds)
{
    TTestInstance& instance = StartRun();
    TAdminConsole* const console = instance.PublishedConsole();
    ASSERT_NE(nullptr, console);
    const uint32_t limit = platform::ScaledWatchdogMs(TInstance::TaskResponseMs);
    struct TState {
        std::atomic<bool> begun{false};
        std::atomic<bool> done{false};
        platform::TEvent freed;
    };
    const auto state = std::make_shared<TState>();
    auto statement = std::make_unique<TConsolenHandler::TRunningStatement>(*console);
    instance.AddTask("_behind_statement", 0, 6, [state, limit] {
        state->begun = true;
        state->freed.Wait();
        // The task's own work, without progress.
        platform::Sleep(limit / 2);
        state->done = true;
    });
    const bool begun = WaitFor([&] { return state->begun.load(); });
    const int64_t begunMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The statement runs on into the second response time since the task began.
    const bool seenLate =
        begun && WaitFor([&] { return instance.LastProgressMs() >= begunMs + limit * 7 / 4; }, 10 * limit);
    statement.reset();
    state->freed.Set();
    ASSERT_TRUE(begun);
    EXPECT_TRUE(seenLate) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return state->done.load(); }, 10 * limit));
    StopRun();
    EXPECT_EQ(0u, LogCount("task: no response")) << RunLog();
    EXPECT_EQ(0, instance.GetExitCode());
}

using InstanceLifecycleDeathTest = InstanceLifecycleTest;

// The hung task starts the emergency shutdown; the shutdown hangs in the web interface,
// so the watchdog ends the process with -5 (251 to a shell).
TEST_F(InstanceLifecycleDeathTest, HungTaskAndHungShutdownEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            class THangingGui : public TRecordingGui {
            public:
                void Shutdown() override
                {
                    for (;;)
                        platform::Sleep(1000);
                }
            };
            // Given before the run starts: the run's thread uses the web interface at once.
            TTestInstance& instance = StartRun(std::make_unique<THangingGui>());
            instance.AddTask("_hung", 0, 6, [] {
                for (;;)
                    platform::Sleep(1000);
            });
            if (!WaitLog("task: no response (shutdown interface)"))
                _exit(1);
            for (;;)
                platform::Sleep(1000);
        },
        testing::ExitedWithCode(251), "");
    MakeInstance().ConnectDatabase();
    EXPECT_EQ("1", Value("SELECT count(*) FROM 'Interface.Error' WHERE Level='exception' AND "
                         "Message='task: no response (shutdown interface)';"));
    EXPECT_TRUE(HasLevel(2, "task: no response (shutdown interface)")) << RunLog();
}

TEST_F(InstanceLifecycleTest, LevelOneLinesAreAlertsAndWrittenBatchesAreToldWhileHooksAreOn)
{
    TTestInstance& instance = StartRun();
    instance.Log(xstring("disk on fire"), 1, LOG_MAIN_CHANNEL);
    ASSERT_TRUE(WaitFor([&] { return gui_->Count(15100) >= 1; })) << RunLog();
    EXPECT_EQ("1", Value("SELECT count(*) FROM 'Interface.Error' WHERE Level='alert' AND Message='disk on fire';"));

    EXPECT_EQ(0u, gui_->Count(11002));
    instance.TriggerFunction(14001);
    const size_t told = gui_->Count(11002);
    instance.Log(xstring("a line"), 6, LOG_MAIN_CHANNEL);
    ASSERT_TRUE(WaitFor([&] { return gui_->Count(11002) > told; })) << RunLog();
    instance.TriggerFunction(14002);
}

TEST_F(InstanceLifecycleTest, ConnectorLinkRecordsTheConnectorAndAnswersTriggers)
{
    rat_test::TConnectorPeer peer;
    TTestInstance& instance = StartRun();
    link_->SetStation("12");
    EXPECT_EQ(12005u, instance.GetConnectorId());
    instance.GetConfigStore()->SetValue("Communicator", "IP", "127.0.0.1");
    instance.GetConfigStore()->SetValue("Communicator", "Port", std::to_string(peer.Port));
    ASSERT_TRUE(instance.UpdateCommunicator());
    // The connector's socket is found through a device of that connector.
    rat_test::TFakeDevice device(instance.GetConnectorClient().get(), "pos", 7);
    device.State = TRATDeviceBase::STATE_WAITING;
    instance.GetConnectorClient()->RegisterDevice(&device);
    // The device leaves the client also when an assertion ends the test early.
    const std::unique_ptr<TRATClient, std::function<void(TRATClient*)>> registered(
        instance.GetConnectorClient().get(), [&device](TRATClient* client) { client->RemoveDevice(&device); });
    ASSERT_TRUE(peer.Wait("wait_gwy"));
    ASSERT_TRUE(WaitFor([&] { return gui_->Count(15002) == 1; }));
    EXPECT_TRUE(WaitLog("rbox: 7 connected (version: 1.2)")) << RunLog();
    EXPECT_EQ("peer-uuid", Value("SELECT UUID FROM 'Interface.Connector' WHERE CID=7;"));

    // Trigger 2 is ignored, 3 is answered with 4, 1 with 0; 4 is an alive event.
    for (const char* trigger : {"2", "3", "1", "4"})
        peer.Send(RAT_TRIGGER, 0, {{"ref", trigger}});
    std::vector<std::string> answers;
    const auto answered = [&] {
        answers.clear();
        const Json::Value connection = peer.Connection();
        for (const Json::Value& frame : connection["frames"]) {
            EXPECT_EQ(frame["gid"].asUInt(), 12005u);
            if (frame["kind"].asUInt() == RAT_TRIGGER)
                answers.push_back(frame["pairs"][0][1].asString());
        }
        return answers.size() >= 2;
    };
    ASSERT_TRUE(WaitFor(answered, 20000)) << RunLog();
    EXPECT_EQ(answers, (std::vector<std::string>{"4", "0"}));
    ASSERT_TRUE(WaitFor([&] { return gui_->Count(11130) == 1; }));
    EXPECT_TRUE(WaitLog("received alive trigger from rBox cid: 7")) << RunLog();

    // The client connects again after its retry time: the peer takes no new link, so the
    // row of the closed one is not replaced by the next link's before it is looked at.
    ASSERT_TRUE(peer.Wait("stop_listening"));
    ASSERT_TRUE(peer.Wait("close"));
    ASSERT_TRUE(WaitFor([&] { return gui_->Count(15001) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Value("SELECT count(*) FROM 'Interface.Connector';") == "0"; })) << RunLog();
}

TEST_F(InstanceLifecycleTest, RunEndsWithTheConnectorLinkClosed)
{
    rat_test::TConnectorPeer peer;
    TTestInstance& instance = StartRun();
    link_->SetStation("12");
    instance.GetConfigStore()->SetValue("Communicator", "IP", "127.0.0.1");
    instance.GetConfigStore()->SetValue("Communicator", "Port", std::to_string(peer.Port));
    ASSERT_TRUE(instance.UpdateCommunicator());
    ASSERT_TRUE(peer.Wait("wait_gwy")) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return instance.GetConnectorClient()->IsConnected() == 1; })) << RunLog();

    // Once the run has ended, no thread of the client calls into the instance any more,
    // although the object is still there.
    StopRun();
    ASSERT_NE(nullptr, instance.GetConnectorClient());
    EXPECT_EQ(0u, instance.GetConnectorClient()->IsConnected());
    EXPECT_TRUE(peer.Wait("wait_closed")) << RunLog();
}
