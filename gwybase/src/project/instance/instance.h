#pragma once
// The running interface: one object per process, made by the program entry, whose Run
// procedure starts the interface, waits until it is stopped and shuts it down in order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "generic/exception/shared_lock.h"
#include "generic/log/log.h"
#include "generic/string/xstring.h"
#include "platform/event.h"
#include "project/admin/console/switch_tickets.h"
#include "project/instance/config_flags.h"
#include "project/instance/connector_slot.h"
#include "project/instance/data_folder_lock.h"
#include "project/instance/interface_off_reason.h"
#include "project/instance/instance_parts.h"
#include "project/rat/rat_host.h"

class TAdminConsole;
class TCallCalculation;
class TInstanceHost;
class TScheduler;
class TSQLBase;
class TSQLConfig;
class TSQLGeneric;
class TSQLInhouseState;
class TSQLInterfaceConfig;
class TSQLMappings;
class TSQLWakeupCalls;
class TShutdown;
class TBackgroundWorker;
class XProcessStats;
class TDispatcher;
class TInstanceDispatcherHost;
class TDispatcherInstance;
class TInstanceGuiHost;
struct TGUILinkState;
struct TGUIStateReasons;
class XXML;
namespace rapidxml {
template <class Ch>
class xml_node;
}
using XNode = rapidxml::xml_node<char>;
class TRATClient;
class TRATTasks;
class TConnectorTasks;
class TCommunicationHandler;
class TCommunicationHost;
class TInstancePostingObject;

// A check of a table that the database hygiene runs: kind 0 duplicates of the key columns,
// kind 1 overlapping ranges of the two range columns within groups of the key columns.
struct TTableCheck {
    int32_t Kind = 0;
    std::string Keys;
    std::string Range;
    std::string Id = "rowid";
};

class TInstance : public TSharedLockEx, public TLog, public TRATHost {
public:
    // Exit code of a run whose start-up failed (data folder or database unusable).
    static constexpr int ExitStartupFailed = 1;
    // Version of the running program as the schema upgrade compares it.
    static constexpr const char* ProgramMajorVersion = "4812";

    TInstance(const std::string& projectName, uint32_t instanceNumber, uint32_t = 0, uint32_t = 0);
    ~TInstance() override;

    // A scheduled task must finish, or report progress, within this time.
    static constexpr uint32_t TaskResponseMs = 75000;
    // Stack of the instance's own threads.
    static constexpr uint32_t kThreadStack = 1u << 20;
    // Delay of the activation retry after a failed start.
    static constexpr int64_t ActivateRetrySeconds = 60;

    // Starts the interface with the command line, waits until the stop event is set and
    // shuts down in order; returns when the interface has stopped.
    virtual void Run(const xtokens& commandLine);
    // The orderly shutdown; a second call does nothing.
    void Shutdown();
    // 0 after a clean run, ExitStartupFailed when start-up failed, TShutdown::ExitEmergency
    // after an emergency shutdown that ended in order.
    int GetExitCode() const { return exitCode_; }

    // Activation work; returns the active switch.
    bool Startup();
    void ActivateInterface();
    // disconnect also closes the database.
    void DeactivateInterface(bool disconnect);
    bool DeactivateWork(bool disconnect);
    void RestartInterface(bool disconnect);
    // Switch the hand-over of queued messages to automates on and off.
    void StartMessages();
    void StopMessages();
    // Body of "_start_halvik_communication": logs the PMS link in and starts the messages.
    void StartHalvikCommunication();
    // Main loop and watchdog; returns when the stop event is set.
    void WaitForTasks();
    // Long work running as a scheduled task calls this between its steps: the watchdog
    // only fires after TaskResponseMs without progress.
    void ReportProgress();
    // The fatal path: logs and records the text and stops the interface in order; a
    // shutdown that hangs ends the process (TShutdown's codes).
    void EmergencyShutdown(const xstring& text) override;

