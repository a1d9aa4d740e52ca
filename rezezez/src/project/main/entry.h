#pragma once
// The program entry: command line, version query, time zone, console run and the service
// path (install, uninstall, service run).
#include <atomic>
#include <string>

#include "generic/string/xstring.h"

class TInterface;

// The one interface of the process; set while a console or service run owns it.
extern std::atomic<TInterface*> CurrentInterface;

// The project name: service name, interface name.
constexpr const char* kProjectName = "Rezezez";

// Tells what is wrong with the command line and the usage on standard error; the exit code.
int RefuseCommandLine(const std::string& fault);
// The arguments after the program name, joined with blanks; returns the exit code.
int WinMain(const std::string& commandLine);
// Runs the interface in the console until it stops; 0, or the instance's failure code.
int RunConsole(const xtokens& commandLine);
// Console signals (SIGHUP, SIGINT, SIGTERM, SIGQUIT in place of SIGBREAK): the first one stops
// the interface, later ones are ignored.
void OnSignal(int signal);
// Terminate handler while an interface runs: logs and records the exception, stops the
// interface (waiting up to 5 s) and ends the process with -1.
[[noreturn]] void OnTerminate();
// Clears the thread registry and releases the socket library.
void ReleaseProcessResources();
