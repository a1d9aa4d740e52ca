#pragma once
// The service host: one per process, between the service manager and the program. It
// installs, starts, controls and removes the service, runs the service main with its
// status reports, and hands controls to the handlers the program registered.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform {

struct TServiceConfig {
    std::string ProgramPath;    // empty: the running program's file
    std::string ServiceName;    // empty: the program file's name without its last extension
    std::string DisplayName;    // empty: the service name
    std::string Description;    // empty: none
    std::string StartArguments; // handed to the start that the install makes
    uint32_t ServiceType = 16;  // own process
    uint32_t StartType = 2;     // automatic
    uint32_t ErrorControl = 1;  // normal
    uint32_t RestartDelay = 15; // seconds before the manager restarts a failed service
    // What the service main runs with the start's arguments (service name first); returns
    // the exit code of the process.
    std::function<int(const std::vector<std::string>&)> ServiceFunction;
};

class TServiceHost {
public:
    using THandler = std::function<void()>;

    // ConfigureService: copies the description and fills its defaults.
    TServiceHost(const TServiceConfig& config, std::unique_ptr<TServiceManager> manager);
    TServiceHost(const TServiceHost&) = delete;
    TServiceHost& operator=(const TServiceHost&) = delete;
    ~TServiceHost();

    const TServiceConfig& Config() const { return config_; }
    // The process runs with root rights.
    static bool IsAdministrator();
    // Controls-accepted flag of a control code; 0 outside 1 to 14.
    static uint32_t GetControlAcceptFlag(uint32_t control);

    // Nothing for an empty handler; a second registration replaces the first.
    void RegisterServiceControl(uint32_t control, THandler handler);
    // False at once when the service manager did not start this process. Else runs the
    // service main on a thread of its own while this thread delivers the controls, and
    // returns true when the service main has ended (its exit code: ServiceExitCode).
    bool RunServiceDispatcher();
    int ServiceExitCode() const { return serviceExitCode_; }

    uint32_t InstallService();
    uint32_t StartInstalledService();
    bool SendServiceControl(uint32_t control);
    bool StopInstalledService() { return SendServiceControl(SERVICE_CONTROL_STOP); }
    // False when the service could not be removed; LastError tells why.
    bool UninstallService();
    // The code of the last failed operation.
    uint32_t LastError() const { return lastError_; }

    // Last reported state; SERVICE_STOPPED outside a service run.
    uint32_t GetServiceState() const;
    // Nothing outside a service run, and for pause or continue states without their handler.
    void ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);
    // Receives a line for every reported status (for the program's log).
    void SetStatusLog(std::function<void(const std::string&)> log) { statusLog_ = std::move(log); }
    // Closes the manager and empties the handler table.
    void CloseServiceHost();

    // Service side, run by RunServiceDispatcher (public for tests).
    void ServiceMain(const std::vector<std::string>& arguments);
    uint32_t ServiceControlHandler(uint32_t control);

private:
    bool HasHandler(uint32_t control) const;

    TServiceConfig config_;
    std::unique_ptr<TServiceManager> manager_;
    std::map<uint32_t, THandler> handlers_;
    std::function<void(const std::string&)> statusLog_;
    uint32_t acceptMask_ = 0;
    uint32_t lastError_ = 0;
    int serviceExitCode_ = 0;

    // The status record is written by the service thread, the control thread and the
    // instance's threads.
    mutable std::mutex statusMutex_;
    bool statusRegistered_ = false;
    TServiceStatus status_;
    uint32_t checkPoint_ = 1;
};

// "running", "stop pending", ... for a service state.
const char* ServiceStateName(uint32_t state);

// The process's service host, for status reports from the running interface; null
// outside a configured host.
TServiceHost* GetServiceHost();
void SetServiceHost(TServiceHost* host);
// ReportServiceStatus on the process's host; nothing without one.
void ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);

} // namespace platform
