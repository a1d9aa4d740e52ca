#pragma once
// TConsole: one console session, over telnet or rendered for the web interface. It owns the
// protocol layer of its connection, its output, its login state and its place in the
// console's directory tree, and interprets each complete input line.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "generic/socket/connectionhandle.h"
#include "generic/socket/socketbase.h"
#include "generic/string/xstring.h"
#include "project/admin/console/input_gate.h"
#include "project/admin/console/protocol.h"
#include "project/admin/console/virtual_console.h"

class TConsolenHandler;
class TConsoleHost;
class TDatabaseHold;
class TSQLBase;
class TStatementClock;
enum class TInstanceEvent;
enum class TSwitchKind;
struct TSwitchRecord;

namespace console_login {

constexpr int32_t AskUser = 0;
constexpr int32_t UserAsked = 1;
constexpr int32_t PasswordAsked = 2;
constexpr int32_t LoggedIn = 4;
constexpr int32_t WebSession = 5;

} // namespace console_login

class TConsole : public TProtocolCallback {
public:
    // Ids above this bound are web sessions; the others are sockets of telnet sessions.
    static constexpr uint32_t WebIdBound = 66000;
    // Most bytes of one input line; a longer line is refused whole ("line too long").
    static constexpr size_t MaxLineLength = 4096;
    // Received bytes of one line that the listener passes on: room for MaxLineLength bytes
    // that telnet doubles, and for its commands.
    static constexpr size_t InputLineBound = 2 * MaxLineLength + 256;
    // Tries of the instance lock by IsInterfaceBusy and the pause after each failed one.
    static constexpr int BusyTries = 199;
    static constexpr uint32_t BusyPauseMs = 50;
    // A telnet session takes its next line only while less than this of its output has not
    // gone out yet: the listener's own bound, past which it stops reading the connection.
    static constexpr uint64_t OutputBound = TSocketBase::FlowBoundBytes;
    // Tries of the database by a command that reads it, and the pause after each failed one:
    // a command answers "busy" at once while a statement or long work holds the database.
    static constexpr int DatabaseTries = 5;
    static constexpr uint32_t DatabasePauseMs = 20;
    // WaitForSwitch: one dot every WaitStepMs, for at most WaitLimitMs.
    static constexpr uint32_t WaitStepMs = 250;
    static constexpr uint32_t WaitLimitMs = 60000;

    // Rights of a session: bit 0 without instance, bit 1 with instance.
    static constexpr int32_t RightNoInstance = 1;
    static constexpr int32_t RightInstance = 2;

    using THandler = void (TConsole::*)(const xstring& line);

    struct TCommand {
        xstring Name;
        // Empty: every directory; else the one directory (with trailing "/").
        xstring Path;
        THandler Handler = nullptr;
        int32_t Rights = 0;
    };

    // webServer: null for a telnet session; connection: the browser's connection on it, or the
    // telnet connection on the owner.
    TConsole(TConsolenHandler* owner, TConsoleHost* instance, TSocketBase* webServer, uint32_t id,
             const xstring& listenerName, int width, int height, const TConnectionHandle& connection = {});
    ~TConsole() override;

    // Protocol layer callbacks: line assembly or device mode; BRK leaves device mode.
    void OnData(const char* data, uint32_t length) override;
    void OnTelnetCommand(uint8_t command) override;
    void OnLimit(const xstring& text) override;
    // The listener dropped bytes of the current line, up to its end: the line is refused.
    void DropLine(TInputGate::TReason reason);

    // The listener dropped the connection: what the session writes from now on is dropped,
    // and a statement that runs is interrupted.
    void Disconnect();
    // Ends the statement that runs and every later line of this session.
    void Interrupt();
    // The socket layer sent or dropped one write of this session's connection.
    void SettleOutput(uint32_t length, int32_t value1, int32_t value2);
    // Its output reached OutputBound once: the session held much memory.
    bool WasHeldByOutput() const;
    // True when no notice of dropped lines is queued yet: the caller queues one, which tells
    // every line dropped until it runs.
    bool QueueDropNotice() { return !DropNoticeQueued.exchange(true); }
    // Interrupted, or the instance stops.
    bool IsStopping() const;

