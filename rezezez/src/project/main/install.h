#pragma once
// Install and uninstall from the command line, with their texts and exit codes.
namespace platform {
class TServiceHost;
}

// Registers the stop, shutdown, pause and continue handlers of this build.
void RegisterServiceHandlers(platform::TServiceHost& host);
// "-i": install and start; writes the result text and returns the exit code.
int Install(platform::TServiceHost& host);
// "-u": stop, uninstall and delete the installation key.
int Uninstall(platform::TServiceHost& host);
