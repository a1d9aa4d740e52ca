#pragma once
// The service manager under systemd. Install writes a unit file into the unit folder
// (default "/etc/systemd/system"); start, stop and removal go through systemctl. A service
// run is one that systemd started (INVOCATION_ID set); its controls arrive as signals:
// SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues. Status changes go to
// standard error (the journal) and, when NOTIFY_SOCKET is set, to sd_notify.
#include <memory>
#include <string>

#include "platform/service_manager.h"

namespace platform {

class TSignalWaiter;

class TSystemdServiceManager : public TServiceManager {
public:
    static constexpr const char* DefaultUnitFolder = "/etc/systemd/system";

    // The control signals must be blocked in every thread (BlockSignals) before a service run.
    explicit TSystemdServiceManager(std::string unitFolder = DefaultUnitFolder, std::string systemctl = "systemctl");
    ~TSystemdServiceManager() override;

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

    // "Rezezez 2" becomes "Rezezez-2.service": every character that a unit name may not
    // hold becomes "-".
    static std::string UnitName(const std::string& serviceName);
    // The unit file's text; empty when the program path cannot be written into it.
    static std::string UnitText(const TServiceUnit& unit);

private:
    std::string UnitFile(const std::string& name) const;
    int Systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

    std::string unitFolder_;
    std::string systemctl_;
    std::unique_ptr<TSignalWaiter> signals_;
};

// Sends one sd_notify message to NOTIFY_SOCKET; false when it is not set or the send failed.
bool NotifyServiceManager(const std::string& message);

} // namespace platform
