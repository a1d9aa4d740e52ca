/*
 * Declares the host through which the Halvik communication reaches its owning TInstance. The host
 * holds only a reference, so the instance must outlive it. Besides the instance's services, such
 * as configuration, scheduler, logging and stop and pause state, it exposes the instance's
 * dispatcher, its order counts and server-ID handling to the link.
 */
#pragma once
// The instance and its dispatcher as the PMS link sees them.
#include "project/halvik/halvik_host.h"

class TInstance;

class TInstanceHalvikHost : public THalvikHost {
public:
    explicit TInstanceHalvikHost(TInstance& instance) : instance_(instance) {}

    void Log(const xstring& text, int32_t level) override;
    TSQLConfig* GetConfig() override;
    std::vector<int32_t> GetEnabledClients() override;
    TScheduler* GetScheduler() override;
    bool IsStopping() override;
    bool IsPaused() override;
    xstring GetInstanceName() override;
    int32_t GetInterfaceNumber() override;
    xstring GetLogPath() override;
    bool IsFunctionServer() override;
    bool IsInhouseInquiryOnFunctionServer() override;
    bool TriggerFunction(int32_t code, int32_t parameter = 0) override;
    void TriggerGuiEvent(int32_t code, int32_t data) override;
    void EmergencyShutdown(const xstring& text) override;
    void RestartInterface(bool flag) override;
    void CheckBackgroundWorker() override;

    int64_t CountOrders(int32_t client) override;
    bool HasOrders(int32_t messageId, int32_t client) override;
    void OnServerId(int32_t client) override;
    bool SupportsRoomStatus() override;
    TDispatcher* GetDispatcher() override;
    xstring GetWebUrl() override;

private:
    TInstance& instance_;
};
