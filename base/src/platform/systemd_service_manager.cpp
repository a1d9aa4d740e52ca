/*
 * Drives systemd for the service host. Install writes a unit file atomically and reloads systemd;
 * start, control and state queries check the unit file and is-active before calling systemctl.
 * Start arguments pass from the starting process to the started one through a registry value under
 * the unit's name. Start writes that value, and TakeStartArguments reads and deletes it. SetStatus
 * sends a STATUS text that QueryState later reads back to tell paused from running.
 */
#include "platform/systemd_service_manager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/command.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "platform/signal_waiter.h"

namespace platform {

namespace {

// The arguments of the next start wait here until that start takes them.
std::string PendingStartKey(const std::string& name) { return "SYSTEM\\Services\\" + TSystemdServiceManager::UnitName(name); }

uint32_t FromErrno(int error)
{
    // Access-type errors become the access-denied code; any other errno passes on as its raw
    // number.
    return error == EACCES || error == EPERM || error == EROFS ? SERVICE_ERROR_ACCESS_DENIED : static_cast<uint32_t>(error);
}

bool WriteFileAtomically(const std::string& path, const std::string& content)
{
    // Writing a temporary file, syncing it and renaming it over the path means the unit path never
    // shows a partly written text.
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const bool synced = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink can change it, and a zero value becomes EIO, so the caller
        // still gets a nonzero code.
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error != 0 ? error : EIO;
        return false;
    }
    return true;
}

} // namespace

TSystemdServiceManager::TSystemdServiceManager(std::string unitFolder, std::string systemctl)
    : unitFolder_(std::move(unitFolder)), systemctl_(std::move(systemctl)),
      signals_(std::make_unique<TSignalWaiter>(std::initializer_list<int>{SIGTERM, SIGINT, SIGUSR1, SIGUSR2}))
{
    // A trailing slash lets UnitFile append the unit name directly. An empty folder stays empty,
    // so unit files resolve against the working directory.
    if (!unitFolder_.empty() && unitFolder_.back() != '/')
        unitFolder_ += '/';
}

TSystemdServiceManager::~TSystemdServiceManager() = default;

std::string TSystemdServiceManager::UnitName(const std::string& serviceName)
{
    std::string unit;
    for (const char c : serviceName)
        unit += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '-' ? c : '-';
    return unit + ".service";
}

