#pragma once
// The instance as the dispatcher sees it, and the dispatcher as the instance uses it.
#include <memory>

#include "project/dispatcher/dispatcher_instance.h"
#include "project/instance/instance_parts.h"

class TDispatcher;
class TInstance;

class TInstanceDispatcherHost : public TDispatcherInstance {
public:
    explicit TInstanceDispatcherHost(TInstance& instance) : instance_(instance) {}

    void Log(const xstring& text, int32_t level) override;
    TSQLConfig* GetConfig() override;
    TScheduler* GetScheduler() override;
    TSQLBase* GetMasterConnection() override;
    // The posting object's lanes arrive with the posting object.
    TPostingLaneTarget* GetPostingLanes() override { return nullptr; }
    bool IsStopping() override;
    bool IsActive() override;
    bool TriggerFunction(int32_t code, int32_t parameter = 0) override;
    void EmergencyShutdown(const xstring& text) override;
    int32_t GetFirstClient() override;
    // The in-house store keeps no marked flags yet.
    void SetMarkedFlags(const std::vector<xstring>&) override {}
    void RemoveAutomateRequests(int32_t automate, int32_t automateClass) override;
    TPmsLink* GetPmsLink() override;
    // The new-day check's backup.
    void DailyBackup() override;
    TCallCalculation* GetCallCalculation() override;

private:
    TInstance& instance_;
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
    TDispatcher* GetDispatcher() const { return dispatcher_.get(); }

private:
    std::unique_ptr<TDispatcher> dispatcher_;
    TInstance& instance_;
};