    // Line interpreter and login dialogue.
    void ProcessLine(const xstring& line);
    void ProcessLogin(const xstring& line);
    void RestartLogin();
    void WritePrompt(bool prompt);
    bool ExecuteCommand(const xstring& line, int32_t rights);
    void ChangeDirectory(const xstring& line);
    void UnknownCommand(const xstring& line);
    bool IsDirectory(const xstring& path) const;

    // Device mode.
    bool AttachDevice(const xstring& target);
    void SetCharacterMode(bool on);

    // Probes the instance lock; true (after writing a notice) when it stays busy.
    bool IsInterfaceBusy();
    // The instance command through the busy guard; false for code 0 or without instance.
    bool PostCommand(uint32_t code);
    void UnknownParameter(const xstring& text);
    void WrongParameter();
    // The text cut or filled with zero bytes to the window width, in the level's colour.
    void WriteLevelText(const xstring& text, int32_t level);
    // Dots until the switch of the ticket has ended, at most WaitLimitMs, or until the session
    // or the instance stops; a start that failed meanwhile is told with its reason. The switch
    // runs as a task of the instance some time after the command: the answer waits for it, not
    // for the command nor for a switch that another command ran. A web session's answer holds
    // them with the rest of its line's output.
    void WaitForSwitch(TSwitchKind kind, uint64_t ticket, const TSwitchRecord& before);
    // Active flag set and paused event clear.
    bool IsInterfaceActive() const;

    TConsolenHandler* GetOwner() const { return Owner; }
    TConsoleHost* GetInstance() const { return Instance; }
    uint32_t GetId() const { return Id; }
    bool IsWebSession() const { return Id > WebIdBound; }
    // The browser connection a web session was made for; invalid for a telnet session.
    const TConnectionHandle& GetWebConnection() const { return WebConnection; }
    // The telnet connection on the owner a telnet session was made for; invalid for a web session.
    const TConnectionHandle& GetTelnetConnection() const { return TelnetConnection; }
    const xstring& GetName() const { return Name; }
    const xstring& GetPath() const { return Path; }
    const xstring& GetUser() const { return User; }
    int32_t GetLoginState() const { return LoginState; }
    bool IsLoggedIn() const { return LoginState >= console_login::LoggedIn; }
    int32_t GetRights() const { return Instance ? RightInstance : RightNoInstance; }
    bool GetSqlWrite() const { return SqlWrite; }
    void SetSqlWrite(bool allowed) { SqlWrite = allowed; }
    bool IsAlive() const { return Alive; }
    void SetAlive(bool alive) { Alive = alive; }
    int32_t GetAttachedDevice() const { return AttachedDevice; }
    int32_t GetAddressColumnWidth() const { return AddressColumnWidth; }
    TVirtualConsole& GetOutput() { return *Output; }
    TProtocolHandler& GetProtocol() { return *Protocol; }
    // Held while one line of the web session runs.
    std::mutex& GetInputMutex() { return InputMutex; }
    TInputGate& GetInputGate() { return Gate; }

private:
    struct TCommandRow;
    static const TCommandRow CommandTable[];

    void InitCommands();
    void RunHandler(THandler handler, const xstring& line);
    void AddDirectories(const xstring& list);
    void AddCommand(const xstring& name, THandler handler, const xstring& path, int32_t rights);
    void AppendInput(char byte);
    xstring PeerAddress() const;
    // Checks the typed account; sets AllRoles on success.
    bool CheckAccount();
    // The typed user name names an account.
    bool KnownUser() const;
    // The user name as the log shows it: quoted, 'default' when empty, or "(unknown user)".
    xstring ShownUser() const;
    void WriteLog(const xstring& text, int32_t level) const;