    // The connector link: creates, recreates or reconnects the client from the
    // "Communicator" settings and ConnectorRequests; true when a client exists afterwards.
    bool UpdateCommunicator();
    // Station number n of the PMS link as n * 1000 + 5.
    uint32_t GetConnectorId();
    // The device rows as XML: root, then an item element per array entry.
    void JsonToXml(const Json::Value& value, XXML& document, const std::string& root, const std::string& item);
    static void JsonValueToXml(const Json::Value& value, const std::string& item, XXML& document, XNode* node);
    // The connector client, held by the caller while it uses it; null when there is none.
    std::shared_ptr<TRATClient> GetConnectorClient() const { return connector_.Get(); }
    // Stops the connector client's link (its devices lose the connector), under the instance
    // lock, so no replacement runs meanwhile.
    void StopConnectorLink();
    // Tests: run before the body of each task of the connector clients made from now on.
    void SetConnectorTaskHook(TConnectorTaskHook hook) { connector_.SetTaskHook(std::move(hook)); }
    void ResetRemoteDevices();
    // Body of the task "_restart_dev_" + number.
    void RestartDevice(uint32_t device);
    // The connector client's calls.
    TLog* GetLog() override { return this; }
    platform::TEvent* GetPauseEvent() override { return &PausedEvent; }
    TSQLConfig* GetConfig() override;
    void OnRBoxAlive(uint32_t cid, int32_t code) override;
    void OnRATData(const Json::Value& json) override;
    void OnRBoxConnected(uint32_t cid, const TConnectionHandle& link, const Json::Value& json) override;
    void OnRBoxDisconnected(const TConnectionHandle& link) override;
    // Background worker: the task "_background_worker" one hour before the PMS's usual
    // end of day, the worker itself, and its replacement when it ended.
    void ScheduleBackgroundWorker();
    void StartBackgroundWorker();
    void CheckBackgroundWorker();
    // Command 11127: schedules the worker, or wakes a live one.
    void WakeBackgroundWorker();
    XProcessStats* GetCpuProbe();
    bool HasDispatcher() const { return Dispatcher != nullptr; }
    // The framework dispatcher behind the instance's dispatcher; null for any other.
    TDispatcher* GetFrameworkDispatcher() const;
    // The PMS link; null only while the instance is destroyed.
    TInstanceLink* GetHalvikLink() const { return HalvikLink.get(); }
    bool IsDispatcherBusy() { return Dispatcher && Dispatcher->IsBusy(); }
    // Maintenance (instance_maintenance.cpp): the log archive on the background worker's
    // thread, the daily backup, the clean-up and the start-up checks.
    virtual void CompressLogArchive();
    void DailyBackup(bool force);
    void Cleanup();
    void CleanupRoomMappings();
    void CheckStrangeOrders();
    // The update package or new web content waits in the update folder.
    bool IsUpdatePending() const;
    xstring GetUpdatePath() const { return dataFolder_ + "update/"; }
    // Adds a one-shot task whose delay is scaled by the time-scale hook; false without a
    // scheduler.
    bool AddTask(const std::string& name, int64_t seconds, uint32_t flags, std::function<void()> body);

    // Numbered commands; true when the code was taken (run or scheduled).
    bool TriggerFunction(uint32_t code, uint32_t parameter = 0) override;
    // Event to the browsers of the web interface; no instance lock.
    void TriggerGuiEvent(uint32_t code, uint32_t data = 0);
    // The web interface's address while its server runs; empty otherwise.
    xstring GetWebUrl();
    // The account name of the web session that owns the web console; empty when none.
    xstring GetWebConsoleOwner(uint32_t consoleId);
    // The operator's "kill socket N": closes the connection registered on that descriptor
    // number by the PMS link, the own SOAP server, the connector client or the web server;
    // false, and nothing closed, for any other number.
    bool CloseOwnedSocket(int socket);
    // An error-table row "alert" with the text, then event 15100.
    virtual void OnAlert(const xstring& text);
    // Event 11002: a log batch was written while the log hooks are on (commands 14001/14002).
    void OnLogWritten();
    // A log file did not open: makes the log folder when it is missing. The path is not used.
    void OnLogFileError(const xstring& path);
    // Tries the instance lock once and leaves it at once; false while another thread holds it.
    bool TryInstanceLock();

    // Steps of Run: the data folder from "--f" (the text after the first "--f", quoted or up
    // to a blank, made absolute; the program folder when none is named or it does not exist),
    // and the master store on its "data.gwy", not yet opened.
    void SelectDataFolder(const xtokens& commandLine);

