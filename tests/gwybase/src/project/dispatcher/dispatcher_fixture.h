/*
 * Builds a dispatcher over a real SQLite file, with a recording instance and stub automates, for
 * the dispatcher tests. TRecordingInstance answers the dispatcher's needs with the test's config,
 * master connection and scheduler. It records log lines, lanes, marked flags and removed requests,
 * and it plays a connector whose devices go inactive after a set number of tests. TStubBoard is
 * the state that the test and every TStubAutomate share: gates that hold Init and message
 * handling, the handled references, and the count and peak of live stubs. TTestDispatcher builds
 * stubs for the numbers in Stubs and can make loads throw or thread starts fail. TDispatcherTest
 * creates the dispatcher lazily in Dispatcher(), and Running() initialises it and opens its queue.
 */
#pragma once
// A dispatcher on a real database file with stub automates, and an instance
// that records what the dispatcher asks of it.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/task/scheduler.h"
#include "gwybase/src/project/automate/automate_fixture.h"
#include "platform/time_scale.h"
#include "project/automate/automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/postings/posting_lanes.h"
#include "project/sqlite/sql/sql_interface_config.h"

class TRecordingInstance : public TDispatcherInstance, public TPostingLaneTarget {
public:
    void Log(const xstring& text, int32_t level) override { Recorded.Log(text, level); }
    TSQLConfig* GetConfig() override { return Config; }
    TScheduler* GetScheduler() override { return Scheduler; }
    TSQLBase* GetMasterConnection() override { return Master; }
    // The posting lane target is this object itself, and only while HasPosting is set.
    TPostingLaneTarget* GetPostingLanes() override { return HasPosting ? this : nullptr; }
    bool IsStopping() override { return Stopping; }
    bool IsActive() override { return Active; }
    bool TriggerFunction(int32_t code, int32_t parameter) override { return Recorded.TriggerFunction(code, parameter); }
    void EmergencyShutdown(const xstring& text) override { Recorded.EmergencyShutdown(text); }
    int32_t GetFirstClient() override { return 1; }
    void SetMarkedFlags(const std::vector<xstring>& flags) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        marked = flags;
    }
    void RemoveAutomateRequests(int32_t automate, int32_t automateClass) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        removedRequests.emplace_back(automate, automateClass);
    }
    void FillLanes(int32_t kind, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lanes.emplace_back(kind, count);
    }
    xstring GetDataPath() override { return xstring(); }
    TSQLInhouseState* GetInhouseState() override { return nullptr; }
    TSQLWakeupCalls* GetWakeupCalls() override { return nullptr; }
    TSQLGeneric* GetGeneric() override { return nullptr; }
    TPmsLink* GetPmsLink() override { return nullptr; }
    TPosPosting* GetPosPosting() override { return nullptr; }
    TSQLPOS* GetPOS() override { return nullptr; }
    TSQLMappings* GetMappings() override { return nullptr; }
    TCallCalculation* GetCallCalculation() override { return nullptr; }
    uint64_t AddLogFile(const xstring& /*name*/) override { return 0; }
    void LogChannels(uint64_t /*channels*/, const xstring& text, int32_t level) override { Log(text, level); }
    // No communication thread; a derived instance such as TDeviceInstance supplies one.
    std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& /*dispatcher*/) override
    {
        return nullptr;
    }
    void StartMessages() override {}
    void RestartRemoteDevice(int32_t /*device*/) override {}
    void DailyBackup() override {}
    bool SendTriggerToAll(int32_t /*code*/) override { return false; }
    // A connector object whose devices go inactive after InactiveAfter tests (-1: never).
    bool HasConnectorObject() override { return ConnectorPresent; }
    // With InactiveAfter 3, tests 1 to 3 answer false and test 4 answers true. With 0 the first
    // test answers true, and with -1 no test ever does.
    bool AllConnectorDevicesInactive() override
    {
        const int32_t tests = ++ConnectorTests;
        return InactiveAfter >= 0 && tests > InactiveAfter;
    }
    void StopConnector() override
    {
        // Keeps the number of tests made up to the stop, so later tests do not change the figure
        // checked.
        ConnectorStopTests = ConnectorTests.load();
        ++ConnectorStops;
    }

    // Texts of the lines matching the pattern, in order.
    std::vector<std::string> Matching(const std::string& pattern)
    {
        // regex_search matches anywhere in the text unless the pattern anchors with ^.
        const std::regex expression(pattern);
        std::vector<std::string> found;
        for (const auto& [level, text] : Recorded.Lines())
            if (std::regex_search(text, expression))
                found.push_back(text);
        return found;
    }
    int32_t LevelOf(const std::string& text) { return Recorded.LevelOf(text); }
    size_t CommandCount(int32_t code) { return Recorded.CommandCount(code); }
    std::vector<xstring> Emergencies() { return Recorded.Emergencies(); }
    std::vector<xstring> Marked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return marked;
    }
    std::vector<std::pair<int32_t, int32_t>> RemovedRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return removedRequests;
    }
    std::vector<std::pair<int32_t, uint32_t>> Lanes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lanes;
    }

    // Not owned; the test points these at its own objects before Init.
    TSQLConfig* Config = nullptr;
    TScheduler* Scheduler = nullptr;
    TSQLBase* Master = nullptr;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Active{true};
    bool HasPosting = true;
    bool ConnectorPresent = false;
    // How many connector tests still find a device active; -1 keeps them active for good.
    int32_t InactiveAfter = 0;
    std::atomic<int32_t> ConnectorTests{0};
    std::atomic<int32_t> ConnectorStops{0};
    // The tests made before the connector was stopped.
    std::atomic<int32_t> ConnectorStopTests{0};
    // Log lines, instance commands and emergency shutdowns.
    TRecordingAutomateHost Recorded;

