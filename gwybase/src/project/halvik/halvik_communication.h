#pragma once
// THalvikCommunication: the PMS link. Reads its settings, knows the ComServer and an
// optional function server, owns one client connection per enabled client (and one for
// the function server), the own SOAP server on the station port, and per client whether
// the PMS is logged in and whether an in-house check is active.
//
// Locks. The link lock (this object) serialises configuration, start, stop and each whole
// run of the log-in task. The state lock guards the client list, the maps and the
// addresses; it is a leaf, held only to read or change them, never while calling out. So
// the dispatcher (holding its registry lock) reads addresses, log-in state and clients
// without ever waiting for a log-in run, and a run of the log-in task that reports a
// server id to the dispatcher (link lock -> registry lock) cannot meet it the other way.
// Clients are shared: one handed to a sender stays alive until the sender lets go of it;
// a stopped client refuses further requests.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/date/xtime.h"
#include "generic/exception/shared_lock.h"
#include "generic/log/state_reason.h"
#include "generic/string/xstring.h"
#include "project/halvik/server_address.h"

class THalvikClient;
class THalvikHost;
class THalvikSocketServer;
class TSQLConfig;

class THalvikCommunication : public TSharedLockEx {
public:
    static constexpr const char* kSoapPath = "/hv_soap";
    static constexpr const char* kLoginTask = "_gwy_login";
    static constexpr const char* kRestartTask = "_gwy_restart";
    static constexpr int64_t kLoginRhythmSeconds = 300;
    static constexpr int64_t kLoginRetrySeconds = 30;
    static constexpr uint32_t kLoginTaskFlags = 2;
    // Busy runs of the log-in task before it tries harder, and those tries.
    static constexpr int32_t kMaxBusyRuns = 5;
    static constexpr int32_t kBusyTries = 9;
    static constexpr uint32_t kBusyPauseMs = 100;
    // Log-out: the wait for its answer and the pause after it.
    static constexpr uint32_t kLogoutWaitMs = 5000;
    static constexpr uint32_t kLogoutPauseMs = 250;
    static constexpr int64_t kAuditSeconds = 2700;
    static constexpr int32_t kAuditCommand = 11131;
    static constexpr int32_t kWebRestartCommand = 13000;
    static constexpr int32_t kEventLost = 15003;
    static constexpr int32_t kEventDetected = 15004;
    static constexpr int32_t kEventWebPort = 13003;
    static constexpr int32_t kOldWebPort = 7755;
    static constexpr int32_t kNewWebPort = 7756;
    static constexpr int32_t kInhouseInquiryMessage = 12;

    explicit THalvikCommunication(THalvikHost& host);
    ~THalvikCommunication() override;
    THalvikCommunication(const THalvikCommunication&) = delete;
    THalvikCommunication& operator=(const THalvikCommunication&) = delete;

    void ReadConfig();
    // (Re)starts the link; true when the own server listens.
    bool Start();
    // Logs out, drops the clients and the own server. Always true.
    bool Stop();
    void CreateClients();

    // Where a request with that SOAP action goes.
    void GetServerAddress(int32_t client, const std::string& action, TServerAddress& address) const;
    bool IsLoggedIn(int32_t client) const;
    bool IsClientLoggedIn(int32_t client) const;
    void SetLoggedIn(int32_t client, bool loggedIn);
    std::shared_ptr<THalvikClient> GetClient(int32_t client) const;
    std::shared_ptr<THalvikClient> FindClient(int32_t client) const;
    bool HasClient(int32_t client) const;
    bool HasClients() const;
    std::vector<int32_t> GetClients() const;
    void RemoveAutomate(int32_t number, int32_t automateClass);
    // The console's "kill socket N": closes the connection registered on that descriptor
    // number by the own server or a client connection; false, and nothing closed, for any
    // other number.
    bool CloseByNumber(int socket);
    bool IsInhouseCheckActive(int32_t client) const;
    void SetInhouseCheckActive(int32_t client, bool active);
    void QueueInhouseSync();
    void SetOwnIp(const xstring& ip);

    // Schedules the log-in task in that many seconds (a call of the PMS asks for it).
    void TriggerLogin(int64_t seconds) { ScheduleLogin(seconds); }
    // The log-in task "_gwy_login"; re-arms itself.
    void Login();
    // Logs out and drops every client (under the link lock, from Stop).
    void Logout();
    void SetServerIdState(bool detected, const TServerAddress& address);
    // A connect to the PMS at the address ended with that socket error (0: connected). The
    // first failure after a success, or a new error, logs one level-4 line; the next
    // success logs that the PMS is reachable again. The function server is not counted.
    void NoteReach(const TServerAddress& address, int error);
    // Why the link does not work (own server not listening, PMS not reachable); "" else.
    std::string GetFailure() const { return Failure.Get(); }
    // The dispatcher delayed an action because the link lock stayed busy.
    void SetDelayedActions() { DelayedActions = true; }
    // Another thread holds the link lock (a log-in run, a start or a stop): tries it once
    // and leaves it at once. For the dispatcher's bounded tries with client locking.
    bool IsBusy() const;

    bool IsActive() const { return Active; }
    int32_t GetServerPort() const { return ServerPort; }
    xstring GetOwnIp() const;
    xstring GetStationNumber() const;
    TServerAddress GetComServer() const;
    TServerAddress GetFunctionServer() const;
    THalvikHost& GetHost() const { return Host; }
    // Whether the own server is made (tests).
    bool HasServer() const { return Server != nullptr; }

private:
    // Step of Start: listen on the first free port of the range; false after logging.
    bool Listen(int32_t first, int32_t last);
    void ReadFunctionServer(TSQLConfig& config);
    // Runs every client's log-in; true when all went out.
    bool LoginClients();
    // The tries after too many busy runs; false after starting the emergency shutdown.
    bool TryHarder();
    void ScheduleLogin(int64_t seconds);
    void LogoutClients();
    void DropClient(const std::shared_ptr<THalvikClient>& client);
    // Takes the dropped clients that no sender holds any more, for the caller to free once it
    // let the link lock go. A client is never freed on a sender's thread: that thread may hold
    // the automate lock its answers wait for.
    std::vector<std::shared_ptr<THalvikClient>> TakeUnusedClients();
    void OnNewlyDetected(int32_t client);

    THalvikHost& Host;
    std::unique_ptr<THalvikSocketServer> Server;
    std::atomic<int32_t> ServerPort{-1};
    std::atomic<int32_t> BusyCount{0};
    std::atomic<bool> Active{false};
    std::atomic<bool> DelayedActions{false};
    std::atomic<bool> FirstDetection{true};
    TStateReason Failure;

    // The state lock: a leaf guarding what follows.
    mutable std::mutex StateLock;
    std::vector<std::shared_ptr<THalvikClient>> Clients;
    // Stopped clients that a sender may still hold.
    std::vector<std::shared_ptr<THalvikClient>> Dropped;
    std::map<int32_t, bool> InhouseCheck;
    std::map<int32_t, bool> LoggedIn;
    xstring StationNumber;
    xstring OwnIp;
    TServerAddress ComServer;
    TServerAddress FunctionServer;
    xtime AuditTime;
};
