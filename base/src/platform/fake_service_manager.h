#pragma once
// A service manager in memory for tests: keeps the installed services and their states,
// records every call and every reported status, and delivers controls a test queues.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform {

class TFakeServiceManager : public TServiceManager {
public:
    bool Exists(const std::string& name) override;
    uint32_t Create(const TServiceUnit& unit) override;
    uint32_t Remove(const std::string& name) override;
    uint32_t Start(const std::string& name, const std::string& argument) override;
    uint32_t Control(const std::string& name, uint32_t control) override;
    uint32_t QueryState(const std::string& name, uint32_t& state) override;

    bool IsServiceRun() override;
    std::vector<std::string> TakeStartArguments(const std::string& name) override;
    void SetStatus(const std::string& name, const TServiceStatus& status) override;
    uint32_t WaitControl() override;
    void Wake() override;

    // Test side.
    void SetServiceRun(bool serviceRun, std::vector<std::string> startArguments = {});
    void SetState(const std::string& name, uint32_t state);
    // Queues a control for WaitControl.
    void SendControl(uint32_t control);
    // Failure result of the next Create, Remove or Start (0: none).
    void FailNext(uint32_t result);
    // Calls made, as "create Rezezez", "start Rezezez", "control Rezezez 1", ...
    std::vector<std::string> Calls() const;
    std::vector<TServiceStatus> Statuses() const;
    std::vector<uint32_t> States() const;
    const TServiceUnit* Unit(const std::string& name) const;
    // The argument of the last start of the service.
    std::string LastStartArgument(const std::string& name) const;

private:
    uint32_t TakeFailure();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, TServiceUnit> units_;
    std::map<std::string, uint32_t> states_;
    std::map<std::string, std::string> startArguments_;
    std::vector<std::string> calls_;
    std::vector<TServiceStatus> statuses_;
    std::deque<uint32_t> controls_;
    std::vector<std::string> runArguments_;
    bool serviceRun_ = false;
    bool woken_ = false;
    uint32_t failNext_ = 0;
};

} // namespace platform
