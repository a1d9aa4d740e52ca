/*
 * Drives one instance's life. The constructor names the instance and makes its host and link
 * adapter. Run either builds the web content and shuts down, or starts the interface, waits for
 * its tasks and runs the stop sequence. The destructor takes the parts apart so that each thread
 * stops before what it uses is deleted. StartInterface keeps its steps in order: the data folder
 * names the database, the folder lock comes before the database is opened, the stores are checked
 * before the scheduler, console and project objects are made, and the background worker is
 * scheduled last.
 */
#include "project/instance/instance.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "generic/date/xtime.h"
#include "generic/exception/myexception.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/sqlweb/webbuild.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "generic/user/xuser.h"
#include "platform/service_host.h"
#include "project/admin/console/admin_console.h"
#include "project/callcalculation/callcalculation.h"
#include "project/instance/background_worker.h"
#include "project/instance/data_folder_option.h"
#include "project/instance/instance_connector_tasks.h"
#include "project/instance/instance_dispatcher.h"
#include "project/instance/instance_gui.h"
#include "project/instance/instance_halvik_link.h"
#include "project/instance/instance_host.h"
#include "project/instance/shutdown_watchdog.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_tasks.h"
#include "project/instance/version.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {

constexpr int32_t kLogEntries = 51200;
// 4 GiB (4294967296 bytes): a log file this large is set aside at start.
constexpr uintmax_t kLogRotateSize = uintmax_t{1} << 32;
// The setting that names the console's listen address.
constexpr const char* kConsoleAddressKey = "Address";
// The setting of the console's log-in time-out in seconds (0 or less: the default).
constexpr const char* kConsoleLoginTimeoutKey = "LoginTimeout";
// The setting of the console statements' time limit in seconds (0 or less: the default).
constexpr const char* kConsoleStatementLimitKey = "StatementTimeLimit";

// Tasks that the stop sequence removes before it shuts down.
constexpr const char* kStopTasks[] = {"_gwy_audit", "_gwy_update", "_start_halvik_communication", "_start_messages",
                                      "_gwy_login", "_snapshot", "_logarchive", "_rbox_*"};

} // namespace

TInstance::TInstance(const std::string& projectName, uint32_t instanceNumber, uint32_t, uint32_t)
    : TLog(kLogEntries), instanceNumber_(instanceNumber), startTime_(xtime::Now())
{
    instanceName_ = projectName;
    // Project 'proj' with instance 2 is named 'proj.2'; instance 0 keeps the bare name.
    if (instanceNumber_ != 0) {
        instanceName_ += '.';
        instanceName_ += std::to_string(instanceNumber_);
    }
    // The application folder until SelectDataFolder picks the one to use.
    dataFolder_ = XFileSystem().GetApplicationDirectory();
    Host = std::make_unique<TInstanceHost>(*this);
    HalvikLink = std::make_unique<THalvikLinkAdapter>(*this);
}