    // Database: opens "data.gwy" in the data folder with its checks and settings and makes
    // the stores that share the connection; on an open connection it only refreshes the
    // posting object. Throws on a failed integrity check.
    void ConnectDatabase();
    void DisconnectDatabase();
    // Rebuilds the indexes of Messages, Guests and Rooms.
    void ReindexTables();
    // Applies the upgrade steps that a database last used by the old version needs.
    virtual void UpdateDatabaseSchema(const xstring& oldVersion, const xstring& newVersion);
    // Runs the SQL files "*.import" of the import folder in one transaction.
    void ImportQueries();

    // Table checks: registration and the duplicate check.
    void RegisterTableCheck(const std::string& table, const std::string& keys, const std::string& range);
    void RegisterTableChecks();
    // Finds the rows that repeat the key columns of an earlier row (lowest id stays);
    // repair deletes them, a result object gets one finding per row.
    void CheckDuplicates(const std::string& table, const std::string& keys, const std::string& id, bool repair,
                         Json::Value* result);
    // Range checks and the registry's runner (instance_range_checks.cpp).
    void CheckOverlaps(const std::string& table, const std::string& keys, const std::string& range,
                       const std::string& id, bool repair, Json::Value* result);
    void CheckRanges(std::string table, bool repair, Json::Value* result);

    TSQLBase* GetMasterDatabase() const { return masterStore_.get(); }
    TSQLInterfaceConfig* GetConfigStore() const { return configStore_.get(); }
    TSQLGeneric* GetGenericStore() const { return genericStore_.get(); }
    TSQLInhouseState* GetInhouseStore() const { return inhouseStore_.get(); }
    TSQLMappings* GetMappingsStore() const { return mappingsStore_.get(); }
    TSQLWakeupCalls* GetWakeupStore() const { return wakeupStore_.get(); }
    TScheduler* GetScheduler() const { return scheduler_.get(); }
    TAdminConsole* GetConsole() const { return console_.get(); }
    // The listening port of the console; -1 when it listens on none.
    int GetConsolePort() const { return consolePort_; }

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
    // The stored PMS version ("System"/"HalvikVersion", "major.minor", each part read as
    // ReadNumber reads it) is at least major.minor; false without a configuration store.
    bool IsHalvikVersionAtLeast(int32_t major, int32_t minor) const;
    // The same on a given store: the request automates gate their message forms with it.
    static bool IsHalvikVersionAtLeast(TSQLConfig* config, int32_t major, int32_t minor);
    static xstring GetPid();
    int32_t GetErrorCount() const;
    // Lower-cases the name in place.
    bool IsCheckedTable(std::string& table) const;
    bool IsFunctionServer() const;
    // FunctionServer/InhouseInquiry as last read.
    bool IsInhouseInquiryOnFunctionServer() const { return flags_.InhouseInquiry; }
    // The leading decimal number of a stored text: blanks, TAB, line ends and backspace
    // skipped, one sign, digits up to the first other character; 0 for none.
    static int32_t ReadNumber(const std::string& text);

    const xstring& GetInstanceName() const { return instanceName_; }
    int32_t GetDefaultStationNumber() const { return DefaultStationNumber; }
    // The PMS link as the web interface shows it.
    TGUILinkState GetLinkState();
    // Why the interface, the PMS link and the connector do not work, as the web interface
    // shows it.
    TGUIStateReasons GetStateReasons();
    // Duplicate checks of the table ("" = every checked table) into result; repair deletes.
    void CheckTables(const std::string& table, bool repair, Json::Value& result);
    bool HasCallCalculation() const { return CallCalculation != nullptr; }
    TCallCalculation* GetCallCalculation() const { return CallCalculation.get(); }
    bool HasPostingObject() const { return PosPosting != nullptr; }
    // The posting object this instance made; null without one.
    TInstancePostingObject* GetPostingObject() const;
    // When the instance object was made.
    xtime GetStartTime() const { return xtime(startTime_); }
    const xstring& GetInstanceNumberText() const { return instanceNumberText_; }

