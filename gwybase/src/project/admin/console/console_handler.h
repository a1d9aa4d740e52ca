#pragma once
// TConsolenHandler: the console listener. A socket server that keeps one TConsole per telnet
// connection, by its handle, and the console sessions of the web interface (ids above 66000),
// which have no socket of their own.
//
// Lock: the listener lock guards the session maps only. It is held for one look-up, insert or
// removal, never while a line runs, while a session is deleted or while the socket layer is
// called. The socket layer calls OnConnect and OnDisconnect under its connections lock, so
// that lock comes first; because no holder of the listener lock waits for anything, the
// disconnect takes it without a try and no session stays behind as a zombie.
//
// Sessions are shared: a line that runs (telnet or web) keeps its session alive, so that
// RemoveConsole or a disconnect during the line never frees it under the caller.
//
// Threads: the socket worker accepts, greets and reads; what a telnet session receives, and
// each line of a web session, runs on a thread of that session (TSessionThreads), so a long
// command never holds the worker, the web interface or another session.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "generic/log/burst_count.h"
#include "generic/socket/socketserver.h"
#include "generic/string/xstring.h"
#include "project/admin/console/input_gate.h"
#include "project/admin/console/login_throttle.h"
#include "project/admin/console/session_threads.h"

class TConsole;
class TConsoleHost;

// The listener listens on this address unless a setting names another.
constexpr const char* ConsoleDefaultAddress = "127.0.0.1";

class TConsolenHandler : public TSocketServer {
public:
    static constexpr uint32_t ReceiveChunk = 256;
    static constexpr uint32_t SendChunk = 512;
    static constexpr int WindowWidth = 140;
    static constexpr int WindowHeight = 40;
    static constexpr int HighestPort = 65534;
    // Received bytes of one session that wait while its line runs; beyond this the lines they
    // belong to are dropped.
    static constexpr size_t MaxWaitingInput = 64 * 1024;
    // Shutdown waits for the telnet sessions at most this many times this long.
    static constexpr int ShutdownWaits = 249;
    static constexpr uint32_t ShutdownWaitMs = 100;
    // A telnet connection that has not logged in within this long is closed.
    static constexpr uint32_t DefaultLoginTimeoutSeconds = 60;
    // A statement is interrupted after this long (scaled) unless SetStatementTimeLimit names another.
    static constexpr uint32_t DefaultStatementLimitSeconds = 30;
    // A statement that has held the database this long (scaled) is named once in the log.
    static constexpr uint32_t HoldNoticeMs = 3000;

    // name: the program name; instance: null for a console without instance; accountsFolder:
    // the folder of the accounts file (the program folder when empty). The SSL flag is
    // accepted and has no effect: the console speaks plain TCP.
    TConsolenHandler(const xstring& name, TConsoleHost* instance, bool ssl, const xstring& accountsFolder = xstring());
    ~TConsolenHandler() override;

    // Listens on address and port; a taken port moves on to the next ones up to 65534; port 0
    // takes a free port. The port listened on, -1 when none.
    int Open(int port, const xstring& address = ConsoleDefaultAddress);
    // Tells a move of the port away from the one asked, which the setting keeps from now on; ""
    // when it did not move. Port 0 asks for any free port: it never moves.
    static xstring PortMoveLine(int asked, int port);

    // Log-in time-out of the connections accepted from now on (0: none); at most one day.
    void SetLoginTimeout(uint32_t seconds);
    // Time limit of every statement from now on (0: the default); at most one day.
    void SetStatementTimeLimit(uint32_t seconds);
    // The statement time limit with the time scale applied.
    uint32_t GetStatementLimitMs() const;
    // A statement of a session holds the database or waits for it.
    bool IsStatementRunning() const { return RunningStatements.load() > 0; }

    // Counts a statement as running while it lives.
    class TRunningStatement {
    public:
        explicit TRunningStatement(TConsolenHandler& owner) : Owner(owner) { ++Owner.RunningStatements; }
        ~TRunningStatement() { --Owner.RunningStatements; }
        TRunningStatement(const TRunningStatement&) = delete;
        TRunningStatement& operator=(const TRunningStatement&) = delete;

    private:
        TConsolenHandler& Owner;
    };

    // The web session of the id; null for any other id.
    std::shared_ptr<TConsole> FindConsole(uint32_t id) const;
    // The telnet session made for the connection; null for any other, also for a later
    // connection on the same descriptor number.
    std::shared_ptr<TConsole> FindConsole(const TConnectionHandle& connection) const;
    // Purges dead telnet sessions, then makes and registers a session for the connection; null
    // for an invalid one.
    std::shared_ptr<TConsole> CreateConsole(const TConnectionHandle& connection);
    // Ends the telnet session of the connection; nothing for any other connection.
    void DestroyConsole(const TConnectionHandle& connection);
    void DestroyAllConsoles();

