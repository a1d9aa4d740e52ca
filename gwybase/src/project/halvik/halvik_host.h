#pragma once
// What the PMS link needs of the interface instance and of the dispatcher. The instance
// implements it (forwarding the dispatcher calls) and outlives the link; tests use a
// recording fake.
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"

class TDispatcher;
class TSQLConfig;
class TScheduler;

class THalvikHost {
public:
    virtual ~THalvikHost() = default;

    // --- the instance ---
    // The main log channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    // The configuration store; null while there is none.
    virtual TSQLConfig* GetConfig() = 0;
    // The enabled clients other than 0, in client order; empty when there are none.
    virtual std::vector<int32_t> GetEnabledClients() = 0;
    // Null while there is none.
    virtual TScheduler* GetScheduler() = 0;
    // The stop event is set (the program is asked to end).
    virtual bool IsStopping() = 0;
    // The pause event is set (the interface is deactivated).
    virtual bool IsPaused() = 0;
    // The instance's name, sent as TrivialName.
    virtual xstring GetInstanceName() = 0;
    // The fixed interface number: the default station number.
    virtual int32_t GetInterfaceNumber() = 0;
    // The log folder with a trailing "/".
    virtual xstring GetLogPath() = 0;
    // Debug/FunctionServer.
    virtual bool IsFunctionServer() = 0;
    // The cached switch FunctionServer/InhouseInquiry of the instance's configuration record.
    virtual bool IsInhouseInquiryOnFunctionServer() = 0;
    // A numbered instance command; true when it was taken. Called without the link lock.
    virtual bool TriggerFunction(int32_t code, int32_t parameter = 0) = 0;
    // An event for the web interface when it runs (15003 lost, 15004 detected, 13003 port).
    virtual void TriggerGuiEvent(int32_t code, int32_t data) = 0;
    // The fatal path; called on a failing socket thread or the scheduler thread: hand the
    // shutdown to another thread and return.
    virtual void EmergencyShutdown(const xstring& text) = 0;
    // Deactivate, pause, activate (the body of the task "_gwy_restart"); runs on the
    // scheduler thread without any lock of the link.
    virtual void RestartInterface(bool flag) = 0;
    // Called at the end of every run of the log-in task.
    virtual void CheckBackgroundWorker() = 0;

    // --- the dispatcher ---
    // Queued orders of the client; -1 while there is no message queue.
    virtual int64_t CountOrders(int32_t client) = 0;
    // An order of that kind is queued for the client; false without a message queue.
    virtual bool HasOrders(int32_t messageId, int32_t client) = 0;
    // The server id of the client was detected (wakes the automates waiting for it).
    // Called on a socket thread, or on the thread whose request failed, which during a
    // log-in run holds the link lock: the dispatcher may take its registry lock here, and
    // so must only try the link lock (THalvikCommunication::IsBusy) while it holds that.
    virtual void OnServerId(int32_t client) = 0;
    // The project serves room status.
    virtual bool SupportsRoomStatus() = 0;

    // --- the own SOAP server ---
    // The dispatcher that carries out PMS calls; null while there is none.
    virtual TDispatcher* GetDispatcher() = 0;
    // The web interface's address, rebuilt first, while it exists and runs; empty otherwise.
    virtual xstring GetWebUrl() = 0;
};
