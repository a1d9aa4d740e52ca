// TGUI: the route table of the JSON API and the WebSocket events, each with the right it
// needs, and the session check of a route's request before its body is read.

#include <algorithm>
#include <optional>

#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_lock_guard.h"
#include "project/gui/gui/gui_method_route.h"

namespace {

constexpr const char* UploadRoute = "/gwy/api/v1/upload/";
// Room for the multipart framing around the data of an upload.
constexpr uint64_t UploadFramingBytes = 64 * 1024;

} // namespace

// HEAD takes the route of GET (gui_route::ForMethod): no route names it.
void TGUI::RegisterRoutes()
{
    using R = TGUIRight;
    AddJsonRoute("/gwy/api/v1/gwy.json", HTTP_GET, &TGUI::cbSetupSession, R::Read);
    AddJsonRoute("/gwy/api/v1/interface/config/", HTTP_GET, &TGUI::cbGetConfig, R::Read);
    // Internal keys are checked per key by the write-back.
    AddJsonRoute("/gwy/api/v1/interface/config/", HTTP_POST, &TGUI::cbSetConfig, R::WriteConfig);
    AddJsonRoute("/gwy/api/v1/interface/config/devices/", HTTP_POST, &TGUI::cbSetDevice, R::Devices);
    AddJsonRoute("/gwy/api/v1/interface/account/", HTTP_POST, &TGUI::cbSetAccount, R::WebAccount);
    AddRawRoute("/gwy/api/v1/proxy/get/file/", HTTP_GET, &TGUI::cbGetFile, R::Read);
    AddJsonRoute("/gwy/api/v1/proxy/get/folder/", HTTP_GET, &TGUI::cbGetFolder, R::Read);
    AddJsonRoute("/gwy/api/v1/proxy/get/local/path/", HTTP_GET, &TGUI::cbGetLocalPath, R::Read);
    AddRawRoute("/gwy/api/v1/proxy/get/remote/path/", HTTP_GET, &TGUI::cbGetRemotePath, R::Read);
    AddRawRoute("/gwy/api/v1/proxy/search/", HTTP_GET, &TGUI::cbSearch, R::Read);
    AddJsonRoute("/gwy/api/v1/proxy/search/hits/", HTTP_GET, &TGUI::cbSearchHits, R::Read);
    AddRawRoute("/gwy/api/v1/export/", HTTP_GET, &TGUI::cbExport, R::Read);
    AddJsonRoute("/gwy/api/v1/db/", HTTP_GET, &TGUI::cbDbGet, R::Read, &TGUI::cbDbGetText);
    AddJsonRoute("/gwy/api/v1/db/", HTTP_DELETE, &TGUI::cbDbDelete, R::WriteData);
    AddJsonRoute("/gwy/api/v1/db/", HTTP_POST, &TGUI::cbDbPost, R::WriteData);
    AddRawRoute("/gwy/api/v1/upload/", HTTP_POST, &TGUI::cbUpload, R::Upload);
}

void TGUI::RegisterEvents()
{
    using R = TGUIRight;
    AddEventRoute(1, &TGUI::evJoin, R::Events);
    AddEventRoute(2, &TGUI::evState, R::Events);
    AddEventRoute(3, &TGUI::evStatus, R::Events);
    AddEventRoute(5, &TGUI::evConnectorVersion, R::Events);
    AddEventRoute(6, &TGUI::evConnectorHost, R::Events);
    AddEventRoute(7, &TGUI::evReconnectConnector, R::Events);
    AddEventRoute(8, &TGUI::evConnectorPorts, R::Events);
    AddEventRoute(12, &TGUI::evDeviceList, R::Events);
    AddEventRoute(15, &TGUI::evStateEvents, R::Events);
    AddEventRoute(17, &TGUI::evRelay, R::Events);
    for (const uint32_t event : {18u, 19u, 22u})
        AddEventRoute(event, &TGUI::evIgnore, R::Events);
    AddEventRoute(10, &TGUI::evDbGet, R::Events);
    AddEventRoute(13, &TGUI::evDbPost, R::WriteData);
    AddEventRoute(14, &TGUI::evCheckModule, R::Events);
    AddEventRoute(16, &TGUI::evConsole, R::Read);
}

bool TGUI::OnRequestHead(THttpIncoming& head, THttpOutgoingResponse& answer, const TWebConnection& /*connection*/,
                         uint64_t& bodyLimit)
{
    // Routes need a session: one without it, or without the route's right, is answered as the
    // route answers it, before the body comes. Other requests go on.
    if (!JsonRoutes || !RawRoutes)
        return false;
    const xstring key = RouteKey(head.Path);
    std::optional<TGUIRight> right;
    bool raw = false;
    if (const auto routes = JsonRoutes->find(key); routes != JsonRoutes->end()) {
        if (const TJsonRoute* const route = gui_route::ForMethod(routes->second, head.Method))
            right = route->Right;
    } else if (const auto rawRoutes = RawRoutes->find(key); rawRoutes != RawRoutes->end()) {
        if (const TRawRoute* const route = gui_route::ForMethod(rawRoutes->second, head.Method))
            right = route->Right;
        raw = true;
    }
    if (!right)
        return false;
    // The web server's own thread: one try. A busy GUI checks the session when it serves the
    // request; only an upload, whose bound needs the session, is asked to come again.
    if (!TryRequestLock(1, 0)) {
        if (key != UploadRoute)
            return false;
        answer = THttpOutgoingResponse(503, std::string(), "", 0);
        answer.SetHeader("Retry-After", "5");
        return true;
    }
    TLeaveGuard guard(*RequestLock);
    const uint64_t id = GetSessionId(head);
    const bool valid = CheckSession(id, 0);
    if (valid && CheckRight(id, *right, head.Path)) {
        // Its bound as read before: the database is never asked here.
        if (key == UploadRoute)
            bodyLimit = std::max(bodyLimit, UploadLimit() + UploadFramingBytes);
        return false;
    }
    if (raw) {
        answer = THttpOutgoingResponse(403, std::string(), "", 0);
        return true;
    }
    Json::Value result;
    SetAnswer(result,
              IsDataPath(head.Path) ? gui_answer::DataRefused
                                    : (valid ? gui_answer::InvalidResource : gui_answer::InvalidSession),
              false);
    answer = THttpOutgoingResponse(result, 200);
    return true;
}
