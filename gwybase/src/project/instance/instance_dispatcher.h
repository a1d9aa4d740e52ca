#pragma once
// The instance as the dispatcher sees it, and the dispatcher as the instance uses it.
#include <memory>
#include <mutex>
#include <vector>

#include "project/automate1/automate_instance.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/instance/instance_parts.h"

class TCommunicationHandler;
class TCommunicationHost;
class TCommunicationHostAdapter;
class TDispatcher;
class TInstance;
class TLogPacket;

class TInstanceDispatcherHost : public TDispatcherInstance, public TAutomateInstance {
public:
    explicit TInstanceDispatcherHost(TInstance& instance) : instance_(instance) {}

    // The request automates' needs.
    void TriggerGuiEvent(int32_t code, const xstring& data) override;
    xstring GetTrivialName() override;

    void Log(const xstring& text, int32_t level) override;
    TSQLConfig* GetConfig() override;
    xstring GetDataPath() override;
    TScheduler* GetScheduler() override;
    TSQLBase* GetMasterConnection() override;
    // The posting object's lanes; null without posting object.
    TPostingLaneTarget* GetPostingLanes() override;
    bool IsStopping() override;
    bool IsActive() override;
    bool TriggerFunction(int32_t code, int32_t parameter = 0) override;
    void EmergencyShutdown(const xstring& text) override;
    int32_t GetFirstClient() override;
    // The in-house store keeps no marked flags yet.
    void SetMarkedFlags(const std::vector<xstring>& flags) override;
    void RemoveAutomateRequests(int32_t automate, int32_t automateClass) override;
    TPmsLink* GetPmsLink() override;
    // The new-day check's backup.
    void DailyBackup() override;
    TCallCalculation* GetCallCalculation() override;
    TSQLInhouseState* GetInhouseState() override;
    TSQLWakeupCalls* GetWakeupCalls() override;
    TSQLGeneric* GetGeneric() override;
    TSQLMappings* GetMappings() override;
    TPosPosting* GetPosPosting() override;
    TSQLPOS* GetPOS() override;
    uint64_t AddLogFile(const xstring& name) override;
    void LogChannels(uint64_t channels, const xstring& text, int32_t level) override;
    std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& dispatcher) override;
    void StartMessages() override;
    void RestartRemoteDevice(int32_t device) override;
    bool SendTriggerToAll(int32_t code) override;
    bool HasConnectorObject() override;
    bool AllConnectorDevicesInactive() override;
    void StopConnector() override;

private:
    TInstance& instance_;
};

// A communication handler in the dispatcher's list as the device set-up sees it.
class TInstanceHandler : public TInstanceDeviceHandler {
public:
    explicit TInstanceHandler(std::shared_ptr<TCommunicationHandler> handler) : handler_(std::move(handler)) {}

    bool HasDevice() override;
    int32_t GetDeviceType() override;
    void RegisterOutgoingTemplate(const std::string& name, const std::vector<int32_t>& codes) override;
    bool Activate() override;
    const std::shared_ptr<TCommunicationHandler>& GetHandler() const { return handler_; }

private:
    const std::shared_ptr<TCommunicationHandler> handler_;
};

// A dispatcher of the framework behind the instance's view of it.
class TDispatcherAdapter : public TInstanceDispatcher {
public:
    TDispatcherAdapter(std::unique_ptr<TDispatcher> dispatcher, TInstance& instance);
    ~TDispatcherAdapter() override;

    bool Init() override;
    void Shutdown() override;
    bool IsRunning() const override;
    void CreateProjectAutomates() override;
    bool HasQueue() override;
    bool IsQueueRunning() override;
    void SetQueueRunning(bool on) override;
    bool IsBusy() override;
    void ClearQueue() override;
    bool IsQueueEmpty() override;
    bool HasMessages(int32_t messageId) override;
    int32_t CountMessages() override;
    void FlushMessages() override;
    void AppendOrder(int32_t messageId, int32_t client) override;
    void ShutdownIdleAutomates() override;
    void RemoveAutomates(int32_t messageId) override;
    bool IsInitialised() override;
    void OnInit() override;
    void StartCommunication() override;
    void SendAuthorizationSwitches() override;
    // Only "SyncStatus" runs without a request.
    void DispatchRequest(int32_t client, const std::string& request) override;
    void ClearBlocked(int32_t kind) override;
    bool HasServerIdAutomates() override;
    bool HasHandler(int32_t device) override;
    void DropHandler(TInstanceDeviceHandler* handler) override;
    TDispatcher* GetDispatcher() const { return dispatcher_.get(); }

    // What the communication handlers of this dispatcher are made with.
    TCommunicationHost& GetCommunicationHost();
    // Puts the handler in the dispatcher's list; the view of it stays valid until the
    // handler is dropped or the dispatcher shuts down.
    TInstanceDeviceHandler* AddHandler(std::shared_ptr<TCommunicationHandler> handler);

private:
    // The views of the dispatcher's handlers; cleared when the dispatcher lets them go.
    void ForgetHandlers();

    std::unique_ptr<TDispatcher> dispatcher_;
    TInstance& instance_;
    std::unique_ptr<TLogPacket> packetLog_;
    std::unique_ptr<TCommunicationHostAdapter> communicationHost_;
    // Leaf lock of handlers_.
    std::mutex handlersMutex_;
    std::vector<std::unique_ptr<TInstanceHandler>> handlers_;
};
