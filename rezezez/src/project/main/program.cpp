// The program's main: the arguments after the program name as one text.
#include <csignal>
#include <string>

#include "platform/signal_waiter.h"
#include "project/main/entry.h"

int main(int argc, char** argv)
{
    // Before any thread exists: console and service signals are read on threads of their own.
    platform::BlockSignals({SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2});
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    return WinMain(commandLine);
}