std::string TSystemdServiceManager::UnitText(const TServiceUnit& unit)
{
    // The path goes quoted into ExecStart: "%" and "$" doubled, no quotes or line ends.
    std::string path;
    for (const char c : unit.ProgramPath) {
        if (c == '"' || c == '\\' || c == '\n' || c == '\r')
            return "";
        // Doubling keeps systemd from reading % as a specifier and $ as a variable, so "/opt/a%b"
        // is written as "/opt/a%%b".
        path += c == '%' ? "%%" : c == '$' ? "$$" : std::string(1, c);
    }
    if (path.empty() || path.front() != '/')
        return "";
    const auto oneLine = [](std::string text) {
        for (char& c : text)
            c = c == '\n' || c == '\r' ? ' ' : c;
        return text;
    };
    std::string text = "[Unit]\nDescription=" + oneLine(unit.DisplayName);
    if (!unit.Description.empty())
        text += " (" + oneLine(unit.Description) + ")";
    // Type=notify makes systemd wait for the READY=1 that SetStatus sends on reaching the running
    // state.
    text += "\nAfter=network-online.target\nWants=network-online.target\n\n[Service]\nType=notify\nNotifyAccess=main\n";
    text += "ExecStart=\"" + path + "\"\n";
    // As the failure action of a service manager: restarted whenever it ends on its own.
    text += "Restart=always\nRestartSec=" + std::to_string(unit.RestartDelay) + "\n";
    text += "TimeoutStopSec=90\nKillMode=mixed\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

std::string TSystemdServiceManager::UnitFile(const std::string& name) const { return unitFolder_ + UnitName(name); }

int TSystemdServiceManager::Systemctl(const std::vector<std::string>& arguments, std::string* output) const
{
    std::vector<std::string> command{systemctl_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCommand(command, output);
}

bool TSystemdServiceManager::Exists(const std::string& name)
{
    std::error_code error;
    return std::filesystem::exists(UnitFile(name), error);
}

uint32_t TSystemdServiceManager::Create(const TServiceUnit& unit)
{
    if (Exists(unit.ServiceName))
        return SERVICE_ERROR_EXISTS;
    const std::string text = UnitText(unit);
    if (text.empty())
        return SERVICE_ERROR_INVALID_NAME;
    if (!WriteFileAtomically(UnitFile(unit.ServiceName), text))
        return FromErrno(errno);
    // systemctl's results are not checked here, so a failed reload or enable still returns 0. Only
    // StartType 2 is enabled for boot.
    Systemctl({"daemon-reload"});
    if (unit.StartType == 2)
        Systemctl({"enable", UnitName(unit.ServiceName)});
    return 0;
}

uint32_t TSystemdServiceManager::Remove(const std::string& name)
{
    if (!Exists(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    // Disabling comes before the unlink, while systemd can still find the unit file.
    Systemctl({"disable", UnitName(name)});
    if (::unlink(UnitFile(name).c_str()) != 0)
        return FromErrno(errno);
    Systemctl({"daemon-reload"});
    return 0;
}

uint32_t TSystemdServiceManager::Start(const std::string& name, const std::string& argument)
{
    if (!Exists(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    if (Systemctl({"is-active", "--quiet", UnitName(name)}) == 0)
        return SERVICE_ERROR_ALREADY_RUNNING;
    TRegistryKey pending(PendingStartKey(name));
    // The argument is stored before the start so the started process finds it; an empty argument
    // writes nothing.
    if (!argument.empty() && !(pending.Create() && pending.SetValue("StartArguments", argument)))
        return SERVICE_ERROR_ACCESS_DENIED;
    // --no-block returns once the start job is queued, without waiting for the service to report
    // ready. On failure the stored argument is withdrawn so no later start picks it up.
    if (Systemctl({"start", "--no-block", UnitName(name)}) != 0) {
        pending.DeleteValue("StartArguments");
        return SERVICE_ERROR_ACCESS_DENIED;
    }
    return 0;
}

uint32_t TSystemdServiceManager::Control(const std::string& name, uint32_t control)
{
    if (!Exists(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    if (Systemctl({"is-active", "--quiet", UnitName(name)}) != 0)
        return SERVICE_ERROR_NOT_ACTIVE;
    int result = 0;
    // Stop and shutdown both stop the unit. Pause and continue go as SIGUSR1 and SIGUSR2 to the
    // main process only, which WaitControl maps back. INTERROGATE and any other code run nothing
    // and give 0.
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
        result = Systemctl({"stop", UnitName(name)});
    else if (control == SERVICE_CONTROL_PAUSE)
        result = Systemctl({"kill", "--kill-whom=main", "-s", "SIGUSR1", UnitName(name)});
    else if (control == SERVICE_CONTROL_CONTINUE)
        result = Systemctl({"kill", "--kill-whom=main", "-s", "SIGUSR2", UnitName(name)});
    return result == 0 ? 0 : SERVICE_ERROR_ACCESS_DENIED;
}

uint32_t TSystemdServiceManager::QueryState(const std::string& name, uint32_t& state)
{
    if (!Exists(name))
        return SERVICE_ERROR_DOES_NOT_EXIST;
    std::string status;
    // Any nonzero is-active result reads as stopped; the pending states are never reported.
    if (Systemctl({"is-active", "--quiet", UnitName(name)}) != 0) {
        state = SERVICE_STOPPED;
        return 0;
    }
    Systemctl({"show", "-p", "StatusText", "--value", UnitName(name)}, &status);
    // StatusText holds what SetStatus last sent after STATUS=, so a text beginning with the paused
    // state's name means paused. rfind at position 0 is a prefix test.
    state = status.rfind(ServiceStateName(SERVICE_PAUSED), 0) == 0 ? SERVICE_PAUSED : SERVICE_RUNNING;
    return 0;
}

bool TSystemdServiceManager::IsServiceRun()
{
    const char* invocation = std::getenv("INVOCATION_ID");
    // systemd sets INVOCATION_ID for the processes it starts; an empty value counts as unset.
    return invocation && *invocation;
}

std::vector<std::string> TSystemdServiceManager::TakeStartArguments(const std::string& name)
{
    std::vector<std::string> arguments{name};
    TRegistryKey pending(PendingStartKey(name));
    std::string argument;
    if (pending.Open() && pending.QueryValue("StartArguments", argument)) {
        pending.DeleteValue("StartArguments");
        if (!argument.empty())
            arguments.push_back(argument);
    }
    return arguments;
}

void TSystemdServiceManager::SetStatus(const std::string& name, const TServiceStatus& status)
{
    std::cerr << "service " << name << ": " << ServiceStateName(status.CurrentState);
    if (status.CurrentState == SERVICE_STOPPED)
        std::cerr << " (exit code " << status.ExitCode << ")";
    std::cerr << std::endl;
    std::string message = std::string("STATUS=") + ServiceStateName(status.CurrentState);
    // READY=1 completes a Type=notify start; STOPPING=1 tells systemd a stop is under way.
    if (status.CurrentState == SERVICE_RUNNING)
        message += "\nREADY=1";
    else if (status.CurrentState == SERVICE_STOP_PENDING)
        message += "\nSTOPPING=1";
    NotifyServiceManager(message);
}

uint32_t TSystemdServiceManager::WaitControl()
{
    for (;;) {
        // 0 means Wake was called or the waiter failed; a signal number outside the four mapped
        // ones goes back to waiting.
        switch (signals_->Wait()) {
        case 0: return 0;
        case SIGTERM:
        case SIGINT: return SERVICE_CONTROL_STOP;
        case SIGUSR1: return SERVICE_CONTROL_PAUSE;
        case SIGUSR2: return SERVICE_CONTROL_CONTINUE;
        default: break;
        }
    }
}

void TSystemdServiceManager::Wake() { signals_->Wake(); }

bool NotifyServiceManager(const std::string& message)
{
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (!socketPath || !*socketPath)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(socketPath);
    // Only a filesystem path or an abstract name written with a leading @ is accepted, and the
    // length check leaves room in sun_path.
    if (length >= sizeof address.sun_path || (socketPath[0] != '/' && socketPath[0] != '@'))
        return false;
    std::memcpy(address.sun_path, socketPath, length);
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The address length covers the name bytes without a terminating NUL, as an abstract name
    // requires.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const bool sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                               size) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return sent;
}

} // namespace platform
