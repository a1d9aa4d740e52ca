/*
 * Runs the interface as a service and answers the service manager's stop, pause and continue
 * controls. RunService creates the interface, publishes it in CurrentInterface, runs it with the
 * given or stored start arguments and deletes it. The control handlers reach the interface only
 * through that pointer under a shared lock, while creation and deletion take the lock exclusively.
 * Start arguments are kept in a per-installation key named from the program path, so a later start
 * without arguments reuses them.
 */
#include "project/main/service.h"

#include <exception>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/uuid/uuid.h"
#include "platform/service_host.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/main/entry.h"
#include "project/main/interface.h"

namespace {

constexpr uint32_t kPausePollMs = 25;
constexpr uint32_t kStartStopDelayMs = 250;

// Control handlers hold it shared for their whole run; the service function takes it
// exclusively to delete the interface, so no handler still works on a deleted one.
std::shared_mutex interfaceLifetime;

} // namespace

platform::TRegistryKey OpenInstallationKey()
{
    // XUuid().FromName on the program path gives each installed copy its own key, which is created
    // on every open before any value is read, written or deleted.
    platform::TRegistryKey key("SOFTWARE\\halvik\\gwy\\" + XUuid().FromName(XFileSystem().GetApplicationPath(false)));
    key.Create();
    return key;
}

void StoreStartArguments(const xtokens& arguments)
{
    platform::TRegistryKey key = OpenInstallationKey();
    key.SetValue("cmd", arguments.text);
}

xtokens LoadStartArguments()
{
    platform::TRegistryKey key = OpenInstallationKey();
    std::string text;
    if (!key.QueryValue("cmd", text))
        return xtokens();
    return xtokens(text.c_str(), " ");
}

void DeleteInstallationKey()
{
    platform::TRegistryKey key = OpenInstallationKey();
    key.DeleteTree();
}

int RunService(const std::vector<std::string>& arguments)
{
    const std::terminate_handler previous = std::set_terminate(OnTerminate);
    ConsoleEcho = false;
    std::unique_ptr<TInterface> interface;
    {
        std::unique_lock<std::shared_mutex> lock(interfaceLifetime);
        // Only the first run of the service function makes the interface; another run finds the
        // pointer already set and returns 0.
        if (!CurrentInterface.load()) {
            interface = std::make_unique<TInterface>(kProjectName);
            CurrentInterface = interface.get();
        }
    }
    if (!interface) // a run of the service function that did not make the interface
        return 0;
    // If a stop was requested after the interface was published but before the run, the interface
    // is deleted again after a short scaled delay and the run returns -4.
    if (interface->StopEvent.IsSet()) {
        platform::Sleep(platform::ScaledMs(kStartStopDelayMs));
        std::unique_lock<std::shared_mutex> lock(interfaceLifetime);
        CurrentInterface = nullptr;
        interface.reset();
        std::set_terminate(previous);
        return -4;
    }
    platform::ReportServiceStatus(platform::SERVICE_RUNNING, 0, 0);

    xtokens commandLine;
    // With no argument beyond the first, the stored arguments are used without --clear, --stop and
    // --reset, so those act only on the run that was given them.
    if (arguments.size() <= 1) {
        commandLine = LoadStartArguments();
        commandLine.Remove("--clear");
        commandLine.Remove("--stop");
        commandLine.Remove("--reset");
    } else {
        std::string joined;
        for (const std::string& argument : arguments)
            joined += argument + " ";
        commandLine = xtokens(joined.c_str(), " ");
        StoreStartArguments(commandLine);
    }
    interface->Run(commandLine);
    const int exitCode = interface->GetExitCode();
    {
        // The exclusive lock waits for any running control handler to finish before the interface
        // is deleted.
        std::unique_lock<std::shared_mutex> lock(interfaceLifetime);
        CurrentInterface = nullptr;
        interface.reset();
    }
    // STOPPED, with the run's exit code, is reported here only when a stop is pending.
    if (platform::TServiceHost* host = platform::GetServiceHost();
        host && host->GetServiceState() == platform::SERVICE_STOP_PENDING)
        platform::ReportServiceStatus(platform::SERVICE_STOPPED, static_cast<uint32_t>(exitCode), 0);
    // The socket library and the thread registry are released by the entry once the service
    // dispatcher has returned.
    std::set_terminate(previous);
    return exitCode;
}

void OnServiceStop()
{
    std::shared_lock<std::shared_mutex> lock(interfaceLifetime);
    TInterface* interface = CurrentInterface.load();
    if (!interface)
        return;
    interface->Log(xstring("service stopped"), 6, LOG_MAIN_CHANNEL);
    interface->StopEvent.Set();
    // The wait hint given to the manager is the same time this handler then waits for termination.
    platform::ReportServiceStatus(platform::SERVICE_STOP_PENDING, 0, kServiceStopWaitMs);
    // Bounded by the time the manager was promised; it kills the process after its own time-out.
    if (!interface->TerminatedEvent.Wait(platform::ScaledMs(kServiceStopWaitMs)))
        interface->Log(xstring("service stop: shutdown still running"), 4, LOG_MAIN_CHANNEL);
}

void OnServicePause()
{
    std::shared_lock<std::shared_mutex> lock(interfaceLifetime);
    TInterface* interface = CurrentInterface.load();
    // Ignored unless the interface is active and not already paused.
    if (!interface || !interface->Active || interface->PausedEvent.IsSet())
        return;
    platform::ReportServiceStatus(platform::SERVICE_PAUSE_PENDING, 0, kServicePauseWaitMs);
    interface->TriggerFunction(11102);
    // PAUSED only once the deactivation has really ended (the activated event is reset then).
    const uint64_t end = platform::GetTickCount64() + platform::ScaledMs(kServicePauseWaitMs);
    // Polls every 25 ms until the activated event clears or the scaled pause wait runs out; if the
    // event never clears, PAUSED is not reported.
    while (interface->ActivatedEvent.IsSet() && platform::GetTickCount64() < end)
        platform::Sleep(kPausePollMs);
    if (!interface->ActivatedEvent.IsSet())
        platform::ReportServiceStatus(platform::SERVICE_PAUSED, 0, 0);
}

void OnServiceContinue()
{
    std::shared_lock<std::shared_mutex> lock(interfaceLifetime);
    TInterface* interface = CurrentInterface.load();
    // Acts only when the interface is inactive or paused; RUNNING is reported right after the
    // trigger, without waiting for it to take effect.
    if (!interface || (interface->Active && !interface->PausedEvent.IsSet()))
        return;
    platform::ReportServiceStatus(platform::SERVICE_CONTINUE_PENDING, 0, 10000);
    interface->TriggerFunction(11101);
    platform::ReportServiceStatus(platform::SERVICE_RUNNING, 0, 0);
}
