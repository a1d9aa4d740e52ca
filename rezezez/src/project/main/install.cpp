/*
 * Names the service installation and carries out install and uninstall through the service host.
 * Each prints one result text and turns the host's result into the exit code.
 * RegisterServiceHandlers wires the service module's stop, pause and continue callbacks, and
 * forwards the host's status text to the current interface's log at level 7.
 */
#include "project/main/install.h"

#include <iostream>
#include <string>

#include "generic/crypto/murmurhash3.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "platform/service_host.h"
#include "project/main/entry.h"
#include "project/main/interface.h"
#include "project/main/service.h"

void NameInstallation(const xtokens& commandLine, platform::TServiceConfig& config)
{
    if (commandLine.Contains("-#", false)) {
        // -# takes precedence over -m; with -#3, " 3" goes onto the service name and " - 3" onto
        // the display name.
        const xstring number = commandLine.GetValue("-#");
        config.ServiceName += " " + number;
        config.DisplayName += " - " + number;
    } else if (commandLine.Contains("-m", false)) {
        const xstring path = XFileSystem().GetApplicationPath(false);
        // The MurmurHash3 of the full program path with seed 0 gives each installed copy its own
        // service name.
        const std::string hash =
            std::to_string(XHash().MurmurHash3(path.data(), static_cast<int32_t>(path.size()), 0));
        config.ServiceName += " " + hash;
        // Drops the file name and then keeps the last folder name, so /opt/a/bin/prog gives bin. A
        // path without '/' leaves the folder empty, and the hash is shown instead.
        std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        folder = folder.substr(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
        config.DisplayName += " (" + (folder.empty() ? hash : folder) + ")";
    }
}

void RegisterServiceHandlers(platform::TServiceHost& host)
{
    // Stop and shutdown share the same handler.
    host.RegisterServiceControl(platform::SERVICE_CONTROL_STOP, OnServiceStop);
    host.RegisterServiceControl(platform::SERVICE_CONTROL_SHUTDOWN, OnServiceStop);
    host.RegisterServiceControl(platform::SERVICE_CONTROL_PAUSE, OnServicePause);
    host.RegisterServiceControl(platform::SERVICE_CONTROL_CONTINUE, OnServiceContinue);
    host.SetStatusLog([](const std::string& text) {
        // Reports come from threads that keep the interface alive while they run.
        if (TInterface* interface = CurrentInterface.load())
            interface->Log(xstring(text), 7, LOG_MAIN_CHANNEL);
    });
}

int Install(platform::TServiceHost& host)
{
    // Start is attempted only after a successful install, so result holds the first failure code.
    uint32_t result = host.InstallService();
    if (result == 0)
        result = host.StartInstalledService();
    // Read once before the switch, so every failure branch prints the same host error.
    const std::string lastError = std::to_string(host.LastError());
    switch (result) {
    case 0: std::cout << " - service installed and running"; break;
    case platform::SERVICE_ERROR_ALREADY_RUNNING: std::cout << " - install failed, service already running"; break;
    case platform::SERVICE_ERROR_EXISTS: std::cout << " - install failed, service already exist"; break;
    case platform::SERVICE_ERROR_ACCESS_DENIED:
        std::cout << (platform::TServiceHost::IsAdministrator() ? " - install failed (access denied), error: "
                                                                : " - install failed (missing admin rights), error: ")
                  << lastError;
        break;
    default: std::cout << " - install failed, error: " << result << " (" << lastError << ")"; break;
    }
    // The host's result code becomes the process exit code; 0 means installed and running.
    return static_cast<int>(result);
}

int Uninstall(platform::TServiceHost& host)
{
    // Checked before anything else, so nothing is stopped when the rights are missing.
    if (!platform::TServiceHost::IsAdministrator()) {
        std::cout << " - uninstall failed, access denied or missing admin rights";
        return platform::SERVICE_ERROR_ACCESS_DENIED;
    }
    // The stop result is not checked; the uninstall proceeds either way, and the installation key
    // is deleted only when the uninstall succeeds.
    host.StopInstalledService();
    if (host.UninstallService()) {
        std::cout << " - service uninstalled";
        DeleteInstallationKey();
        return 0;
    }
    const uint32_t error = host.LastError();
    if (error == platform::SERVICE_ERROR_DOES_NOT_EXIST)
        std::cout << " - uninstall failed, service does not exist";
    else
        std::cout << " - uninstall failed, error: " << error;
    return static_cast<int>(error);
}
