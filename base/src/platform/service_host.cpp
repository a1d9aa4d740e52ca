/*
 * Holds the configuration, an owned service manager, the control handlers and the status record,
 * and publishes one host per process through an atomic pointer. Install, start, control and remove
 * go to the manager and keep failure codes in lastError_. RunServiceDispatcher runs ServiceMain on
 * a new thread while the calling thread pulls controls and dispatches them to handlers.
 * ServiceMain marks the status registered, which ReportServiceStatus needs before forwarding
 * anything.
 */
#include "platform/service_host.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace platform {

namespace {

std::atomic<TServiceHost*> processHost{nullptr};

std::string RunningProgram()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

} // namespace

const char* ServiceStateName(uint32_t state)
{
    static const char* const names[] = {"unknown", "stopped", "start pending", "stop pending",
                                        "running", "continue pending", "pause pending", "paused"};
    // Indexes the table by state value, so the names must follow the order of the state constants;
    // any state above SERVICE_PAUSED gives "unknown".
    return state <= SERVICE_PAUSED ? names[state] : names[0];
}

TServiceHost* GetServiceHost() { return processHost.load(); }
void SetServiceHost(TServiceHost* host) { processHost.store(host); }

void ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint)
{
    if (TServiceHost* host = processHost.load())
        host->ReportServiceStatus(state, exitCode, waitHint);
}

TServiceHost::TServiceHost(const TServiceConfig& config, std::unique_ptr<TServiceManager> manager)
    : config_(config), manager_(std::move(manager))
{
    if (config_.ProgramPath.empty())
        config_.ProgramPath = RunningProgram();
    if (config_.ServiceName.empty() && !config_.ProgramPath.empty()) {
        // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is
        // kept; "/opt/app/agent.tar.gz" becomes "agent.tar".
        std::string name = config_.ProgramPath.substr(config_.ProgramPath.find_last_of("/\\") + 1);
        if (const size_t point = name.rfind('.'); point != std::string::npos)
            name.erase(point);
        config_.ServiceName = name;
    }
    if (config_.DisplayName.empty())
        config_.DisplayName = config_.ServiceName;
}

TServiceHost::~TServiceHost()
{
    // Clears the process pointer only when it still names this host, so destroying a replaced host
    // leaves the newer one published.
    if (processHost.load() == this)
        processHost.store(nullptr);
}

bool TServiceHost::IsAdministrator() { return ::geteuid() == 0; }

uint32_t TServiceHost::GetControlAcceptFlag(uint32_t control)
{
    // Several codes share one flag (2 and 3; 7 through 10), so registering both codes of a pair
    // sets one bit; 4, 11 and codes above 14 add nothing.
    switch (control) {
    case 1: return 0x1;
    case 2:
    case 3: return 0x2;
    case 5: return 0x4;
    case 6: return 0x8;
    case 7:
    case 8:
    case 9:
    case 10: return 0x10;
    case 12: return 0x20;
    case 13: return 0x40;
    case 14: return 0x80;
    default: return 0;
    }
}

void TServiceHost::RegisterServiceControl(uint32_t control, THandler handler)
{
    if (!handler)
        return;
    // The accept mask only grows here; only CloseServiceHost clears it.
    handlers_[control] = std::move(handler);
    acceptMask_ |= GetControlAcceptFlag(control);
}

bool TServiceHost::HasHandler(uint32_t control) const { return handlers_.count(control) != 0; }

bool TServiceHost::RunServiceDispatcher()
{
    if (!manager_ || !manager_->IsServiceRun())
        return false;
    const std::vector<std::string> arguments = manager_->TakeStartArguments(config_.ServiceName);
    // After ServiceMain returns, Wake makes WaitControl return 0 once the queue is empty, which
    // ends the loop below.
    std::thread service([this, arguments] {
        ServiceMain(arguments);
        manager_->Wake();
    });
    // A returned 0 ends the loop, so control code 0 is never delivered to a handler.
    while (const uint32_t control = manager_->WaitControl())
        ServiceControlHandler(control);
    service.join();
    return true;
}

void TServiceHost::ServiceMain(const std::vector<std::string>& arguments)
{
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        // Registration comes first, since ReportServiceStatus drops reports until it is set.
        statusRegistered_ = true;
        status_.ServiceType = 0x30;
    }
    ReportServiceStatus(SERVICE_START_PENDING, 0, 10000);
    if (!config_.ServiceFunction) {
        ReportServiceStatus(SERVICE_STOPPED, 0, 0);
        return;
    }
    // The service function ends the run; on Linux its result becomes the process's exit code.
    try {
        // On a normal return no status is reported here; the result is what ServiceExitCode later
        // returns.
        serviceExitCode_ = config_.ServiceFunction(arguments);
    } catch (...) {
        ReportServiceStatus(SERVICE_STOPPED, 0xFFFFFFFF, 0);
        serviceExitCode_ = -1;
    }
}

