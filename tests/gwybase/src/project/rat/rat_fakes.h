/*
 * Provides thread-safe recording fakes for what the RAT handler calls. TFakeHost turns each host
 * callback into a text line. TFakeTasks keeps scheduled tasks by name until a test runs them.
 * TFakeDevice moves its own State the way the handler expects while logging every hook. Each class
 * guards its recorded vectors with its own mutex and hands out copies, so the handler may call in
 * from another thread while the test reads. The Wait helpers give WaitFor a predicate over those
 * copies and a time limit, which lets tests wait for asynchronous callbacks without fixed sleeps.
 */
#pragma once
// Recording stand-ins for what the RAT handler calls: the instance, the scheduler and the
// remote devices.
#include <json/json.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/xml/xmlwrapper.h"
#include "gwybase/src/project/packets/captured_log.h"
#include "platform/event.h"
#include "project/rat/rat.h"
#include "project/rat/rat_host.h"
#include "project/rat/rat_tasks.h"

namespace rat_test {

// The instance: records every call as a text line.
class TFakeHost : public TRATHost {
public:
    // Every handler log line goes to the shared captured log, which the handler tests clear in
    // SetUp and search with Matching.
    TLog* GetLog() override { return &TCapturedLog::Get(); }
    // Pause starts unset. The handler test sets it to check that a going-down packet then
    // schedules no setup task.
    platform::TEvent* GetPauseEvent() override { return &Pause; }
    // Config stays null unless a test assigns one.
    TSQLConfig* GetConfig() override { return Config; }

    void OnRBoxAlive(uint32_t cid, int32_t code) override
    {
        Record("alive " + std::to_string(cid) + " " + std::to_string(code));
    }
    void OnRATData(const Json::Value& json) override
    {
        Json::StreamWriterBuilder builder;
        // Empty indentation gives compact single-line JSON, so recorded lines compare as plain
        // strings such as data {"a":1}.
        builder["indentation"] = "";
        Record("data " + Json::writeString(builder, json));
    }
    void OnRBoxConnected(uint32_t cid, const TConnectionHandle& link, const Json::Value& json) override
    {
        // Only the rbox uuid of the connect JSON is recorded; asString gives an empty string when
        // that member is absent.
        Record("connected " + std::to_string(cid) + " " + std::to_string(link.Socket) + " " +
               json["rbox"]["uuid"].asString());
    }
    void OnRBoxDisconnected(const TConnectionHandle& link) override
    {
        Record("disconnected " + std::to_string(link.Socket));
    }
    bool TriggerFunction(uint32_t code, uint32_t /*parameter*/) override
    {
        Record("trigger " + std::to_string(code));
        // Always reports success, so the handler treats every trigger as delivered.
        return true;
    }
    void EmergencyShutdown(const xstring& text) override { Record("shutdown " + text); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so callers scan it without holding the lock while the handler keeps
        // appending.
        return calls_;
    }
    bool WaitCall(const std::string& call, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] {
            // Calls is re-read each time the predicate is evaluated, so a line recorded by another
            // thread after the wait began is still found.
            const auto calls = Calls();
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        }, milliseconds);
    }
    bool WaitPrefix(const std::string& prefix, uint32_t milliseconds = kTestPatienceMs)
    {
        // rfind with position 0 can only match at the start, which makes this a prefix test:
        // "alive 7" matches "alive 7 4".
        return WaitFor([&] {
            for (const auto& call : Calls())
                if (call.rfind(prefix, 0) == 0)
                    return true;
            return false;
        }, milliseconds);
    }

    platform::TEvent Pause{false};
    TSQLConfig* Config = nullptr;

private:
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The scheduler: keeps the tasks by name and runs one when a test asks.
class TFakeTasks : public TRATTasks {
public:
    // One stored task. Functor is shared so Run can copy it out before erasing the entry.
    struct TTaskEntry {
        std::string Name;
        int64_t Seconds = 0;
        uint32_t Flags = 0;
        std::shared_ptr<FunctionPointer::TFunctor> Functor;
    };

    bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds, const std::string& name,
                 uint32_t flags) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // With bit 0x08 set, a name that is already pending makes the call a no-op that still
            // returns true, and nothing is added to added_.
            if ((flags & 0x08) && Find(name) != tasks_.end())
                return true;
            // With both 0x02 and 0x04 set, earlier tasks matching name, or its prefix when it ends
            // in '*', are dropped first, so the new one is the only one under that name.
            if ((flags & 0x06) == 0x06)
                Erase(name);
            // Every accepted addition is logged, including one that runs at once, e.g.
            // "_rbox_device_11005_3_setup_ 5".
            added_.push_back(name + " " + std::to_string(seconds));
            // A task named by RunAtOnce is not stored; the lock scope ends and it runs below.
            if (name != atOnce_) {
                tasks_.push_back(TTaskEntry{name, seconds, flags, std::move(functor)});
                return true;
            }
        }
        // The functor runs outside the lock because it may call back into AddTask or RemoveTask,
        // and mutex_ is not recursive.
        functor->Execute();
        return true;
    }
    // Tasks of that name run when they are added, on the adding thread, as the scheduler may
    // run a task that is due within its current second.
    void RunAtOnce(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only one name is kept; a second call replaces the first.
        atOnce_ = name;
    }
    void RemoveTask(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Erase(name);
        removed_.push_back(name);
    }

    std::vector<std::string> Pending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> names;
        // Lists stored tasks in insertion order as "name seconds". Tasks already run or run at
        // once are not listed.
        for (const auto& task : tasks_)
            names.push_back(task.Name + " " + std::to_string(task.Seconds));
        return names;
    }
    // Every addition so far as "name seconds".
    std::vector<std::string> Added()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }
    std::vector<std::string> Removed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return removed_;
    }
    bool WaitPending(const std::string& name, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // Looks only at stored tasks, so a task run at once is never seen here.
            return Find(name) != tasks_.end();
        }, milliseconds);
    }
    // Takes the task out and runs it on this thread; false when none is pending.
    bool Run(const std::string& name)
    {
        std::shared_ptr<FunctionPointer::TFunctor> functor;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = Find(name);
            if (found == tasks_.end())
                return false;
            // The shared_ptr copy keeps the functor alive after its entry is erased. Erasing
            // before running means a task that re-adds its own name leaves only the new entry.
            functor = found->Functor;
            tasks_.erase(found);
        }
        // Runs without the lock so the functor can reach back into this scheduler.
        functor->Execute();
        return true;
    }

private:
    std::vector<TTaskEntry>::iterator Find(const std::string& name)
    {
        // First exact name match; callers already hold mutex_.
        return std::find_if(tasks_.begin(), tasks_.end(), [&](const TTaskEntry& task) { return task.Name == name; });
    }
    void Erase(const std::string& pattern)
    {
        // A trailing '*' makes the pattern a prefix, so "_rbox_*" removes
        // "_rbox_device_11005_3_setup_". An empty pattern matches only an empty name.
        const bool prefix = !pattern.empty() && pattern.back() == '*';
        const std::string stem = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
        tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                                    [&](const TTaskEntry& task) {
                                        return prefix ? task.Name.rfind(stem, 0) == 0 : task.Name == stem;
                                    }),
                     tasks_.end());
    }

    std::mutex mutex_;
    std::vector<TTaskEntry> tasks_;
    std::vector<std::string> added_;
    std::vector<std::string> removed_;
    std::string atOnce_;
};

// A remote device with the state moves the handler relies on; records every hook.
class TFakeDevice : public TRATDeviceBase {
public:
    // rat is used by OnConnectorDetected to call back into the handler and must outlive the
    // device. number is what GetDeviceNumber reports.
    TFakeDevice(TRAT* rat, const std::string& name, uint32_t cid, int32_t number = 1)
        : TRATDeviceBase(cid), rat_(rat), name_(name), number_(number)
    {
    }

    xstring GetDeviceName() const override { return name_; }
    int32_t GetDeviceNumber() const override { return number_; }
    // A fixed configuration with no secret elements; the handler test compares the REMOTE_SETUP
    // payload against this text.
    xstring GetConfigText(int32_t /*style*/) const override { return "<Config><DeviceType>1</DeviceType></Config>"; }

