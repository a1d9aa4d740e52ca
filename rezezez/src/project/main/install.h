#pragma once
// Install and uninstall from the command line, with their texts and exit codes.
#include "generic/string/xstring.h"

namespace platform {
class TServiceHost;
struct TServiceConfig;
} // namespace platform

// Installation name: "-#" n appends n to the service name (after a blank) and to the
// display name (after " - "); else "-m" appends the hash of the program's path, and the
// program's folder to the display name, so installations in several folders differ.
void NameInstallation(const xtokens& commandLine, platform::TServiceConfig& config);

// Registers the stop, shutdown, pause and continue handlers of this build, and the
// status lines of the interface's log.
void RegisterServiceHandlers(platform::TServiceHost& host);
// "-i": install and start; writes the result text and returns the exit code.
int Install(platform::TServiceHost& host);
// "-u": stop, uninstall and delete the installation key.
int Uninstall(platform::TServiceHost& host);