private:
    std::mutex mutex;
    std::vector<xstring> marked;
    std::vector<std::pair<int32_t, int32_t>> removedRequests;
    std::vector<std::pair<int32_t, uint32_t>> lanes;
};

// What the stub automates share with the test.
struct TStubBoard {
    // Orders finish only when the automate's user event is set.
    std::atomic<bool> Hold{false};
    // Init waits until this is set (or 10 s passed).
    platform::TEvent InitGate{true};
    // The handler waits here, holding the automate lock, until this is set (or 10 s passed).
    platform::TEvent HandleGate{true};
    // Set each time a stub starts handling a message, before it waits at HandleGate.
    platform::TEvent Handling;
    int32_t IdleTimeout = TAutomate::kDefaultIdleTimeout;
    // Running counts the stub automates alive now, and MostRunning the peak ever reached.
    std::atomic<int32_t> Running{0};
    std::atomic<int32_t> MostRunning{0};

    // Refs keeps each reference once and Order keeps each handling in sequence, so Count may
    // exceed Refs().size() when a reference is handled twice.
    void Handled(int32_t ref)
    {
        std::lock_guard<std::mutex> lock(mutex);
        refs.insert(ref);
        order.push_back(ref);
        ++count;
    }
    std::set<int32_t> Refs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return refs;
    }
    std::vector<int32_t> Order()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

private:
    std::mutex mutex;
    std::set<int32_t> refs;
    std::vector<int32_t> order;
    size_t count = 0;
};

class TStubAutomate : public TAutomate {
public:
    TStubAutomate(TAutomateHost& host, int32_t number, int32_t automateClass, std::vector<int32_t> accepted,
                  TStubBoard& board)
        : TAutomate(host, number, automateClass), accepted_(std::move(accepted)), board_(board)
    {
        IdleTimeout = board.IdleTimeout;
        // The compare-exchange loop raises the peak only upward. With running 3 and peak 2 it
        // stores 3. If another stub stored 4 meanwhile, the failed exchange reloads most as 4 and
        // the loop ends.
        const int32_t running = ++board_.Running;
        int32_t most = board_.MostRunning;
        while (running > most && !board_.MostRunning.compare_exchange_weak(most, running)) {
        }
    }
    ~TStubAutomate() override
    {
        // The thread is stopped before Running drops, so the count never falls while the stub
        // still runs.
        Stop(platform::INFINITE);
        --board_.Running;
    }

protected:
    void Init() override
    {
        board_.InitGate.Wait(10000);
        // The accepted message ids take effect only once Init ran, after InitGate opened.
        MessageIDs = accepted_;
        AddState("posting");
    }
    // With Hold set, the stub stays in "posting" with no timeout until its user event arrives;
    // otherwise it goes idle at once.
    void HandleBufferedMessage() override
    {
        board_.Handling.Set();
        board_.HandleGate.Wait(10000);
        board_.Handled(BufferedMessage->Ref);
        if (board_.Hold)
            ChangeState("posting", kInfinite);
        else
            ChangeToIdleState(REASON_DONE);
    }
    // The user event ends a held posting and is ignored while idle.
    void OnUserEvent() override
    {
        if (GetCurrentState() != STATE_IDLE)
            ChangeToIdleState(REASON_DONE);
    }

private:
    std::vector<int32_t> accepted_;
    TStubBoard& board_;
};

// Serves the numbers of Stubs with stub automates; every other number as the
// base does. Automate threads call its virtual hooks: a class derived from it
// calls StopAutomates in its own destructor.
class TTestDispatcher : public TDispatcher {
public:
    TTestDispatcher(TDispatcherInstance* instance, TStubBoard& board) : TDispatcher(instance), board_(board) {}
    ~TTestDispatcher() override { StopAutomates(); }

    // Shuts down only an initialised dispatcher.
    void StopAutomates()
    {
        if (IsInitialised())
            Shutdown();
    }

