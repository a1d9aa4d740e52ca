#pragma once
// A message queue on a real database file, with a host that records what the queue asks
// of the dispatcher and the log.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/date/xtime.h"
#include "generic/task/scheduler.h"
#include "generic/thread/thread.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql/sql_interface_config.h"

class TRecordingHost : public TMessagesHost {
public:
    void Log(const xstring& text, int32_t level) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            Lines.emplace_back(level, text);
        }
        if (OnLog)
            OnLog(level, text);
    }
    TSQLConfig* GetConfig() override { return Config; }
    TScheduler* GetScheduler() override { return Scheduler; }
    TSQLBase* GetMasterConnection() override { return Master; }
    const XThread* RemoveBusyAutomate(int32_t automate, int32_t automateClass) override
    {
        Removed.emplace_back(automate, automateClass);
        return LeftRunning;
    }
    bool IsKeptRunning(const XThread* automate) override { return Running.count(automate) != 0; }
    void LoadAutomate(int32_t automate, int32_t automateClass, int32_t messageId) override
    {
        Loaded.push_back({automate, automateClass, messageId});
    }
    std::unique_ptr<XThread> CreateMessagesDispatcher(TMessages& messages) override
    {
        return MakeDispatcher ? MakeDispatcher(messages) : nullptr;
    }
    TAutomate* GetRegisteredAutomate(int32_t automate, int32_t automateClass) override
    {
        return Registered ? Registered(automate, automateClass) : nullptr;
    }

    // True when a line of that level equals the text.
    bool HasLine(int32_t level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [lineLevel, line] : Lines)
            if (lineLevel == level && line == text)
                return true;
        return false;
    }

    TSQLConfig* Config = nullptr;
    TScheduler* Scheduler = nullptr;
    TSQLBase* Master = nullptr;
    std::function<std::unique_ptr<XThread>(TMessages&)> MakeDispatcher;
    // The registered automate of a number and class; none when unset. Set before the queue
    // hands anything out.
    std::function<TAutomate*(int32_t, int32_t)> Registered;
    // Runs on the logging thread after the line is recorded.
    std::function<void(int32_t, const xstring&)> OnLog;
    std::vector<std::pair<int32_t, xstring>> Lines;
    std::vector<std::pair<int32_t, int32_t>> Removed;
    // The thread RemoveBusyAutomate reports as not stopped in time (null: every one stopped),
    // and the kept threads that still run.
    const XThread* LeftRunning = nullptr;
    std::set<const XThread*> Running;
    std::vector<std::vector<int32_t>> Loaded;

private:
    std::mutex mutex;
};

class TMessagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        master.GetConnection()->Synchronous(0);
        config = std::make_unique<TSQLInterfaceConfig>(&master);
        host.Master = &master;
        host.Config = config.get();
        host.Scheduler = &scheduler;
    }

    void TearDown() override { messages.reset(); }

    TMessages& Queue()
    {
        if (!messages)
            messages = std::make_unique<TMessages>(host);
        return *messages;
    }

    // A restart on the same database.
    TMessages& Restart()
    {
        messages.reset();
        return Queue();
    }

    int32_t Add(int32_t client, int32_t messageId = 3, int32_t queueClient = 0, int64_t executeTime = 0,
                int32_t automate = 5, int32_t automateClass = 1)
    {
        return Queue().Append(messageId, automate, automateClass, client, queueClient, "<Flags/>", "", 0, 0,
                              executeTime);
    }

    // Pending entries' Refs in slot order, empty slots left out.
    std::vector<int32_t> Entries()
    {
        std::vector<int32_t> refs;
        for (const auto& entry : Queue().GetQueue())
            if (entry)
                refs.push_back(entry->Ref);
        return refs;
    }

    TQueuedMessage* Entry(int32_t ref)
    {
        for (const auto& entry : Queue().GetQueue())
            if (entry && entry->Ref == ref)
                return entry.get();
        return nullptr;
    }

    // What the dispatcher thread does when it hands an entry to its automate.
    void HandOut(int32_t ref) { Entry(ref)->Pending = false; }

    std::string Value(const std::string& sql)
    {
        const SQLite::TSQLResult result = master.GetConnection()->Query(sql);
        const char* value = result.Get(0);
        return value ? value : "";
    }

    // Seconds until the pending "_timed_message" task is due; -1000 when there is none.
    int64_t TimedTaskDelay()
    {
        scope_lock lock(scheduler);
        for (const auto& task : scheduler.GetTasks())
            if (task->Name == "_timed_message" && task->State == TTask::PENDING)
                return -task->DueTime.SecondsSince();
        return -1000;
    }

    static int64_t InSeconds(int64_t seconds) { return xtime(true, seconds).value; }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    std::unique_ptr<TSQLInterfaceConfig> config;
    TScheduler scheduler{nullptr};
    TRecordingHost host;
    std::unique_ptr<TMessages> messages;
};
