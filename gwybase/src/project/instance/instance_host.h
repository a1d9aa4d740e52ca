/*
 * Implements both host interfaces in one object over a single TInstance reference, so the instance
 * must outlive the host. The two views stay fixed for the host's lifetime, while the CPU probe is
 * made on demand under a once flag.
 */
#pragma once
// The instance as the console and the call-charge calculator see it.
#include <memory>
#include <mutex>

#include "project/admin/console/console_host.h"
#include "project/callcalculation/callcalculation_host.h"

class TConsoleConnectorView;
class TConsoleDispatcherView;
class TInstance;

class TInstanceHost : public TConsoleHost, public TCallCalculationHost {
public:
    explicit TInstanceHost(TInstance& instance);
    ~TInstanceHost() override;

    void Log(const xstring& text, int32_t level) override;
    int32_t GetInstanceNumber() const override;
    bool TryInstanceLock() override;
    bool HasDeviceHandler(int32_t device) override;
    bool SendToDevice(int32_t device, uint32_t connection, const char* data, uint32_t length) override;

    // The default 0 applies only when called through a TInstanceHost; a call through a base class
    // uses that base's default.
    bool TriggerFunction(uint32_t code, uint32_t parameter = 0) override;
    bool IsActiveFlag() const override;
    bool IsEventSet(TInstanceEvent event) const override;
    uint64_t TriggerSwitch(TSwitchKind kind, uint32_t code) override;
    TSwitchRecord GetSwitchRecord() const override;
    bool IsQueueIdle() override;
    bool CloseOwnedSocket(int handle) override;
    bool GetConsoleOwner(uint32_t id, xstring& owner) override;
    void HandleProjectText(const xstring& text) override;

    TSQLBase* GetDatabase() override;
    TSQLConfig* GetConfig() override;
    TScheduler* GetScheduler() override;
    TConsoleDispatcher* GetDispatcher() override;
    TConsoleConnector* GetConnector() override;
    TConsolePmsLink* GetPmsLink() override;
    XProcessStats* GetCpuProbe() override;
    bool IsInhouseConnected() override;
    bool TryDatabaseLock() override;
    TInstanceStatus GetStatus() override;

    TSQLBase* GetMasterConnection() override;

private:
    // Not owned: every forwarding method reaches the instance through this reference.
    TInstance& instance_;
    const std::unique_ptr<TConsoleDispatcherView> dispatcherView_;
    const std::unique_ptr<TConsoleConnectorView> connectorView_;
    // Guards the one-time creation of cpuProbe_ in GetCpuProbe.
    std::once_flag cpuProbeMade_;
    std::unique_ptr<XProcessStats> cpuProbe_;
};
