#pragma once
// TGUI: the web GUI object. The instance makes one, initialises it (route tables, content
// file, web server), starts and stops its web server and asks it for its URL. Every HTTP
// request and WebSocket message runs under RequestLock; routes and WebSocket events name
// the right they need, which the one rights check (TGUIHandler::CheckRight) decides.
//
// The web server's own thread serves only the alive check and the stored files (ServesAtOnce);
// every other request and message runs on its request workers. One that needs the database
// first checks that it is free (DatabaseWatch) without holding a lock, and answers "Interface
// busy." when it is not, so RequestLock is not held while a console statement runs. A
// log-in needs no database: its proof reads the start page's hint (the station id) before it
// takes RequestLock, with the same bounded wait, and leaves it out when the database is held.
//
// Lock order: RequestLock first, then the configuration store's lock or the instance's.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include <json/value.h>

#include "project/gui/gui/gui_config_form.h"
#include "platform/critical_section.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_remote_waits.h"
#include "project/gui/gui/gui_server.h"
#include "project/gui/gui/gui_sweep_timer.h"

class TBackgroundTask;
class THttpIncoming;
class THttpOutgoingResponse;

class TGUI : public TGUIDataApi, public TGUIServer, public TGUIPeerNotifier {
public:
    // Request dispatch: tries of the lock and the pause after each failed one from the second.
    static constexpr uint32_t LockTries = 10;
    static constexpr uint32_t LockPauseMs = 50;
    // The longest the request dispatch waits for the lock (unscaled): the pauses between its tries.
    static constexpr uint32_t LockWaitMs = (LockTries - 1) * LockPauseMs;