TInstance::~TInstance()
{
    {
        // Closed first, under the mutex that the hooks hold while they call OnAlert or
        // OnLogWritten. A hook already running finishes before destruction goes on, and later log
        // writes reach no part being deleted.
        std::lock_guard<std::mutex> lock(logHooksMutex_);
        logHooksOpen_ = false;
    }
    // Not under the instance lock: the threads of the parts deleted here may still call
    // into the instance until they have stopped.
    if (!TerminatedEvent.IsSet())
        Shutdown();
    // The worker reads the dispatcher: it ends first.
    if (backgroundWorker_ && backgroundWorker_->Terminate(15000, &TerminatedEvent))
        backgroundWorker_.reset();
    else
        (void)backgroundWorker_.release(); // still running: never freed while it runs
    // A link still running would call the dispatcher from its threads.
    if (HalvikLink)
        HalvikLink->Stop();
    // The connector stops before the dispatcher and the link adapter are deleted, and well before
    // the slot is cleared.
    StopConnector();
    Dispatcher.reset();
    HalvikLink.reset();
    // The connector's threads and tasks use the scheduler and the stores.
    connector_.Clear();
    scheduler_.reset();
    Gui.reset();
    guiHost_.reset();
    PosPosting.reset();
    CallCalculation.reset();
    genericStore_.reset();
    configStore_.reset();
    mappingsStore_.reset();
    wakeupStore_.reset();
    inhouseStore_.reset();
    masterStore_.reset();
    // Released only after every store is gone, so another process can take the folder only then.
    folderLock_.Release();
    console_.reset();
    Log(xstring("uptime: ") + xtime(startTime_).FormatDuration(), 7, LOG_MAIN_CHANNEL);
    Log(xstring("finished"), 6, LOG_MAIN_CHANNEL);
    Stop();
    // The watchdog goes last, after the final log lines and Stop, under the same keep-or-free rule
    // as the worker but with 1000.
    if (shutdownWatchdog_ && shutdownWatchdog_->Terminate(1000, &TerminatedEvent))
        shutdownWatchdog_.reset();
    else
        (void)shutdownWatchdog_.release(); // still running: never freed while it runs
}

void TInstance::Run(const xtokens& commandLine)
{
    // The linked SQLite must be built with full-text search (FTS3 with parentheses); the checks
    // come before anything else.
    XCHECK(sqlite3_compileoption_used("ENABLE_FTS3"));
    XCHECK(sqlite3_compileoption_used("ENABLE_FTS3_PARENTHESIS"));
    // Builds only the web content with an idle GUI and shuts down; the interface is never started
    // and the stop sequence does not run.
    if (commandLine.Contains("--build-web", false)) {
        Gui = std::make_unique<TIdleGui>();
        Gui->Initialize();
        BuildWebContent();
        BeforeShutdown();
        Shutdown();
        return;
    }
    try {
        StartInterface(commandLine);
        WaitForTasks();
        // A failed lock probe is reported as pending operations.
        if (TryInstanceLock())
            Log(xstring("shutdown interface"), 6, LOG_MAIN_CHANNEL);
        else
            Log(xstring("shutdown interface (detected pending operations)"), 6, LOG_MAIN_CHANNEL);
    } catch (const TMyException& exception) {
        // A startup failure is stored as an error when the database is connected, logged, and sets
        // the exit code and the stop event; the stop sequence still runs afterwards.
        if (genericStore_ && genericStore_->IsConnected())
            genericStore_->AddError("exception", exception.Message());
        Log(xstring(exception.Message()), 6, LOG_MAIN_CHANNEL);
        Log(xstring("exception: " + exception.Detail()), 7, LOG_MAIN_CHANNEL);
        exitCode_ = ExitStartupFailed;
        StopEvent.Set();
    } catch (...) {
        // Any other exception sets the stop event and leaves as a new TMyException, without the
        // stop sequence.
        StopEvent.Set();
        throw TMyException("fatal exception", __FILE__, __LINE__, "Run");
    }
    StopSequence();
}

void TInstance::BuildWebContent()
{
    // A missing build folder also counts as a failure: it is logged and sets the exit code, and
    // only the content file is left as it was.
    const xstring folder = GetHomePath() + "builds/gui.gwy";
    const xstring content = XFileSystem().GetApplicationDirectory() + "gui.gwy";
    // A missing build folder leaves the content file untouched.
    if (XFileSystem().DirectoryExists(folder) && WebBuild::BuildContent(folder, content))
        return;
    Log(xstring("web content: build of '" + content + "' from '" + folder + "' failed"), 2, LOG_MAIN_CHANNEL);
    exitCode_ = ExitStartupFailed;
}