uint32_t TServiceHost::ServiceControlHandler(uint32_t control)
{
    // Unregistered controls are ignored, and the result is 0 whether or not a handler ran.
    const auto found = handlers_.find(control);
    if (found != handlers_.end())
        found->second();
    return 0;
}

uint32_t TServiceHost::InstallService()
{
    if (!manager_)
        return lastError_ = SERVICE_ERROR_INVALID_HANDLE;
    if (config_.ServiceName.empty())
        return lastError_ = SERVICE_ERROR_INVALID_NAME;
    // An already installed name fails with SERVICE_ERROR_EXISTS before any create call is made.
    if (manager_->Exists(config_.ServiceName))
        return lastError_ = SERVICE_ERROR_EXISTS;
    TServiceUnit unit;
    unit.ServiceName = config_.ServiceName;
    unit.DisplayName = config_.DisplayName;
    unit.Description = config_.Description;
    unit.ProgramPath = config_.ProgramPath;
    unit.StartType = config_.StartType;
    unit.RestartDelay = config_.RestartDelay;
    if (const uint32_t result = manager_->Create(unit))
        return lastError_ = result;
    return 0;
}

uint32_t TServiceHost::StartInstalledService()
{
    if (!manager_)
        return lastError_ = SERVICE_ERROR_ACCESS_DENIED;
    if (config_.ServiceName.empty())
        return lastError_ = SERVICE_ERROR_INVALID_HANDLE;
    if (!manager_->Exists(config_.ServiceName))
        return lastError_ = SERVICE_ERROR_DOES_NOT_EXIST;
    uint32_t result = manager_->Start(config_.ServiceName, config_.StartArguments);
    // An already-running refusal becomes a continue when the service is paused; a running service
    // keeps the already-running code.
    if (result == SERVICE_ERROR_ALREADY_RUNNING) {
        uint32_t state = 0;
        if (manager_->QueryState(config_.ServiceName, state) == 0 && state == SERVICE_PAUSED)
            result = manager_->Control(config_.ServiceName, SERVICE_CONTROL_CONTINUE);
    }
    if (result != 0)
        lastError_ = result;
    return result;
}

bool TServiceHost::SendServiceControl(uint32_t control)
{
    if (!manager_ || config_.ServiceName.empty() || !manager_->Exists(config_.ServiceName))
        return false;
    if (const uint32_t result = manager_->Control(config_.ServiceName, control)) {
        lastError_ = result;
        return false;
    }
    return true;
}

bool TServiceHost::UninstallService()
{
    if (!manager_) {
        lastError_ = SERVICE_ERROR_INVALID_HANDLE;
        return false;
    }
    if (const uint32_t result = manager_->Remove(config_.ServiceName)) {
        lastError_ = result;
        return false;
    }
    return true;
}

uint32_t TServiceHost::GetServiceState() const
{
    std::lock_guard<std::mutex> lock(statusMutex_);
    // Before ServiceMain registers the status, this reports stopped whatever the record holds.
    return statusRegistered_ ? status_.CurrentState : SERVICE_STOPPED;
}

void TServiceHost::ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint)
{
    if (state == SERVICE_CONTINUE_PENDING && !HasHandler(SERVICE_CONTROL_CONTINUE))
        return;
    if ((state == SERVICE_PAUSE_PENDING || state == SERVICE_PAUSED) && !HasHandler(SERVICE_CONTROL_PAUSE))
        return;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        if (!statusRegistered_ || !manager_)
            return;
        // Start pending accepts no controls and always advances the checkpoint; stopped and
        // running report 0 without resetting the counter. Example: start pending reports 1, a
        // later stop pending 2, then stopped 0.
        if (state == SERVICE_START_PENDING) {
            status_.ControlsAccepted = 0;
            status_.CheckPoint = checkPoint_++;
        } else {
            status_.ControlsAccepted = acceptMask_;
            status_.CheckPoint = state == SERVICE_STOPPED || state == SERVICE_RUNNING ? 0 : checkPoint_++;
        }
        status_.CurrentState = state;
        status_.ExitCode = exitCode;
        status_.WaitHint = waitHint;
        // Reported under the lock, so the manager sees the states in the order they were set.
        manager_->SetStatus(config_.ServiceName, status_);
    }
    // The log line is written after the lock is released.
    if (statusLog_)
        statusLog_(std::string("service status: ") + ServiceStateName(state));
}

void TServiceHost::CloseServiceHost()
{
    std::lock_guard<std::mutex> lock(statusMutex_);
    // With the manager gone, later status reports return early, and installs and starts fail with
    // their no-manager codes.
    manager_.reset();
    handlers_.clear();
    acceptMask_ = 0;
}

} // namespace platform
