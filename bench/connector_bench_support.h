/*
 * Gives the connector benchmarks a host, a task list and a dispatcher whose callbacks mostly do
 * nothing or return fixed answers, so a client can run without the rest of the program. Tasks the
 * client schedules are kept in a map by name instead of running on a timer, and the bench pops and
 * runs them with RunPrefix. The dispatcher hands out the pointers the bench sets in Rat, Automate
 * and Handler, which must stay valid while it is in use.
 */
#pragma once
// What the connector benchmarks share: an instance and a scheduler for the connector client,
// the client itself, and a dispatcher of one file-device handler and one automate (100.1).
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/automate/automate.h"
#include "project/communication/communicationhandler.h"
#include "project/communication/communicationthread.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_host.h"
#include "project/rat/rat_tasks.h"

namespace connector_bench {

// Logs, pause event and config are null, and connection callbacks are ignored. An emergency
// shutdown becomes a std::runtime_error carrying the text, so a bench run stops at that point.
class TBenchRatHost : public TRATHost {
public:
    TLog* GetLog() override { return nullptr; }
    platform::TEvent* GetPauseEvent() override { return nullptr; }
    TSQLConfig* GetConfig() override { return nullptr; }
    void OnRBoxAlive(uint32_t, int32_t) override {}
    void OnRATData(const Json::Value&) override {}
    void OnRBoxConnected(uint32_t, const TConnectionHandle&, const Json::Value&) override {}
    void OnRBoxDisconnected(const TConnectionHandle&) override {}
    bool TriggerFunction(uint32_t, uint32_t) override { return true; }
    void EmergencyShutdown(const xstring& text) override { throw std::runtime_error(text); }
};

// Keeps the tasks; the bench runs the set-up task itself.
class TBenchTasks : public TRATTasks {
public:
    // A task with the same name replaces the earlier one, the delay and the last argument are
    // ignored, and every add reports success.
    bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t, const std::string& name,
                 uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_[name] = std::move(functor);
        return true;
    }
    void RemoveTask(const std::string&) override {}
    // Takes the first task in name order whose name starts with prefix and removes it under the
    // lock. It then runs the task outside the lock, so the task can call AddTask without blocking
    // on the same mutex. Returns false if no name matched; with "conn.a" and "conn.b" queued,
    // RunPrefix("conn.") runs "conn.a".
    bool RunPrefix(const std::string& prefix)
    {
        std::unique_ptr<FunctionPointer::TFunctor> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
                if (it->first.rfind(prefix, 0) == 0) {
                    task = std::move(it->second);
                    tasks_.erase(it);
                    break;
                }
        }
        if (task)
            task->Execute();
        return task != nullptr;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FunctionPointer::TFunctor>> tasks_;
};

class TClient : public TRATClient {
public:
    using TRATClient::TRATClient;
    ~TClient() override { StopWorker(); }
};

// The dispatcher of one handler and one automate.
class TBenchDispatcher : public TCommunicationHost, public TCommunicationHandlerSource {
public:
    TLog* GetLog() override { return nullptr; }
    TLogPacket* GetPacketLog() override { return nullptr; }
    xstring GetLogPath() override { return "/tmp/"; }
    void UpdateCommunicator() override {}
    // The benchmark owns the handler: shared without ownership.
    std::shared_ptr<TRAT> GetRAT() override { return std::shared_ptr<TRAT>(std::shared_ptr<TRAT>(), Rat); }
    // Only automate number 100 is served, and only once Automate is set; any other id returns
    // false without calling body.
    bool WithAutomate(const TAutomateId& id, const std::function<void(TAutomate&)>& body) override
    {
        if (id.Number != 100 || !Automate)
            return false;
        body(*Automate);
        return true;
    }
    TAutomateId GetPacketSettings(const xstring&, int32_t, const TParameters*) override { return {100, 1}; }
    bool HandleDevicePacket(const xstring&, std::unique_ptr<TParameters>&, int32_t) override { return false; }
    bool IsActive() override { return true; }
    void RestartDevice(int32_t, int32_t) override {}
    // Returns a one-element list even when Handler is empty, and that element is then null.
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override { return {Handler}; }
    void EmergencyShutdown(const xstring& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

    // Set by the bench; GetRAT and WithAutomate hand these out without taking ownership.
    TRAT* Rat = nullptr;
    TAutomate* Automate = nullptr;
    std::shared_ptr<TCommunicationHandler> Handler;
};

} // namespace connector_bench