    void OnConnectorDetected(const TConnectionHandle& link) override
    {
        // An invalid link, or a State that compares below STATE_WAITING, leaves the device
        // untouched, keeping its old link and sid.
        if (!link.IsValid() || State < STATE_WAITING)
            return;
        // The link is set before AssignSid, and the sid exists before AddSetupTask. The setup
        // task's name carries the gid and sid.
        Link.Set(link);
        rat_->AssignSid(this);
        State = STATE_SETUP_PENDING;
        ErrorCode = 0;
        rat_->AddSetupTask(this, TRAT::kSetupSeconds);
        Record("detected");
    }
    void OnConnectorDisconnect(const TConnectionHandle& /*link*/) override
    {
        // Drops back to waiting and clears link and sid, so a later detection starts from a new
        // sid.
        State = STATE_WAITING;
        Link.Clear();
        Sid = 0;
        Record("lost");
    }
    void OnData(int32_t handle, const uint8_t* data, uint32_t length, int32_t reference) override
    {
        std::function<size_t()> writes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The callback is copied under the lock and called after the lock is released, so it
            // can read the handler's frames without this mutex held. With no callback set the
            // count is 0.
            writes = writesAtData_;
        }
        // Records e.g. "data 2 abc -4 after 1" when one frame had been written before the device
        // saw the data.
        Record("data " + std::to_string(handle) + " " + std::string(reinterpret_cast<const char*>(data), length) +
               " " + std::to_string(reference) + " after " + std::to_string(writes ? writes() : 0));
    }
    void OnCommandAnswer(XXML& document) override { Record("answer " + document.GetText(1)); }
    void OnRemoteError(int32_t error, int32_t at) override
    {
        Record("remote error " + std::to_string(error) + " " + std::to_string(at));
    }
    void OnConstructed() override
    {
        // Like the other state hooks, this moves State as the handler expects a device to. Remote
        // setup gives constructed, activation gives running, deletion gives setup pending, and an
        // error gives deactivated.
        State = STATE_CONSTRUCTED;
        Record("constructed");
    }
    void SyncHandles(const xstring& handles) override { Record("handles " + handles); }
    void OnActivated() override
    {
        State = STATE_RUNNING;
        Record("activated");
    }
    void OnDeleted() override
    {
        State = STATE_SETUP_PENDING;
        Record("deleted");
    }
    void SetError(const xstring& text, int32_t code) override
    {
        State = STATE_DEACTIVATED;
        // ErrorCode is stored as well, so tests can check it alongside State.
        ErrorCode = code;
        Record("error " + text + " " + std::to_string(code));
    }
    void OnOpenFailed(int32_t code) override { Record("open failed " + std::to_string(code)); }
    void OnConnect(int32_t handle) override { Record("connect " + std::to_string(handle)); }
    void OnDisconnect(int32_t handle) override { Record("disconnect " + std::to_string(handle)); }
    void OnTransmitted(int32_t handle, uint32_t length, int64_t reference) override
    {
        Record("transmitted " + std::to_string(handle) + " " + std::to_string(length) + " " +
               std::to_string(reference));
    }
    void OnTransmitFailed(int32_t handle, uint32_t length, uint32_t sent, int64_t reference) override
    {
        Record("transmit failed " + std::to_string(handle) + " " + std::to_string(length) + " " +
               std::to_string(sent) + " " + std::to_string(reference));
    }
    void OnCommandFailed(const TConnectionHandle& link, uint32_t length, uint32_t sent, uint32_t packetId,
                         uint32_t value) override
    {
        Record("command failed " + std::to_string(link.Socket) + " " + std::to_string(length) + " " + std::to_string(sent) +
               " " + std::to_string(packetId) + " " + std::to_string(value));
    }

    std::vector<std::string> Hooks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy for the same reason as TFakeHost::Calls.
        return hooks_;
    }
    bool WaitHook(const std::string& prefix, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] {
            for (const auto& hook : Hooks())
                if (hook.rfind(prefix, 0) == 0)
                    return true;
            return false;
        }, milliseconds);
    }

    // Counts the frames written when data arrives; the client thread may be reading it.
    void SetWritesAtData(std::function<size_t()> count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writesAtData_ = std::move(count);
    }

private:
    void Record(const std::string& hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_.push_back(hook);
    }

    // Not owned.
    TRAT* rat_;
    std::string name_;
    int32_t number_;
    std::mutex mutex_;
    std::vector<std::string> hooks_;
    std::function<size_t()> writesAtData_;
};

} // namespace rat_test