    // Handlers: control commands.
    void ListSessions(const xstring& line);
    void ForwardInstanceCommand(const xstring& line);
    void ShutdownCommand(const xstring& line);
    void RestartDevice(const xstring& line);
    void BackupDatabase(const xstring& line);
    void RestoreDatabase(const xstring& line);
    void ClearCommand(const xstring& line);
    void KillCommand(const xstring& line);
    void ListMessageStatistics(const xstring& line);
    // Status and check pages.
    void ListStatus(const xstring& line);
    void CheckStatus(const xstring& line);
    // Listings.
    void ListTasks(const xstring& line);
    void ListAutomates(const xstring& line);
    void ListRemoteDevices(const xstring& line);
    void ListProcess(const xstring& line);
    void ListDevices(const xstring& line);
    // SQL.
    void ExecuteSql(const xstring& line);
    void ListTables(const xstring& line);
    // Time, search and network.
    void ShowTime(const xstring& line);
    void FindText(const xstring& line);
    void ShowNetworkConfig(const xstring& line);
    void GetIp(const xstring& line);
    void PingHost(const xstring& line);
    void PassToDispatcher(const xstring& line);

    // Parts of the handlers.
    void SwitchInterface(const xstring& verb, const std::vector<xstring>& words);
    void RestartInterface();
    // Asks the instance for the switch and waits for it.
    void RunSwitch(TSwitchKind kind, uint32_t code);
    void PauseThread(const xstring& line, bool resume);
    void KillSocket(const xstring& argument);
    void KillAutomate(const xstring& argument);
    void KillDevice(const xstring& argument);
    void KillOrder(const xstring& argument);
    // Runs one statement and shows its result; readOnly allows one read-only statement only.
    void RunStatement(const xstring& line, bool readOnly);
    // The stop test of a statement timed by clock: the session's interruption, the time limit
    // (timeUp is then set) and the one notice that it holds the database.
    std::function<bool()> WatchStatement(TStatementClock& clock, bool& timeUp);
    // Tells that a statement was interrupted, by its time limit or otherwise.
    void TellInterrupted(bool timeUp);
    // The object held when it was free within DatabaseTries; null while another thread holds it.
    std::unique_ptr<TDatabaseHold> HoldDatabase(TSQLBase& object);
    void TellDatabaseBusy();
    // Waits up to BusyTries for a probe to find its lock free.
    bool ProbeFree(const std::function<bool()>& free, int tries);

    TConsolenHandler* const Owner;
    TConsoleHost* const Instance;
    std::vector<TCommand> Commands;
    TProtocolContext Context;
    std::unique_ptr<TProtocolHandler> Protocol;
    std::unique_ptr<TVirtualConsole> Output;
    // Guards the directory list.
    mutable std::mutex Lock;
    std::vector<xstring> Directories;
    // Written by the connection's thread, read by others (session lists, tests).
    std::atomic<int32_t> LoginState{console_login::AskUser};
    xstring User;
    xstring Password;
    // The logged-in account holds every role (needed for device mode).
    bool AllRoles = false;
    bool SqlWrite = false;
    const uint32_t Id;
    const TConnectionHandle WebConnection;
    const TConnectionHandle TelnetConnection;
    xstring Name;
    xstring Path = "/";
    xstring Line;
    // The current line passed MaxLineLength: it is refused at its end.
    bool LineCut = false;
    int32_t AddressColumnWidth = 20;
    std::atomic<bool> Alive{true};
    std::atomic<bool> Interrupted{false};
    std::atomic<bool> DropNoticeQueued{false};
    // Set by the session's thread, read by the listener's worker.
    std::atomic<int32_t> AttachedDevice{0};
    std::mutex InputMutex;
    // Used by the listener's worker only.
    TInputGate Gate{InputLineBound};
};
