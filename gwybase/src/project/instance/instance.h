#pragma once
// The running interface: one object per process, made by the program entry, whose Run
// procedure starts the interface, waits until it is stopped and shuts it down in order.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "generic/log/log.h"
#include "generic/string/xstring.h"
#include "platform/event.h"
#include "project/instance/config_flags.h"

class TSQLBase;
class TSQLGeneric;
class TSQLInterfaceConfig;

// Key columns of a table whose rows the database hygiene checks.
struct TTableCheck {
    std::vector<std::string> Columns;
};

class TInstance : public TSharedLockEx, public TLog {
public:
    // Exit code of a run whose start-up failed (data folder or database unusable).
    static constexpr int ExitStartupFailed = 1;

    TInstance(const std::string& projectName, uint32_t instanceNumber, uint32_t = 0, uint32_t = 0);
    ~TInstance() override;

    // Starts the interface with the command line, waits until the stop event is set and
    // shuts down in order; returns when the interface has stopped.
    virtual void Run(const xtokens& commandLine);
    // The orderly shutdown; a second call does nothing.
    void Shutdown();
    // 0 after a clean run, ExitStartupFailed when start-up failed.
    int GetExitCode() const { return exitCode_; }

    // Numbered commands; true when the code was taken (run or scheduled).
    virtual bool TriggerFunction(uint32_t code, uint32_t parameter = 0);

    // Step of Run: the data folder from "--f" (the text after the first "--f", quoted or up
    // to a blank); the program folder when none is named or it does not exist.
    void SelectDataFolder(const xtokens& commandLine);

    // Database: the master connection with the configuration and generic stores.
    bool ConnectDatabase();
    void DisconnectDatabase();
    TSQLInterfaceConfig* GetConfigStore() const { return configStore_.get(); }
    TSQLGeneric* GetGenericStore() const { return genericStore_.get(); }

    // Configuration flags, folders and identity.
    TConfigFlags ReadConfig(bool reload);
    // The data folder ("--f", else the program folder) with a trailing "/".
    const xstring& GetDataFolder() const { return dataFolder_; }
    xstring GetLogPath() const { return dataFolder_ + "logs/"; }
    xstring GetCachePath() const { return dataFolder_ + "cache/"; }
    xstring GetImportPath() const { return dataFolder_ + "import/"; }
    static xstring GetTempPath();
    static xstring GetHomePath();
    static xstring GetSeparator() { return "/"; }
    static const xstring& GetBuildString();
    bool IsHalvikVersionAtLeast(int32_t major, int32_t minor) const;
    static xstring GetPid();
    int32_t GetErrorCount() const;
    // Lower-cases the name in place.
    bool IsCheckedTable(std::string& table) const;
    bool IsFunctionServer() const;
    // The leading decimal number of a stored text: blanks, TAB, line ends and backspace
    // skipped, one sign, digits up to the first other character; 0 for none.
    static int32_t ReadNumber(const std::string& text);

    const xstring& GetInstanceName() const { return instanceName_; }
    const xstring& GetInstanceNumberText() const { return instanceNumberText_; }

    // Signals between threads: manual-reset events.
    platform::TEvent TerminatedEvent;
    platform::TEvent StopEvent;
    platform::TEvent PausedEvent;
    platform::TEvent ActivatedEvent;
    // The interface is activated.
    bool Active = false;

protected:
    // Empty hook, called just before Shutdown at the end of Run.
    virtual void BeforeShutdown() {}
    // The log file did not open: makes the log folder.
    void OnFileError(const xstring& path) override;

    // Project defaults of the flags; the project's constructor presets them.
    bool DefaultMovesAllowed = false;
    bool DefaultReportChanges = false;
    bool DefaultExtensionBased = false;
    int32_t DefaultStationNumber = 11;

    // Tables under the duplicate and range checks, by lower-case name; none until the
    // first registration.
    std::unique_ptr<std::map<std::string, std::vector<TTableCheck>>> CheckedTables;

private:
    void StartInterface(const xtokens& commandLine);
    void OpenLogFile();
    // Start-up steps of the listeners, filled by the console and web interface.
    void StartConsole();
    void StartWebInterface();
    void StopSequence();

    TConfigFlags flags_;
    uint32_t instanceNumber_;
    xstring instanceName_;
    xstring instanceNumberText_;
    xstring dataFolder_;
    xstring programName_;
    int64_t startTime_;
    int exitCode_ = 0;

    std::unique_ptr<TSQLBase> masterStore_;
    std::unique_ptr<TSQLInterfaceConfig> configStore_;
    std::unique_ptr<TSQLGeneric> genericStore_;
};