    // Every call is counted, including throwing ones and numbers outside Stubs. ThrowingNumber
    // throws before Stubs is consulted.
    TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++loads_[number];
        }
        if (number == ThrowingNumber)
            throw TMyException("boom", __FILE__, __LINE__, "LoadAutomate");
        if (!Stubs.count(number))
            return TDispatcher::LoadAutomate(number, automateClass, messageId);
        TAutomateRecipe recipe;
        // Stubs is looked up when the recipe makes the automate, not when it is set up.
        recipe.Make = [this](TDispatcher& dispatcher, int32_t made, int32_t madeClass) {
            return std::make_unique<TStubAutomate>(dispatcher, made, madeClass, Stubs.at(made), board_);
        };
        return LoadWith(number, automateClass, messageId, recipe);
    }

    std::pair<int32_t, int32_t> GetPacketSettings(const xstring& /*name*/, int32_t /*device*/,
                                                  const TParameters* /*parameters*/) override
    {
        return {0, 0};
    }
    void RegisterProjectFlags() override {}
    void CreateProjectAutomates() override {}

    // operator[] inserts 0 for a number never loaded.
    int32_t Loads(int32_t number)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return loads_[number];
    }

    // Automate number → accepted MessageIDs.
    std::map<int32_t, std::vector<int32_t>> Stubs{{3, {13}}, {33, {22, 23}}, {34, {22, 23}}};
    int32_t ThrowingNumber = -1;
    // This many thread starts of automates of FailingNumber fail before the thread runs, as
    // on a machine short of threads.
    std::atomic<int32_t> FailingNumber{-1};
    std::atomic<int32_t> FailingStarts{0};
    std::atomic<int32_t> FailedStarts{0};

protected:
    // Each start of FailingNumber takes one from FailingStarts until it reaches 0. With 2, the
    // first two starts fail and the third starts normally. The retry of compare_exchange_weak
    // reloads left, so concurrent starts never take the same unit.
    bool StartThread(TAutomate& automate, uint32_t stackSize) override
    {
        if (automate.GetAutomateNumber() != FailingNumber)
            return TDispatcher::StartThread(automate, stackSize);
        for (int32_t left = FailingStarts; left > 0;)
            if (FailingStarts.compare_exchange_weak(left, left - 1)) {
                ++FailedStarts;
                return false;
            }
        return TDispatcher::StartThread(automate, stackSize);
    }

private:
    TStubBoard& board_;
    std::mutex mutex_;
    std::map<int32_t, int32_t> loads_;
};

class TDispatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The time scale is restored in TearDown.
        platform::SetTimeScale(0.01);
        ASSERT_TRUE(master.Open());
        master.GetConnection()->Synchronous(0);
        config = std::make_unique<TSQLInterfaceConfig>(&master);
        instance.Config = config.get();
        instance.Master = &master;
        instance.Scheduler = &scheduler;
    }
    void TearDown() override
    {
        // The gates open before the dispatcher is destroyed, so stubs waiting in Init or in a
        // handler can end instead of waiting out their 10 s.
        board.InitGate.Set();
        board.HandleGate.Set();
        dispatcher.reset();
        platform::SetTimeScale(1);
    }

    TTestDispatcher& Dispatcher()
    {
        // Created on first use, so a test can change the config or the instance first.
        if (!dispatcher)
            dispatcher = std::make_unique<TTestDispatcher>(&instance, board);
        return *dispatcher;
    }

    // Init and let the queue run, as the instance's start task does.
    TTestDispatcher& Running()
    {
        Dispatcher().Init();
        RunQueue();
        return *dispatcher;
    }
    void RunQueue()
    {
        // The running event lets the queue work, and the changed event makes it look at the rows.
        dispatcher->GetMessages()->GetRunningEvent().Set();
        dispatcher->GetMessages()->GetChangedEvent().Set();
    }

    // The defaults give an order of kind 13 for class 1, which stub 3 accepts, on lane 0. The
    // result is Append's reference for the row.
    int32_t Order(int32_t automate, int32_t automateClass = 1, int32_t messageId = 13, int32_t lane = 0)
    {
        return dispatcher->GetMessages()->Append(messageId, automate, automateClass, 1, lane, "<Flags/>", "", 0, 0, 0);
    }

    // Rows neither finished nor deleted.
    int64_t OpenOrders()
    {
        // A row counts as open while its TimeStamp is not NULL. -1 means the query gave no value.
        const SQLite::TSQLResult result =
            master.GetConnection()->Query("SELECT count(*) FROM 'Messages' WHERE TimeStamp NOT NULL;");
        const char* value = result.Get(0);
        return value ? std::stoll(value) : -1;
    }

    // Each entry of /proc/self/task is one thread of this process; "." and ".." are skipped. The
    // result is 0 if the directory cannot be opened.
    static size_t ThreadCount()
    {
        size_t count = 0;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(dir))
                count += entry->d_name[0] != '.' ? 1 : 0;
            closedir(dir);
        }
        return count;
    }

    // Members are destroyed in reverse order, so the dispatcher goes first while the board,
    // instance, config and database it uses still exist. The folder is declared first so the
    // database file's folder exists before master is built.
    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    std::unique_ptr<TSQLInterfaceConfig> config;
    TScheduler scheduler{nullptr};
    TRecordingInstance instance;
    TStubBoard board;
    std::unique_ptr<TTestDispatcher> dispatcher;
};
