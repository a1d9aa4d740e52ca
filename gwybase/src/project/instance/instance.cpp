#include "project/instance/instance.h"

#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "generic/date/xtime.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/string/xstream.h"
#include "generic/user/xuser.h"
#include "platform/service_host.h"
#include "project/instance/version.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

constexpr int32_t kLogEntries = 51200;
constexpr uintmax_t kLogRotateSize = uintmax_t{1} << 32;

} // namespace

TInstance::TInstance(const std::string& projectName, uint32_t instanceNumber, uint32_t, uint32_t)
    : TLog(kLogEntries), instanceNumber_(instanceNumber), startTime_(xtime::Now())
{
    instanceName_ = projectName;
    if (instanceNumber_ != 0) {
        instanceName_ += '.';
        instanceName_ += std::to_string(instanceNumber_);
    }
    dataFolder_ = XFileSystem().GetApplicationDirectory();
}

TInstance::~TInstance()
{
    if (!TerminatedEvent.IsSet())
        Shutdown();
    genericStore_.reset();
    configStore_.reset();
    masterStore_.reset();
    Log(xstring("uptime: ") + xtime(startTime_).FormatDuration(), 7, LOG_MAIN_CHANNEL);
    Log(xstring("finished"), 6, LOG_MAIN_CHANNEL);
    Stop();
}

void TInstance::Run(const xtokens& commandLine)
{
    XCHECK(sqlite3_compileoption_used("ENABLE_FTS3"));
    XCHECK(sqlite3_compileoption_used("ENABLE_FTS3_PARENTHESIS"));
    if (commandLine.Contains("--build-web", false)) {
        // The web content is prepared here once the web interface exists.
        BeforeShutdown();
        Shutdown();
        return;
    }
    try {
        StartInterface(commandLine);
        // The main loop; the watchdog of the scheduled tasks takes this place.
        StopEvent.Wait(platform::INFINITE);
        if (CriticalSection->TryEnter()) {
            CriticalSection->Leave();
            Log(xstring("shutdown interface"), 6, LOG_MAIN_CHANNEL);
        } else {
            Log(xstring("shutdown interface (detected pending operations)"), 6, LOG_MAIN_CHANNEL);
        }
    } catch (const TMyException& exception) {
        if (genericStore_ && genericStore_->IsConnected())
            genericStore_->AddError("exception", exception.Message());
        Log(xstring(exception.Message()), 6, LOG_MAIN_CHANNEL);
        exitCode_ = ExitStartupFailed;
        StopEvent.Set();
    } catch (...) {
        StopEvent.Set();
        throw TMyException("fatal exception", __FILE__, __LINE__, "Run");
    }
    StopSequence();
}

void TInstance::StartInterface(const xtokens& commandLine)
{
    SelectDataFolder(commandLine);
    masterStore_ = std::make_unique<TSQLBase>(dataFolder_ + "data.gwy");
    Log(xstring("version: ") + GetVersionText(), 6, LOG_MAIN_CHANNEL);
    xstream process(256);
    process << "process: " << GetPid() << " user: " << GetLogonUserName() << " dst: " << (xtime::IsDST() ? 1 : 0)
            << " gmt: " << static_cast<int64_t>(timezone);
    Log(process, 7, LOG_MAIN_CHANNEL);

    bool databaseFailed = false;
    try {
        databaseFailed = !ConnectDatabase();
    } catch (const TMyException&) {
        databaseFailed = true;
    }
    if (commandLine.Contains("--clear", true) && masterStore_->IsConnected())
        masterStore_->Execute(xstring("DELETE FROM 'Messages' ;"));
    if (commandLine.Contains("--fs", true) && configStore_)
        configStore_->SetValue("Debug", "FunctionServer", "1");
    instanceNumberText_ = commandLine.GetValue("-#");

    xstring program = XFileSystem().GetApplicationPath(true);
    programName_ = program.substr(0, program.find('.'));
    TriggerFunction(14000);
    OpenLogFile();

    if (databaseFailed) {
        WaitEmpty();
        XTHROW("database failed");
    }
    if (!configStore_)
        throw TMyException("SQLConfig", __FILE__, __LINE__, "Run");
    if (!genericStore_)
        throw TMyException("SQLGeneric", __FILE__, __LINE__, "Run");

    StartConsole();
    StartWebInterface();

    // Activation comes with the interface's start-up work; until then it stays deactivated.
    if (!Active) {
        platform::ReportServiceStatus(platform::SERVICE_PAUSE_PENDING, 0, 1000);
        platform::ReportServiceStatus(platform::SERVICE_PAUSED, 0, 0);
    }
}