    // Signals between threads: manual-reset events.
    platform::TEvent TerminatedEvent;
    platform::TEvent StopEvent;
    platform::TEvent PausedEvent;
    platform::TEvent ActivatedEvent;
    // The interface is activated; read by other threads.
    std::atomic<bool> Active{false};
    // Why the interface does not run: switched off, deactivated, or why its start failed.
    TInterfaceOffReason InterfaceOff;
    // Starts that failed; counted once InterfaceOff tells why.
    std::atomic<uint64_t> StartFailures{0};
    // The switches that console commands ask for: the console waits for the one its command
    // asked for, which runs as a task later.
    TSwitchTickets SwitchTickets;
    // Operator hold of the message processing.
    bool MessageHold = false;
    // Copy of "~"/"NeedCompress".
    std::atomic<bool> NeedCompress{false};
    // Connector client requests: 1 recreate, 2 reconnect; the web settings set them too.
    std::atomic<uint32_t> ConnectorRequests{0};

protected:
    // When the watchdog last saw progress of the running task (steady clock, milliseconds).
    int64_t LastProgressMs() const { return progressMs_.load(); }
    // The log's hooks, on its writer thread: every level-1 entry is an alert, and a written
    // batch is told to the browsers. Alerts are taken after the write, outside the log's
    // locks, so recording one (database, web interface) cannot deadlock with a thread that
    // logs while it holds those locks.
    void OnCriticalWritten(const xstring& text) override;
    void OnBatchWritten() override;

    // Makes the project's dispatcher and posting object; empty here.
    virtual void CreateProjectObjects() {}
    // Empty hook, called just before Shutdown at the end of Run.
    virtual void BeforeShutdown() {}
    // The deactivation waits while this answers false; true in this build.
    virtual bool CanDeactivate() { return true; }
    // Makes and activates a communication handler per configured device; quiet leaves out
    // the line for a device that already has one. The devices' side is made by the
    // communication subsystem.
    virtual void SetupDevices(bool quiet);
    // A handler for the device, registered with the dispatcher; none without a framework
    // dispatcher.
    virtual TInstanceDeviceHandler* AddCommunicationHandler(const xstring& name, int32_t number,
                                                            const xstring& config);
    // The handler object itself: the framework's handler here, a project's own in a build.
    virtual std::shared_ptr<TCommunicationHandler> CreateCommunicationHandler(TCommunicationHost& host,
                                                                              const xstring& name, int32_t number,
                                                                              const xstring& config);
    // Registers "raw packet" on a file device.
    virtual void RegisterPacketTemplates(TInstanceDeviceHandler* handler);
    // Task "_gwy_audit": nudges automates stuck in one state.
    virtual void Audit();
    // Task "_gwy_update": swaps in a verified program file, or restarts the web server
    // for new web content.
    virtual void SelfUpdate();
    // The running program file, the one a self-update replaces.
    virtual xstring GetProgramFile() const;
    // Starts, or restarts, the web server (task "_webserver_restart").
    void StartWebServer();
    // The log's hook for a main file that did not open: OnLogFileError.
    void OnFileError(const xstring& path) override;

    // Project defaults of the flags; the project's constructor presets them.
    bool DefaultMovesAllowed = false;
    bool DefaultReportChanges = false;
    bool DefaultExtensionBased = false;
    int32_t DefaultStationNumber = 11;

    // Tables under the duplicate and range checks, by lower-case name; none until the
    // first registration.
    std::unique_ptr<std::map<std::string, std::vector<TTableCheck>>> CheckedTables;