    // Web sessions: ids above 66000 only, each made for one browser connection on webServer.
    // Returns the existing session of the id (unchanged), else makes one and returns null.
    std::shared_ptr<TConsole> CreateWebConsole(TSocketBase* webServer, uint32_t id, const TConnectionHandle& peer,
                                               bool sqlWrite);
    // Runs one line of a web session; text becomes its rendered output (empty for an unknown id).
    void WebConsoleInput(uint32_t id, xstring& text);
    // Queues one line of a web session on the session's thread, where answer gets its rendered
    // output. False, and answer never called, for an unknown id or a refused line.
    bool PostWebConsoleInput(uint32_t id, const xstring& line, std::function<void(const xstring&)> answer);
    // Ends the web session of the id.
    void RemoveConsole(uint32_t id);
    // Interrupts the web sessions made for the browser connection, which has gone: their
    // statement ends and every later one. Needs no lock of the web interface.
    void InterruptWebConsoles(const TConnectionHandle& peer);

    // An alive telnet session whose socket is still an open connection of the listener.
    bool HasLiveSessions() const;
    // Interrupts the statements of every session, closes the telnet sessions, stops the
    // listener, waits for the lines that run and for the sessions to go.
    void Shutdown();

    // Every session in id order (for the session list).
    std::vector<std::shared_ptr<TConsole>> GetSessions() const;

    TConsoleHost* GetInstance() const { return Instance; }
    const xstring& GetName() const { return Name; }
    const xstring& GetAccountsFolder() const { return AccountsFolder; }
    TLoginThrottle& GetLoginThrottle() { return Throttle; }
    // "console: " + text to the instance log on the main channel; nothing without instance.
    void WriteLog(const xstring& text, int32_t level) const;
    // WriteLog for a line of a kind that a client (an address, or an address and an account
    // name) can repeat: once per burst of the client, with a count.
    void WriteBurstLog(const std::string& kind, const xstring& client, const xstring& text, int32_t level);

protected:
    void OnConnect(const TConnectionHandle& connection) override;
    void OnDisconnect(const TConnectionHandle& connection) override;
    // A stop closes its connections without OnDisconnect: their sessions end the same way.
    void OnClosedAtStop(const TConnectionHandle& connection) override;
    void OnTakeOver(const TConnectionHandle& connection) override;
    void Log(int code, const std::string& text) override;
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override;
    // What a telnet session wrote has gone out, or was dropped with its connection.
    void OnSent(const TConnectionHandle& connection, uint32_t length, int32_t value1, int32_t value2) override;
    void OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent, int32_t value1,
                      int32_t value2) override;

private:
    // The alive telnet sessions.
    std::vector<std::shared_ptr<TConsole>> AliveTelnetSessions() const;
    // Takes the session out of its map when it is still the one kept under key.
    template <typename TKey>
    std::shared_ptr<TConsole> TakeSession(std::map<TKey, std::shared_ptr<TConsole>>& sessions, const TKey& key,
                                          const std::shared_ptr<TConsole>& only = nullptr);
    // What every end of a session does once it has left its map.
    void EndSession(const std::shared_ptr<TConsole>& session);
    // Tells the session, after its queued input, that its current line lost bytes.
    void PostDroppedLine(const std::shared_ptr<TConsole>& session, TInputGate::TReason reason);

    TConsoleHost* const Instance;
    const xstring Name;
    const xstring AccountsFolder;
    TLoginThrottle Throttle;
    std::atomic<uint32_t> StatementLimitSeconds{DefaultStatementLimitSeconds};
    std::atomic<int> RunningStatements{0};
    // Lines that every connection or log-in attempt writes, and those of input limits; their
    // counts are written by Shutdown at the latest.
    TBurstCount Bursts{[this](int level, const std::string& line) { WriteLog(line, level); }};
    // Listener lock: after the socket layer's connections lock; held for one map operation
    // only, never while calling the socket layer or a session (see the top of this file).
    mutable std::mutex Lock;
    // Telnet sessions by their connection, web sessions by their id.
    std::map<TConnectionHandle, std::shared_ptr<TConsole>> TelnetSessions;
    std::map<uint32_t, std::shared_ptr<TConsole>> WebSessions;
    // Declared last: it goes first and waits for the lines that still run, which use the
    // members above.
    TSessionThreads Lines{MaxWaitingInput};
};
