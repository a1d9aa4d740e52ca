/*
 * Runs the process from one blank-joined command line. It checks the options, answers the version
 * query and sets the time zone. It then either runs the interface in the console or takes the
 * service path, which names the installation, builds a service host over a systemd unit folder and
 * lets it dispatch, install or uninstall. CurrentInterface is how the signal thread and the
 * terminate handler reach the running interface; it is set before a run and cleared before the
 * interface is deleted. Both paths end with ReleaseProcessResources.
 */
#include "project/main/entry.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <thread>

#include "generic/log/log_entry.h"
#include "generic/socket/socketlibrary.h"
#include "generic/thread/thread.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "platform/signal_waiter.h"
#include "platform/systemd_service_manager.h"
#include "project/instance/data_folder_option.h"
#include "project/instance/version.h"
#include "project/main/install.h"
#include "project/main/interface.h"
#include "project/main/options.h"
#include "project/main/service.h"
#include "project/sqlite/sql/sql_generic.h"

// Atomic because the signal thread and the terminate handler read it while the run thread sets and
// clears it; null means there is no interface to stop.
std::atomic<TInterface*> CurrentInterface{nullptr};

namespace {

constexpr uint32_t kTerminateWaitMs = 5000;

void WriteLine(const std::string& text) { std::cout << text << "\r\n" << std::flush; }

std::string UnitFolder()
{
    // An unset or empty GWY_UNIT_DIR both fall back to the service manager's default unit folder.
    const char* folder = std::getenv("GWY_UNIT_DIR");
    return folder && *folder ? folder : platform::TSystemdServiceManager::DefaultUnitFolder;
}

} // namespace

void ReleaseProcessResources()
{
    XThread::ClearRegistry();
    TSocketLibrary::Instance().Cleanup();
}

int RefuseCommandLine(const std::string& fault)
{
    std::cerr << kProjectName << ": " << fault << "\n" << UsageText(kProjectName) << std::flush;
    ReleaseProcessResources();
    return kExitWrongParameters;
}

int WinMain(const std::string& commandText)
{
    // Guest data: every file and folder the program makes is its user's alone.
    ::umask(S_IRWXG | S_IRWXO);
    // Split on blanks, so a quoted folder holding blanks arrives as several tokens, which the
    // option checks join again by their quotes.
    xtokens commandLine(commandText.c_str(), " ");
    // Before anything starts or is written, the version query too: an option the program
    // does not know, or one without its value.
    if (const std::string fault = CommandLineFault(commandLine); !fault.empty())
        return RefuseCommandLine(fault);
    // Checked only after the fault check, so a version query with a wrong option still gets the
    // usage text and exit code 22.
    if (commandLine.Contains("--version", false)) {
        WriteLine(GetVersionText() + "g");
        ReleaseProcessResources();
        return 0;
    }
    // A valid --tz: overrides any TZ already in the environment; CommandLineFault has already
    // refused a zone it does not know.
    if (const xstring zone = commandLine.GetValue("--tz:"); !zone.empty())
        setenv("TZ", zone.c_str(), 1);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // TimeZoneFromEnvironment is set whether TZ came from --tz: or was inherited from the
    // environment.
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        tzset();
        xtime::TimeZoneFromEnvironment = true;
    }
    // -c and --build-web both run in the console; every other command line takes the service path.
    if (commandLine.Contains("-c", false) || commandLine.Contains("--build-web", false))
        return RunConsole(commandLine);

    // Service path.
    commandLine.Remove("--build-web");
    platform::TServiceConfig config;
    config.ServiceName = kProjectName;
    config.DisplayName = std::string("halvik ") + kProjectName;
    config.Description = "halvik interface";
    // The service manager starts the service in another folder.
    config.StartArguments = WithAbsoluteDataFolder(commandLine.text);
    config.ServiceFunction = RunService;
    WriteLine(config.DisplayName + " " GWY_VERSION);
    // Must follow the assignments above, since it appends the installation number or path hash to
    // the names they set.
    NameInstallation(commandLine, config);

    // The state folder of the start arguments: "state/" beside the program unless set.
    if (const char* state = std::getenv("GWY_STATE_DIR"); state && *state)
        platform::SetRegistryRoot(state);
    // The host is published through SetServiceHost while it runs and withdrawn before it is
    // destroyed at return.
    auto host = std::make_unique<platform::TServiceHost>(
        config, std::make_unique<platform::TSystemdServiceManager>(UnitFolder()));
    platform::SetServiceHost(host.get());
    RegisterServiceHandlers(*host);
    WriteLine("connecting service ... ");
    int exitCode = 0;
    // When RunServiceDispatcher returns true the exit code is taken from the host; otherwise -i,
    // -u or neither decides between install, uninstall and the wrong-parameters code.
    if (host->RunServiceDispatcher()) {
        exitCode = host->ServiceExitCode();
    } else if (commandLine.Contains("-i", true)) {
        exitCode = Install(*host);
    } else if (commandLine.Contains("-u", true)) {
        exitCode = Uninstall(*host);
    } else {
        std::cout << " - missing or wrong parameters";
        exitCode = kExitWrongParameters;
    }
    WriteLine("");
    // Closed and unpublished before the process resources are released, in the same order on every
    // branch.
    host->CloseServiceHost();
    platform::SetServiceHost(nullptr);
    ReleaseProcessResources();
    return exitCode;
}