void TInstance::StartInterface(const xtokens& commandLine)
{
    // First, because it makes masterStore_, whose database name the lock file takes.
    SelectDataFolder(commandLine);
    Log(xstring("version: ") + GetVersionText(), 6, LOG_MAIN_CHANNEL);
    xstream process(256);
    process << "process: " << GetPid() << " user: " << GetLogonUserName() << " dst: " << (xtime::IsDST() ? 1 : 0)
            << " gmt: " << static_cast<int64_t>(timezone);
    Log(process, 7, LOG_MAIN_CHANNEL);

    // Only another process holding the lock stops the start; any other lock failure goes on
    // unlocked.
    if (!folderLock_.Acquire(masterStore_->GetDatabaseName() + ".lock"))
        XTHROW("database file already in use");
    try {
        ConnectDatabase();
    } catch (const TMyException& failure) {
        // A failed connect is only logged and remembered here; the start goes on to open the log
        // file and throws after that.
        Log(xstring("exception: " + failure.Detail()), 7, LOG_MAIN_CHANNEL);
        databaseFailed_ = true;
    }
    // A database whose check failed is not written to.
    if (!databaseFailed_) {
        if (commandLine.Contains("--reset", true))
            ResetDatabase();
        if (commandLine.Contains("--clear", true))
            masterStore_->Execute(xstring("DELETE FROM 'Messages' ;"));
        if (commandLine.Contains("--fs", true) && configStore_)
            configStore_->SetValue("Debug", "FunctionServer", "1");
    }
    instanceNumberText_ = commandLine.GetValue("-#");

    xstring program = XFileSystem().GetApplicationPath(true);
    // Everything before the first '.' of the application path: 'gwybase.bin' gives 'gwybase', and
    // a path without a dot stays whole.
    programName_ = program.substr(0, program.find('.'));
    TriggerFunction(14000);
    OpenLogFile();

    if (databaseFailed_) {
        WaitEmpty();
        XTHROW("database failed");
    }
    // Each store must exist once the database is connected; a missing store ends the start with
    // its name.
    if (!configStore_)
        throw TMyException("SQLConfig", __FILE__, __LINE__, "Run");
    if (!genericStore_)
        throw TMyException("SQLGeneric", __FILE__, __LINE__, "Run");
    if (!inhouseStore_)
        throw TMyException("SQLInhouseState", __FILE__, __LINE__, "Run");
    if (!mappingsStore_)
        throw TMyException("SQLMappings", __FILE__, __LINE__, "Run");

    scheduler_ = std::make_unique<TScheduler>(this);
    configStore_->SetValue("System", "StationIP", "127.0.0.1");
    // Read before ScheduleBackgroundWorker at the end, which starts the worker at once when this
    // is set.
    NeedCompress = configStore_->GetBool("~", "NeedCompress", false);
    console_ = std::make_unique<TAdminConsole>(programName_, Host.get(), configStore_->GetBool("Debug", "SSL", false),
                                               dataFolder_);
    CreateProjectObjects();
    StartConsole();
    // An idle dispatcher when CreateProjectObjects made none, so the code that follows always
    // finds one.
    if (!Dispatcher)
        Dispatcher = std::make_unique<TIdleDispatcher>();
    StartWebInterface();

    const bool stopOption = commandLine.Contains("--stop", true);
    // Startup needs System/Active set and no --stop; ResetDatabase deletes Active, so a reset
    // interface stays off.
    if (configStore_->GetBool("System", "Active", false) && !stopOption)
        Startup();
    else
        NoteSwitchedOff(stopOption);
    // An inactive interface reports itself paused to the service manager.
    if (!Active) {
        platform::ReportServiceStatus(platform::SERVICE_PAUSE_PENDING, 0, 1000);
        platform::ReportServiceStatus(platform::SERVICE_PAUSED, 0, 0);
    }
    ScheduleBackgroundWorker();
}

