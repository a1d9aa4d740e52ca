// The program's main: the arguments after the program name as one text.
#include <csignal>
#include <string>
#include <vector>

#include "platform/signal_waiter.h"
#include "project/main/entry.h"
#include "project/main/options.h"

int main(int argc, char** argv)
{
    // Before any thread exists: console and service signals are read on threads of their own.
    platform::BlockSignals({SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2});
    // Output to a pipe whose reader has gone (a closed terminal's "| tee") costs that write,
    // not the process: the stop still runs in order.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    // Joined with blanks, an empty argument would be lost.
    if (const std::string fault = EmptyArgument(arguments); !fault.empty())
        return RefuseCommandLine(fault);
    std::string commandLine;
    for (const std::string& argument : arguments)
        commandLine += (commandLine.empty() ? "" : " ") + argument;
    return WinMain(commandLine);
}