int RunConsole(const xtokens& commandLine)
{
    // OnTerminate is installed only for this run, and the previous handler is restored on a normal
    // return.
    const std::terminate_handler previous = std::set_terminate(OnTerminate);
    auto interface = std::make_unique<TInterface>(kProjectName);
    CurrentInterface = interface.get();

    // Signals are taken on a thread of their own; it ends before the interface goes. SIGHUP
    // (a closed terminal) stops in order as the others do.
    platform::TSignalWaiter signals({SIGHUP, SIGINT, SIGTERM, SIGQUIT});
    // Each signal is ignored once it has arrived, so only the first of each kind reaches OnSignal;
    // a zero from Wait ends the loop.
    std::thread signalThread([&signals] {
        while (const int signal = signals.Wait()) {
            signals.Ignore(signal);
            OnSignal(signal);
        }
    });
    // The signal thread is woken and joined on the throwing path as well, because it holds signals
    // by reference and destroying a joinable std::thread calls std::terminate.
    try {
        interface->Run(commandLine);
    } catch (...) {
        signals.Wake();
        signalThread.join();
        throw;
    }
    signals.Wake();
    signalThread.join();

    const int exitCode = interface->GetExitCode();
    std::this_thread::yield();
    // Cleared before the reset, so a late signal or terminate call cannot reach a deleted
    // interface.
    CurrentInterface = nullptr;
    interface.reset();
    ReleaseProcessResources();
    std::set_terminate(previous);
    return exitCode;
}

void OnSignal(int signal)
{
    // SIGHUP, SIGINT, SIGTERM and SIGQUIT all stop the interface the same way; any other signal
    // number is ignored.
    if (signal != SIGHUP && signal != SIGINT && signal != SIGTERM && signal != SIGQUIT)
        return;
    if (TInterface* interface = CurrentInterface.load())
        interface->StopEvent.Set();
}

void OnTerminate()
{
    std::string text = "unexpected exception";
    // The active exception is rethrown only to read its text: a TMyException gives its Message, a
    // std::exception gives its what, and anything else keeps the default text.
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const TMyException& exception) {
            text = exception.Message();
        } catch (const std::exception& exception) {
            text = exception.what();
        } catch (...) {
        }
    }
    // Only while the interface has not yet terminated does it log, record the error in the generic
    // store when that is connected, and request a stop. It then waits at most 5000 ms for
    // termination before WaitEmpty.
    if (TInterface* interface = CurrentInterface.load(); interface && !interface->TerminatedEvent.IsSet()) {
        interface->Log(xstring("exception: " + text), 2, LOG_MAIN_CHANNEL);
        if (TSQLGeneric* generic = interface->GetGenericStore(); generic && generic->IsConnected())
            generic->AddError("exception", text);
        interface->StopEvent.Set();
        interface->TerminatedEvent.Wait(kTerminateWaitMs);
        interface->WaitEmpty();
    }
    // The interface is not deleted here: this may be one of the threads its destructor joins.
    std::_Exit(-1);
}