void TInstance::SelectDataFolder(const xtokens& commandLine)
{
    xstring folder;
    if (commandLine.Contains("--f", true)) {
        const std::optional<TDataFolderOption> option = FindDataFolderOption(commandLine.text);
        folder = option ? option->Folder : std::string();
        XFileSystem().NormalizePath(folder);
        // A --f value that names no existing folder is logged and falls back to the application
        // folder.
        if (!XFileSystem().DirectoryExists(folder)) {
            const xstring used = XFileSystem().GetApplicationDirectory();
            Log(xstring("data folder: '" + folder + "' not found, using '" + used + "'"), 4, LOG_MAIN_CHANNEL);
            folder.clear();
        }
    }
    // Absolute once, here: every path made from it (the log the pages read, the trees they
    // list) is then one the file service takes, whatever the current folder.
    if (!folder.empty()) {
        std::error_code error;
        xstring absolute = std::filesystem::absolute(std::string(folder), error).string();
        // When absolute fails, the folder stays as it was normalized before.
        if (!error)
            folder = XFileSystem().NormalizePath(absolute);
    }
    dataFolder_ = folder.empty() ? XFileSystem().GetApplicationDirectory() : folder;
    // The database is data.gwy in the chosen folder.
    masterStore_ = std::make_unique<TSQLBase>(dataFolder_ + "data.gwy");
}

// The installer's reset: orders, clients, end-of-day history, client links and internal
// state go; the interface starts deactivated and says why.
void TInstance::ResetDatabase()
{
    SQLite::TSQLBaseConnection* connection = masterStore_->GetConnection();
    for (const char* table : {"Interface.Clients", "Messages", "PostedItems", "history.eod"}) {
        // Tables that do not exist are skipped.
        if (connection->ExistTable(table))
            masterStore_->Execute(xstring("DELETE FROM '") + table + "' ;");
    }
    for (const char* table : {"Pos.Outlets", "Mappings.CashRegister"}) {
        // Outlets and cash registers stay, with their client link set to 0.
        if (connection->ExistTable(table))
            masterStore_->Execute(xstring("UPDATE '") + table + "' SET Client=0 WHERE Client!=0;");
    }
    // Every internal '~' setting goes except TemplateGuestName.
    masterStore_->Execute(xstring("DELETE FROM 'Interface.Config' WHERE Section='~' AND Key!='TemplateGuestName';"));
    masterStore_->Execute(xstring("UPDATE 'Interface.Config' SET Value='0' WHERE Section='System' AND Key='StationNumber';"));
    TriggerFunction(11003);
    TriggerFunction(11011);
    if (configStore_)
        configStore_->Delete("System", "Active");
    // "reseted" is kept on purpose: the alert text is what monitoring may match.
    OnAlert("Check configuration, because database was reseted by installer.");
}

void TInstance::OpenLogFile()
{
    const xstring folder = GetLogPath();
    XFileSystem().CreateDirectory(folder);
    std::error_code error;
    // Left-over archives are removed; failures are ignored through the error code.
    std::filesystem::remove(std::string(folder + "snapshot.zip"), error);
    std::filesystem::remove(std::string(folder + "analyse.zip"), error);
    const std::filesystem::path file = std::string(folder + programName_ + ".log");
    // A missing file sets the error, so it is never renamed. A file of 4 GiB or more becomes
    // name.log.sik, and a new log starts.
    if (std::filesystem::file_size(file, error) >= kLogRotateSize && !error)
        std::filesystem::rename(file, file.string() + ".sik", error);
    SetFileName(file.string());
}

