/*
 * Fakes of the console's views of the dispatcher, its automates, the connector and the PMS link,
 * with public fields a test sets to steer what the console sees. Actions are recorded as short
 * strings such as "drop 5" in a Calls list; the dispatcher's list is read and emptied with
 * TakeCalls, the connector's is public. The dispatcher guards its automates and calls with a mutex
 * and keeps its flags atomic, so a test thread can change them while the console's thread reads;
 * Handlers, the connector and the PMS link have no locking.
 */
#pragma once
// Recording stand-ins for the parts of the running interface that the console reads and acts
// on: the dispatcher with its automates, handlers and queue, the connector and the PMS link.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "project/admin/console/console_sources.h"

namespace consoletest {

class TFakeAutomate : public TConsoleAutomate {
public:
    TFakeAutomate(int32_t number, int32_t automateClass) : Number(number), Class(automateClass) {}

    int32_t GetNumber() const override { return Number; }
    int32_t GetClass() const override { return Class; }
    // A locked automate never reports idle, whatever Idle holds.
    bool IsIdle() override { return !Locked && Idle; }
    bool IsLocked() override { return Locked; }
    TThreadView GetThread() const override { return Thread; }
    xtime GetStateChanged() const override { return Changed; }
    uint32_t GetStateTimeout() const override { return Timeout; }
    int32_t GetErrorCount() const override { return Errors; }
    uint32_t GetPacketCount() const override { return Packets; }
    // Only message type 0 can be accepted, and only while Special is set.
    bool IsMessageAccepted(int32_t type) override { return type == 0 ? Special : false; }
    int32_t GetMessageRef() override { return Ref; }
    xstring GetStateName() override { return StateName; }

    int32_t Number;
    int32_t Class;
    bool Idle = true;
    // Atomic so a test can lock or unlock the automate while the console reads it.
    std::atomic<bool> Locked{false};
    TThreadView Thread{0x1234, 1, true};
    xtime Changed;
    uint32_t Timeout = 0xFFFFFFFF;
    int32_t Errors = 0;
    uint32_t Packets = 0;
    bool Special = false;
    int32_t Ref = 0;
    xstring StateName = "idle state";
};

class TFakeDispatcher : public TConsoleDispatcher {
public:
    bool IsRunning() override { return Running; }
    int32_t GetAutomateCount() override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return int32_t(Automates.size());
    }
    bool GetAutomates(std::vector<std::shared_ptr<TConsoleAutomate>>& list) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        list.assign(Automates.begin(), Automates.end());
        // An empty list reports false.
        return !list.empty();
    }
    bool RemoveAutomate(int32_t number, int32_t automateClass) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // The call is recorded even when no automate matches.
        Calls.push_back("remove " + std::to_string(number) + "." + std::to_string(automateClass));
        for (auto it = Automates.begin(); it != Automates.end(); ++it) {
            // Number and class must both match; only the first match is removed.
            if ((*it)->Number == number && (*it)->Class == automateClass) {
                Automates.erase(it);
                return true;
            }
        }
        return false;
    }
    // The sub lock counts only when sub is asked for.
    bool IsBusy(bool sub) override { return MainLocked || (sub && SubLocked); }
    int32_t GetHandlerCount() override { return int32_t(Handlers.size()); }
    bool GetNextHandler(int32_t after, TDeviceHandlerInfo& info) override
    {
        // Relies on Handlers being ascending: the first device above after is the next one, e.g.
        // with 3, 5 and 9, after 5 gives 9 and after 9 gives false.
        for (const TDeviceHandlerInfo& handler : Handlers) {
            if (handler.Device > after) {
                info = handler;
                return true;
            }
        }
        return false;
    }
    TDropResult DropHandler(int32_t device) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back("drop " + std::to_string(device));
        for (auto it = Handlers.begin(); it != Handlers.end(); ++it) {
            if (it->Device != device)
                continue;
            // A device whose callbacks are registered is kept, and the drop is refused.
            if (CallbacksOf == device)
                return TDropResult::CallbacksRegistered;
            Handlers.erase(it);
            return TDropResult::Dropped;
        }
        // An unknown device is still recorded as a drop call.
        return TDropResult::NotFound;
    }
    bool HasQueue() override { return Queue; }
    TThreadView GetQueueThread() override { return QueueThread; }
    bool IsQueueRunning() override { return QueueRunning; }
    int64_t CountMessages() override { return Orders; }
    // Reports only whether the lock could be taken; nothing is locked.
    bool TryQueueLock() override { return !QueueLocked; }
    bool PauseQueue() override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back("pause");
        // Returns whether the queue was running, so the caller knows whether to resume it.
        const bool was = QueueRunning;
        QueueRunning = false;
        return was;
    }
    void ResumeQueue() override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back("resume");
        QueueRunning = true;
    }
    void DeleteMessage(int32_t ref) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back("delete " + std::to_string(ref));
    }

    // The returned pointer is the one the console sees, so a test can change the automate's fields
    // afterwards.
    std::shared_ptr<TFakeAutomate> AddAutomate(int32_t number, int32_t automateClass)
    {
        auto automate = std::make_shared<TFakeAutomate>(number, automateClass);
        std::lock_guard<std::mutex> lock(Mutex);
        Automates.push_back(automate);
        return automate;
    }
    std::vector<std::string> TakeCalls()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // Leaves the list empty, so each call is reported once.
        return std::exchange(Calls, {});
    }

    std::atomic<bool> Running{true};
    std::atomic<bool> MainLocked{false};
    std::atomic<bool> SubLocked{false};
    std::atomic<bool> Queue{true};
    std::atomic<bool> QueueRunning{true};
    std::atomic<bool> QueueLocked{false};
    TThreadView QueueThread{0x4321, 1, true};
    int64_t Orders = 0;
    // Ascending device numbers.
    std::vector<TDeviceHandlerInfo> Handlers;
    // -1 marks no device with registered callbacks.
    int32_t CallbacksOf = -1;

private:
    std::mutex Mutex;
    std::vector<std::shared_ptr<TFakeAutomate>> Automates;
    std::vector<std::string> Calls;
};

class TFakeConnector : public TConsoleConnector {
public:
    int32_t GetSocketType() override { return SocketType; }
    xstring GetAddress() override { return "127.0.0.1"; }
    uint16_t GetPort() override { return 9100; }
    bool GetRemoteDevices(std::vector<TRemoteDeviceInfo>& list) override
    {
        list = Devices;
        return !list.empty();
    }
    bool SendTrigger(uint32_t connectorId, uint32_t code) override
    {
        Calls.push_back("trigger " + std::to_string(connectorId) + " " + std::to_string(code));
        // Only the known connector succeeds; every trigger is recorded.
        return connectorId == KnownConnector;
    }
    bool RestartDevice(int32_t device) override
    {
        Calls.push_back("restart " + std::to_string(device));
        // Every restart succeeds.
        return true;
    }
    void SendDeviceRestart(uint32_t sessionId) override { Calls.push_back("sid " + std::to_string(sessionId)); }

    int32_t SocketType = 2;
    uint32_t KnownConnector = 7;
    std::vector<TRemoteDeviceInfo> Devices;
    std::vector<std::string> Calls;
};

class TFakePmsLink : public TConsolePmsLink {
public:
    uint32_t GetLoginTimeout() override { return Timeout; }
    // Like TryQueueLock, only reports; nothing is locked.
    bool TryLock() override { return !Locked; }
    TPmsLinkInfo GetInfo() override { return Info; }

    uint32_t Timeout = 1;
    std::atomic<bool> Locked{false};
    TPmsLinkInfo Info;
};

} // namespace consoletest