    using TJsonHandler = void (TGUI::*)(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    using TRawHandler = void (TGUI::*)(THttpIncoming& request, THttpOutgoingResponse& answer,
                                       const TWebConnection& connection);
    using TEventHandler = void (TGUI::*)(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    // A JSON handler that may write a large answer as text instead (the answer then stays null).
    using TTextHandler = void (TGUI::*)(THttpIncoming& request, Json::Value& answer, gui_data::TTextPieces& text,
                                        uint64_t sessionId);
    struct TJsonRoute {
        TJsonHandler Handler;
        TGUIRight Right;
        TTextHandler Text = nullptr; // used instead of Handler when set
    };
    struct TRawRoute {
        TRawHandler Handler;
        TGUIRight Right;
    };
    struct TEventRoute {
        TEventHandler Handler;
        TGUIRight Right;
    };

    // The instance must not be null; it outlives the GUI.
    explicit TGUI(TGUIInstance* owner);
    ~TGUI() override;

    bool Initialize();
    bool StartWebServer();
    void Shutdown();
    xstring GetUrl(bool refresh) { return TGUIServer::GetUrl(refresh); }

    // Hooks of the web server.
    bool OnHttpRequest(THttpIncoming& request, xstring& path, const xstring& query, THttpOutgoingResponse& answer,
                       const TWebConnection& connection) override;
    bool OnRequestHead(THttpIncoming& head, THttpOutgoingResponse& answer, const TWebConnection& connection,
                       uint64_t& bodyLimit) override;
    bool OnWSUpgrade(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection) override;
    void OnWSReceived(const TWebConnection& connection, const xstring& text) override;
    bool ServesAtOnce(const THttpIncoming& request) const override;
    bool ReceivesAtOnce() const override { return false; }
    void OnWSRefused(const TWebConnection& connection, const xstring& text) override;
    void OnPeerClosed(const TWebConnection& connection) override;
    bool OnPeerDropped(const TWebConnection& connection) override;
    void Log(const xstring& text, int level) override;
    using TGUIHandler::Log;

    static bool IsDataPath(const xstring& path);
    static xstring RouteKey(const xstring& path);

    // Route registration; the first handler of a path and method stays.
    void AddJsonRoute(const xstring& path, int32_t method, TJsonHandler handler, TGUIRight right,
                      TTextHandler text = nullptr);
    void AddRawRoute(const xstring& path, int32_t method, TRawHandler handler, TGUIRight right);
    // WebSocket events below the instance commands.
    void AddEventRoute(uint32_t event, TEventHandler handler, TGUIRight right);

    // Runs work holding RequestLock (waits for it): for threads other than the web server's.
    void WithRequestLock(const std::function<void()>& work);

    // Peer notifications: JSON events to the sessions' WebSocket peers, "s" set to each
    // recipient's session id. A session without a peer, or whose send fails, gets its
    // StatusFlag, so its page is told to reload when it joins again.
    //
    // Broadcast: every peer but the connection `except` (invalid: none). Caller holds
    // RequestLock.
    void Broadcast(Json::Value& event, const TWebConnection& except = TWebConnection{});
    // Event 11 after a write: to every peer but the writer's own, "peer" the writer's peer
    // id; members the caller set stay. Caller holds RequestLock (it runs in the request).
    void NotifyPeers(Json::Value& event, uint64_t writerSessionId) override;
    // Relay of an instance event {"event": code, "data": data} to every peer. Any thread;
    // takes RequestLock with TriggerTries tries. When it stays busy the event is dropped and
    // every session is marked as having missed it.
    void NotifyTrigger(int32_t code, int32_t data);
    // The event to one session's peer. Any thread; SessionTries tries of RequestLock. False
    // when the server is not active, the event is null, the id 0 or the lock stayed busy;
    // true otherwise, also when the session has no peer.
    bool NotifySession(Json::Value& event, uint64_t sessionId);
    // Appends the device list to "data" while the instance runs and has a dispatcher.
    void GetDeviceList(Json::Value& document);

    // The connector: requests for a session's page and the answers addressed to the GUI.
    // The request's "ref" is the session's number since start (TSession::Ordinal), which the
    // connector sends back; a session's secret id never leaves the server. That of a remote
    // path request is its number in RemoteWaits. Callers of the requests hold RequestLock.
    bool SendRemoteCommand(const Json::Value& command, const xstring& connectorId);
    // A remote path request waits this long (unscaled) for the connector's answer unless
    // "WebAccess"/"RemoteTimeout" (seconds, at most a day) says otherwise; then 504.
    static constexpr uint32_t DefaultRemoteTimeoutSeconds = 30;
    static constexpr uint32_t MaxRemoteTimeoutSeconds = 86400;
    // Reads the setting; read when the GUI or its web server starts.
    void ReadRemoteTimeout();
    bool RequestConnectorHost(uint64_t sessionId, const xstring& connectorId);
    bool RequestConnectorVersion(uint64_t sessionId, const xstring& connectorId);
    bool RequestConnectorPorts(uint64_t sessionId, const xstring& connectorId);
    // Any thread (the connector client's).
    void OnRemoteAnswer(const Json::Value& answer);

    // Account name of the session that owns the web console; "" when none. Any thread.
    xstring GetConsoleOwner(uint32_t consoleId);

    // Removes sessions that are no longer valid or whose page went away without a peer.
    // Any thread; SweepTries tries of RequestLock, nothing when it stays busy. The sweeper
    // thread runs it from the GUI's initialisation until its shutdown.
    virtual void RemoveInvalidSessions();

    // Tries of RequestLock and the pause after each failed one from the second.
    static constexpr uint32_t TriggerTries = 20;
    static constexpr uint32_t SessionTries = 50;
    static constexpr uint32_t SweepTries = 50;
    static constexpr uint32_t ConsoleOwnerTries = 10;
    static constexpr uint32_t ConsoleOwnerPauseMs = 100;
    // A session without peer whose last use lies more whole seconds back is swept.
    static constexpr int64_t StaleSeconds = 60;
    // Largest relayed message (compact JSON bytes).
    static constexpr size_t RelayMaxBytes = 16 * 1024;
    static constexpr uint32_t FirstWebConsoleId = 66001;

    // Interface description of GET gwy.json.
    void cbSetupSession(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void GetInterfaceInfo(Json::Value& answer);
    void GetAccountInfo(Json::Value& answer, const TSession& session);
    void GetStateInfo(Json::Value& answer);
    // "peers": one entry for every other session, ascending id; absent without others.
    void AppendPeers(Json::Value& target, uint64_t sessionId) const;
    void GetConfigInfo(Json::Value& answer);
    void GetWarningInfo(Json::Value& answer);

    // Settings form (GET and POST interface/config/), devices and the web account.
    void cbGetConfig(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbSetConfig(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbSetDevice(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbSetAccount(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    // One form item from a definition; registers its key's change-group mask.
    void CompileMeta(Json::Value& item, const TConfigItem& definition, const TConfigDefault& value);
    void BuildTabGeneral(Json::Value& tab, const TSession& session);
    void BuildTabAdvance(Json::Value& tab, const TSession& session);
    void BuildTabPos(Json::Value& tab, const TSession& session);
    void BuildTabPosTexts(Json::Value& tab, const TSession& session);
    void BuildTabService(Json::Value& tab, const TSession& session);
    void BuildTabInternal1(Json::Value& tab, const TSession& session);
    void BuildTabInternal2(Json::Value& tab, const TSession& session);
    static Json::Value MakeRow(uint16_t count);
    static void AddLabel(Json::Value& row, const xstring& text, const xstring& cssClass, uint16_t column);
    static void AddSpacer(Json::Value& row, const xstring& cssClass, uint16_t column);
    static Json::Value MakeAttr(const xstring& name, const xstring& value);
    // Checks every field, then stores all of them in one transaction; false with the refusal
    // when nothing was stored. ORs the fields' change groups into mask.
    bool UpdateGWySettings(const Json::Value& fields, uint32_t& mask, uint64_t sessionId, TSettingsRefusal& refusal);
    // Instance commands (and connector-change bits) for the change groups of a write.
    void ApplySettingChanges(uint32_t mask);
    // Creates "Interface.Config.Devices" with its first device when the table is missing.
    void InitDeviceConfig();
    // Folds the name and replaces the password digest by the stored hash; true when stored.
    bool SetWebAccount(xstring& user, xstring& digest);
    // Event 11 of a settings or device write: sets "event" and "peer" (the writer's peer id)
    // and sends the message to every other session's WebSocket page.
    virtual void NotifySettingsPeers(Json::Value& message, uint64_t sessionId);
    // File services. Paths are confined to the data folder's working folders.
    static constexpr uint64_t DefaultUploadLimit = uint64_t(256) << 20;
    void cbGetFile(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);
    // Sends the file, or the byte range the "Range" value asks of it, on the connection,
    // streamed; a range that selects no byte is answered 416. False when nothing could be
    // sent (no web server, file not opened or empty).
    bool SendFile(const std::string& path, const std::string& range, const TWebConnection& connection,
                  bool download, time_t modified, bool close);
    void cbGetFolder(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbGetLocalPath(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbGetRemotePath(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);
    void cbUpload(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);
    bool ConfineFile(const std::string& requested, std::string& resolved);
    // "WebAccess"/"UploadLimit" in bytes as last read, DefaultUploadLimit when unset: the web
    // server's own thread reads only this. Any thread.
    uint64_t UploadLimit() const { return UploadBound; }
    // Reads the setting into UploadLimit, waiting for the database as long as a data request
    // does. False when the database stayed held; a read that failed keeps the bound.
    bool ReadUploadLimit();
    // 503 "Interface busy." with Retry-After: an upload that found the database held.
    static void AnswerUploadBusy(THttpOutgoingResponse& answer);

    // Log search. The search runs on the background task, which SearchLogFiles serves.
    static constexpr uint32_t SearchBudgetMs = 180000;
    // Least pause between two progress events of a search to its page.
    static constexpr uint32_t ProgressMs = 500;
    // {"event", "file", "searched", "entries", "totalSize"} after searched files.
    static constexpr int32_t SearchProgressEvent = 2010;
    void cbSearch(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);
    void cbSearchHits(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    Json::Value SearchLogFiles(const std::string& query, uint64_t sessionId, const std::function<bool()>& stopping);
    // Stops and frees the background task (waits until its thread ended).
    void StopBackgroundTask();

    // Diagnostic archive: the body of the scheduled task "_snapshot".
    void cbArchive(uint64_t sessionId);
    // Event 16 without console: the numbered GUI commands.
    void OnCommand(Json::Value& message, uint64_t sessionId);
    static constexpr int64_t SnapshotLookAheadSeconds = 15;

protected:
    // Builds "analyse.zip" unless a fresh one exists; false when the shutdown stopped it.
    bool BuildArchive(TGUIInstance& owner);
    // Command 2002: the product-group or payment mapping, or the call-charge preview.
    void LookUpCommand(Json::Value& message);
    void RegisterRoutes();
    void RegisterEvents();
    // Starts the sweeper thread unless it runs; it sweeps only while the web server is up.
    void StartSweeper();
    // The final answer of a waiting remote path request, to its connection while that is open
    // and plain HTTP; the close it asked for goes with it.
    void AnswerRemoteWait(const TRemoteWait& wait, THttpOutgoingResponse& answer);
    // Takes RequestLock with the bounded tries; false when it stayed busy.
    bool TryRequestLock(uint32_t tries, uint32_t pauseMs);
    // True when the instance's database can be had now (see DatabaseWatch); caller holds no lock.
    bool DatabaseFree();
    // The page message as the answer "Interface busy.", to its connection.
    void AnswerMessageBusy(Json::Value& message, const TWebConnection& connection);
    void RedirectToLogin(THttpIncoming& request, THttpOutgoingResponse& answer);
    // A JSON answer written as text: the head now, the text as the connection takes it.
    bool SendText(const THttpIncoming& request, std::unique_ptr<gui_data::TTextPieces> text,
                  const TWebConnection& connection);
    // WebSocket instance commands (codes above 11000).
    void OnInstanceCommand(Json::Value& message, uint64_t sessionId, uint32_t code, const TWebConnection& connection);
    bool SendTo(const TWebConnection& connection, const Json::Value& message);

    // WebSocket events.
    void evJoin(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evState(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evStatus(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evConnectorVersion(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evConnectorHost(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evReconnectConnector(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evConnectorPorts(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evDeviceList(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evStateEvents(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evConsole(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evRelay(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evIgnore(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    // Data API over the channel: table read, table write and module check.
    void evDbGet(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evDbPost(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void evCheckModule(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    // Event 91, also for a session that is no longer valid.
    void LogOut(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    // Instance commands 11126 and 11301: the session's uploaded files.
    void ImportUploads(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    void UpdateFromUploads(uint64_t sessionId);
    // The state events of the instance follow the sessions that want them.
    bool AnyStateEvents() const;
    void SwitchStateEvents(bool on);
    // The origin of an upgrade: absent, or this server's own host name or address.
    bool IsOwnOrigin(const xstring& origin) const;
    // An event dropped while RequestLock was busy is marked on every session when the lock
    // is next taken.
    void ApplyMissedEvents();
    // Clears the connection from the sessions and announces the owner with event 92. False
    // when RequestLock stayed busy: nothing was changed, the caller hands it on for later.
    bool PeerGone(const TWebConnection& connection);

    // Web consoles of the sessions, each made for one page connection.
    int64_t GetWebConsole(const TSession& session, const TWebConnection& connection);
    // Interrupts the statement of the console made for a page connection that has gone. Any
    // thread; takes no lock of the GUI.
    void InterruptPageConsole(const TWebConnection& connection);
    uint32_t NextConsoleId() const;
    void CloseSessionConsole(uint64_t sessionId);

    // A holder may wait for the database (the stores' reads of a route do not bound their
    // wait; a log-in reads before it takes the lock) while a page's console statement holds it; that statement must not need this
    // lock to end, or neither ends: a page that goes while the lock stays busy has its
    // statement interrupted without it.
    std::unique_ptr<platform::TCriticalSection> RequestLock;
    std::unique_ptr<std::map<xstring, std::map<int32_t, TJsonRoute>>> JsonRoutes;
    std::unique_ptr<std::map<xstring, std::map<int32_t, TRawRoute>>> RawRoutes;
    std::map<uint32_t, TEventRoute> EventRoutes;
    // Session id to web console id; made on first use.
    std::unique_ptr<std::map<uint64_t, uint32_t>> WebConsoles;
    std::atomic<bool> EventsMissed{false};
    // Configuration key -> change-group mask of every item a form placed; made by the first
    // form request.
    std::unique_ptr<std::map<xstring, uint32_t>> ConfigMasks;
    std::unique_ptr<TBackgroundTask> BackgroundTask;
    gui_data::TDatabaseWatch DatabaseWatch;
    // Read when the GUI or its web server starts and by every upload's request.
    std::atomic<uint64_t> UploadBound{DefaultUploadLimit};
    TSweeper Sweeper;
    // Remote path requests waiting for the connector's answer; 504 past their bound.
    TRemoteWaits RemoteWaits;
    std::atomic<uint32_t> RemoteTimeoutSeconds{DefaultRemoteTimeoutSeconds};
};
