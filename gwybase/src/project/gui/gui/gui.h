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

#include "project/gui/gui/gui_config_form.h"
#include "platform/critical_section.h"
#include "project/gui/gui/gui_handler.h"
#include "project/gui/gui/gui_server.h"

class THttpIncoming;
class THttpOutgoingResponse;

class TGUI : public TGUIHandler, public TGUIServer {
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
    // Configuration key -> change-group mask of every item a form placed; made by the first
    // form request.
    std::unique_ptr<std::map<xstring, uint32_t>> ConfigMasks;
};