    // Owned parts made by the project or by start-up.
    std::unique_ptr<TInstanceLink> HalvikLink;
    std::unique_ptr<TInstanceDispatcher> Dispatcher;
    std::unique_ptr<TInstancePosting> PosPosting;
    std::unique_ptr<TCallCalculation> CallCalculation;
    std::unique_ptr<TInstanceGui> Gui;
    // The instance as its parts see it.
    std::unique_ptr<TInstanceHost> Host;
    // The instance as a dispatcher sees it: the argument of a project dispatcher's constructor.
    TDispatcherInstance* GetDispatcherHost();
    // Makes a framework dispatcher the instance's dispatcher.
    void UseDispatcher(std::unique_ptr<TDispatcher> dispatcher);
    // Makes the posting object, on the open database when there is one.
    void CreatePostingObject();

private:
    void StartInterface(const xtokens& commandLine);
    // "--build-web": fills the web content file beside the program from the build folder.
    void BuildWebContent();
    void ResetDatabase();
    void OpenLogFile();
    // Start-up steps of the listeners, filled by the console and web interface.
    void StartConsole();
    void StartWebInterface();
    // Waits for the running task to finish; false when it made no progress in time.
    bool WaitTaskFinished(platform::TEvent& started, platform::TEvent& finished);
    bool IsDatabaseOpen() const;
    void ClearTable(const std::string& table);
    void CreateTableWhenAbsent(const std::string& table);
    // Command steps: Restart stops the messages and schedules "_gwy_restart";
    // Deactivate schedules "_gwy_deactivate".
    void Restart();
    void Deactivate(bool disconnect);
    bool RunQueueCommand(uint32_t code);
    bool RunStateCommand(uint32_t code);
    bool RunSettingsCommand(uint32_t code);
    bool HasPostingOrders();
    void ApplyEditedClients();
    // Command 11103: stops the messages and sets the stop event.
    void RequestStop();
    // The station number of the PMS link as a positive number; 0 when not valid.
    int32_t ValidStationNumber();
    // A stored station number as a number from 1 to 65535; 0 when not valid ("" too).
    int32_t StationNumberOf(const std::string& text) const;
    // Whether the settings hold a valid station id now (not as the PMS link read them last).
    bool StationIdConfigured();
    // Work of an activation whose dispatcher exists.
    void StartupWork();
    // Keeps why the PMS link did not start; one level-4 line when the reason changed.
    void NoteStartFailure();
    // A start that does not activate: keeps what the operator must do and logs it once.
    void NoteSwitchedOff(bool stopOption);
    // One device of SetupDevices; closingRule: the line that ends the last device.
    void SetupDevice(XXML& document, XNode* device, const xstring& name, int32_t number, bool quiet,
                     const xstring* closingRule);
    // "LocalPath" and "RemotePath" of the device's Config as the data paths.
    void StoreDevicePaths(XXML& document, XNode* device);
    void FirstActivation();
    void StopSequence();
    // Stops the connector client's thread and tasks; the client itself stays for the
    // remote devices made on it.
    void StopConnector();
    // Integrity check of a just opened connection; throws when it cannot be repaired.
    void CheckIntegrity();
    void ApplyConnectionSettings();

    TConfigFlags flags_;
    uint32_t instanceNumber_;
    xstring instanceName_;
    xstring instanceNumberText_;
    xstring dataFolder_;
    xstring programName_;
    int64_t startTime_;
    // Set by the emergency shutdown on any thread.
    std::atomic<int> exitCode_{0};
    int consolePort_ = -1;
    bool databaseFailed_ = false;

    TDataFolderLock folderLock_;
    std::unique_ptr<TAdminConsole> console_;
    std::unique_ptr<TScheduler> scheduler_;
    std::unique_ptr<TSQLBase> masterStore_;
    std::unique_ptr<TSQLInterfaceConfig> configStore_;
    std::unique_ptr<TSQLGeneric> genericStore_;
    std::unique_ptr<TSQLInhouseState> inhouseStore_;
    std::unique_ptr<TSQLMappings> mappingsStore_;
    std::unique_ptr<TSQLWakeupCalls> wakeupStore_;

    std::atomic<int64_t> progressMs_{0};
    std::mutex emergencyMutex_;
    // Held while a log hook runs; the destructor closes the hooks before it frees their parts.
    std::mutex logHooksMutex_;
    bool logHooksOpen_ = true;
    std::unique_ptr<TShutdown> shutdownWatchdog_;
    std::unique_ptr<TBackgroundWorker> backgroundWorker_;
    std::unique_ptr<TInstanceGuiHost> guiHost_;
    std::unique_ptr<TInstanceDispatcherHost> dispatcherHost_;
    // Replaced under the instance lock (UpdateCommunicator); read under the slot's own lock.
    TConnectorSlot connector_;
};