void TInstance::SelectDataFolder(const xtokens& commandLine)
{
    xstring folder;
    if (commandLine.Contains("--f", true)) {
        std::string rest = commandLine.text.substr(commandLine.text.find("--f") + 3);
        for (char& c : rest)
            c = c == '"' ? '\'' : c;
        rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
        if (!rest.empty() && rest.front() == '\'')
            folder = rest.substr(1, rest.find('\'', 1) == std::string::npos ? std::string::npos : rest.find('\'', 1) - 1);
        else
            folder = rest.substr(0, rest.find(' '));
        XFileSystem().NormalizePath(folder);
        if (!XFileSystem().DirectoryExists(folder))
            folder.clear();
    }
    dataFolder_ = folder.empty() ? XFileSystem().GetApplicationDirectory() : folder;
}

void TInstance::OpenLogFile()
{
    const xstring folder = GetLogPath();
    XFileSystem().CreateDirectory(folder);
    std::error_code error;
    std::filesystem::remove(std::string(folder + "snapshot.zip"), error);
    std::filesystem::remove(std::string(folder + "analyse.zip"), error);
    const std::filesystem::path file = std::string(folder + programName_ + ".log");
    if (std::filesystem::file_size(file, error) >= kLogRotateSize && !error)
        std::filesystem::rename(file, file.string() + ".sik", error);
    SetFileName(file.string());
}

void TInstance::StartConsole()
{
    // The console listener (TAdminConsole) is made here and listens on "Debug"/"Port".
    Log(xstring("service port: passiv"), 7, LOG_MAIN_CHANNEL);
}

void TInstance::StartWebInterface()
{
    // The web interface (TGUI) is made and initialised here.
}

void TInstance::StopSequence()
{
    std::this_thread::yield();
    BeforeShutdown();
    Shutdown();
}

void TInstance::Shutdown()
{
    if (TerminatedEvent.IsSet())
        return;
    DisconnectDatabase();
    WaitEmpty();
    SetHooks(false);
    TerminatedEvent.Set();
}

bool TInstance::ConnectDatabase()
{
    if (!masterStore_)
        masterStore_ = std::make_unique<TSQLBase>(dataFolder_ + "data.gwy");
    if (!masterStore_->IsConnected() && !masterStore_->Open())
        return false;
    configStore_ = std::make_unique<TSQLInterfaceConfig>(masterStore_.get());
    genericStore_ = std::make_unique<TSQLGeneric>(masterStore_.get());
    return configStore_->IsConnected();
}

void TInstance::DisconnectDatabase()
{
    if (!masterStore_ || !masterStore_->IsConnected())
        return;
    {
        scope_lock lock(*masterStore_);
        masterStore_->GetConnection()->Close();
    }
    Log(xstring("database disconnected"), 6, LOG_MAIN_CHANNEL);
}

bool TInstance::TriggerFunction(uint32_t code, uint32_t /*parameter*/)
{
    switch (code) {
    case 11103:
        StopEvent.Set();
        return true;
    case 14000: {
        bool fileLogging = true;
        if (configStore_)
            configStore_->ReadBool("System", "FileLogging", fileLogging, true);
        Start(fileLogging, false);
        return true;
    }
    default:
        return false;
    }
}
