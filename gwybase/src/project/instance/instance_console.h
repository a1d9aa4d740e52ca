/*
 * Declares two console adapters that each hold only a reference to a TInstance and implement the
 * console's dispatcher and connector interfaces. The console drives automates, device handlers,
 * the message queue and remote devices through them.
 */
#pragma once
// The running interface's dispatcher and connector client as the console reads them. Each
// view asks the instance for the object at every call, so it never outlives it.
#include "project/admin/console/console_sources.h"

class TInstance;

// Console side of the dispatcher: automate listing and removal, device handler enumeration and
// dropping, and control of the message queue.
class TConsoleDispatcherView : public TConsoleDispatcher {
public:
    explicit TConsoleDispatcherView(TInstance& instance) : instance_(instance) {}

    bool IsRunning() override;
    int32_t GetAutomateCount() override;
    bool GetAutomates(std::vector<std::shared_ptr<TConsoleAutomate>>& list) override;
    bool RemoveAutomate(int32_t number, int32_t automateClass) override;
    bool IsBusy(bool sub) override;
    int32_t GetHandlerCount() override;
    bool GetNextHandler(int32_t after, TDeviceHandlerInfo& info) override;
    TDropResult DropHandler(int32_t device) override;
    bool HasQueue() override;
    TThreadView GetQueueThread() override;
    bool IsQueueRunning() override;
    int64_t CountMessages() override;
    bool TryQueueLock() override;
    bool PauseQueue() override;
    void ResumeQueue() override;
    void DeleteMessage(int32_t ref) override;

private:
    // Held by reference, so the instance must outlive every view made on it.
    TInstance& instance_;
};

// Console side of the connector client: socket settings, remote device listing, triggers and
// device restarts.
class TConsoleConnectorView : public TConsoleConnector {
public:
    explicit TConsoleConnectorView(TInstance& instance) : instance_(instance) {}

    int32_t GetSocketType() override;
    xstring GetAddress() override;
    uint16_t GetPort() override;
    bool GetRemoteDevices(std::vector<TRemoteDeviceInfo>& list) override;
    bool SendTrigger(uint32_t connectorId, uint32_t code) override;
    bool RestartDevice(int32_t device) override;
    void SendDeviceRestart(uint32_t sessionId) override;

private:
    TInstance& instance_;
};