void TInstance::StartConsole()
{
    int port = -1;
    xstring address;
    // Port -1, the default, opens no console and logs 'passiv'.
    configStore_->Get<int>("Debug", "Port", port, -1);
    configStore_->GetString("Debug", kConsoleAddressKey, address, ConsoleDefaultAddress);
    constexpr int defaultLoginTimeout = int(TConsolenHandler::DefaultLoginTimeoutSeconds);
    int loginTimeout = defaultLoginTimeout;
    configStore_->Get<int>("Debug", kConsoleLoginTimeoutKey, loginTimeout, defaultLoginTimeout);
    // A login time-out of 0 or less takes the default, and a negative statement limit becomes 0.
    console_->SetLoginTimeout(uint32_t(loginTimeout > 0 ? loginTimeout : defaultLoginTimeout));
    int statementLimit = 0;
    configStore_->Get<int>("Debug", kConsoleStatementLimitKey, statementLimit, 0);
    console_->SetStatementTimeLimit(uint32_t(std::max(statementLimit, 0)));
    // Open answers the port it got, which may differ from the configured one.
    consolePort_ = port == -1 ? -1 : console_->Open(port, address);
    // Kept, so that the port an operator knows stays this program's console.
    if (const xstring moved = TConsolenHandler::PortMoveLine(port, consolePort_); !moved.empty()) {
        configStore_->SetValue("Debug", "Port", std::to_string(consolePort_));
        Log(moved, 4, LOG_MAIN_CHANNEL);
    }
    // "passiv" is kept on purpose: log watchers may search for it.
    Log(xstring("service port: ") + (consolePort_ == -1 ? std::string("passiv") : std::to_string(consolePort_)), 7,
        LOG_MAIN_CHANNEL);
}

void TInstance::StartWebInterface()
{
    // A GUI that already exists is kept and only initialized.
    if (!Gui) {
        guiHost_ = std::make_unique<TInstanceGuiHost>(*this);
        Gui = std::make_unique<TWebGui>(*guiHost_);
    }
    Gui->Initialize();
}

void TInstance::StartWebServer()
{
    if (Gui)
        Gui->StartWebServer();
}

void TInstance::StopSequence()
{
    TriggerGuiEvent(11103);
    if (scheduler_) {
        // The listed tasks are removed before the messages stop and the shutdown runs.
        for (const char* task : kStopTasks)
            scheduler_->RemoveTask(task);
    }
    StopMessages();
    std::this_thread::yield();
    BeforeShutdown();
    Shutdown();
}

bool TInstance::TryInstanceLock() { return ProbeLock(); }

void TInstance::TriggerGuiEvent(uint32_t code, uint32_t data)
{
    if (Gui)
        Gui->NotifyTrigger(code, data);
}

xstring TInstance::GetWebUrl() { return Gui ? xstring(Gui->GetUrl()) : xstring(); }

xstring TInstance::GetWebConsoleOwner(uint32_t consoleId)
{
    return Gui ? xstring(Gui->GetConsoleOwner(consoleId)) : xstring();
}

bool TInstance::CloseOwnedSocket(int socket)
{
    // The Halvik link, the connector and the GUI are asked in turn; the first one that owns the
    // socket number closes it.
    if (HalvikLink && HalvikLink->CloseByNumber(socket))
        return true;
    // The shared pointer keeps the client alive across the call, even if the slot replaces it
    // meanwhile.
    const std::shared_ptr<TRATClient> connector = GetConnectorClient();
    if (connector && connector->CloseByNumber(socket))
        return true;
    return Gui && Gui->CloseByNumber(socket);
}

void TInstance::OnAlert(const xstring& text)
{
    // An alert is stored as an error when the store exists, and the GUI gets event 15100.
    if (genericStore_)
        genericStore_->AddError("alert", text);
    TriggerGuiEvent(15100);
}

void TInstance::OnLogWritten() { TriggerGuiEvent(11002); }

void TInstance::OnCriticalWritten(const xstring& text)
{
    // The hook mutex stays held while OnAlert runs, so the destructor's close waits for it.
    std::lock_guard<std::mutex> lock(logHooksMutex_);
    if (logHooksOpen_)
        OnAlert(text);
}

void TInstance::OnBatchWritten()
{
    std::lock_guard<std::mutex> lock(logHooksMutex_);
    if (logHooksOpen_)
        OnLogWritten();
}

