#pragma once
// TGUI: the web GUI object. The instance makes one, initialises it (route tables, content
// file, web server), starts and stops its web server and asks it for its URL. Every HTTP
// request and WebSocket message runs under RequestLock; routes and WebSocket events name
// the right they need, which the one rights check (TGUIHandler::CheckRight) decides.
//
// Lock order: RequestLock first, then the configuration store's lock or the instance's.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <json/value.h>

#include "platform/critical_section.h"
#include "project/gui/gui/gui_data_api.h"
#include "project/gui/gui/gui_server.h"

class THttpIncoming;
class THttpOutgoingResponse;

class TGUI : public TGUIDataApi, public TGUIServer {
public:
    // Request dispatch: tries of the lock and the pause after each failed one from the second.
    static constexpr uint32_t LockTries = 10;
    static constexpr uint32_t LockPauseMs = 50;

    using TJsonHandler = void (TGUI::*)(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    using TRawHandler = void (TGUI::*)(THttpIncoming& request, THttpOutgoingResponse& answer,
                                       const TWebConnection& connection);
    using TEventHandler = void (TGUI::*)(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    struct TJsonRoute {
        TJsonHandler Handler;
        TGUIRight Right;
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
                       int socket) override;
    bool OnWSUpgrade(THttpIncoming& request, THttpOutgoingResponse& answer, int socket) override;
    void OnWSReceived(int socket, const xstring& text) override;
    void OnPeerDropped(const TWebConnection& connection) override;
    void Log(const xstring& text, int level) override;
    using TGUIHandler::Log;

    static bool IsDataPath(const xstring& path);
    static xstring RouteKey(const xstring& path);

    // Route registration; the first handler of a path and method stays.
    void AddJsonRoute(const xstring& path, int32_t method, TJsonHandler handler, TGUIRight right);
    void AddRawRoute(const xstring& path, int32_t method, TRawHandler handler, TGUIRight right);
    // WebSocket events below the instance commands.
    void AddEventRoute(uint32_t event, TEventHandler handler, TGUIRight right);

    // Runs work holding RequestLock (waits for it): for threads other than the web server's.
    void WithRequestLock(const std::function<void()>& work);

    // Sweeps sessions that are no longer valid; the sweeper fills it in.
    virtual void RemoveInvalidSessions() {}

    // Interface description of GET gwy.json.
    void cbSetupSession(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void GetInterfaceInfo(Json::Value& answer);
    void GetAccountInfo(Json::Value& answer, const TSession& session);
    void GetStateInfo(Json::Value& answer);
    void GetConfigInfo(Json::Value& answer);
    void GetWarningInfo(Json::Value& answer);

protected:
    void RegisterRoutes();
    void RegisterEvents();
    // Takes RequestLock with the bounded tries; false when it stayed busy.
    bool TryRequestLock(uint32_t tries, uint32_t pauseMs);
    void RedirectToLogin(THttpIncoming& request, THttpOutgoingResponse& answer);
    // Route handlers whose behaviour a later part brings.
    void cbNotAvailable(THttpIncoming& request, Json::Value& answer, uint64_t sessionId);
    void cbRawNotAvailable(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);
    // WebSocket instance commands (codes above 11000).
    void OnInstanceCommand(Json::Value& message, uint64_t sessionId, uint32_t code, const TWebConnection& connection);
    void evNotAvailable(Json::Value& message, uint64_t sessionId, const TWebConnection& connection);
    bool SendTo(const TWebConnection& connection, const Json::Value& message);

    std::unique_ptr<platform::TCriticalSection> RequestLock;
    std::unique_ptr<std::map<xstring, std::map<int32_t, TJsonRoute>>> JsonRoutes;
    std::unique_ptr<std::map<xstring, std::map<int32_t, TRawRoute>>> RawRoutes;
    std::map<uint32_t, TEventRoute> EventRoutes;
};
