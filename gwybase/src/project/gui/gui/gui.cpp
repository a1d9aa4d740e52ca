// TGUI: life of the GUI object and the request dispatcher.
#include "project/gui/gui/gui.h"

#include <exception>

#include "generic/exception/myexception.h"
#include "generic/filesystem/filesystem.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/webserver.h"
#include "platform/timing.h"
#include "platform/time_scale.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_background.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_data_listing.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_lock_guard.h"
#include "project/gui/gui/gui_method_route.h"
#include "project/gui/gui/gui_random.h"
#include "project/gui/gui/gui_sweep_timer.h"

namespace {

// Each prefix is matched anywhere in the path, not only at its start. RouteKey turns every path
// that contains a prefix into the prefix itself, so one route entry serves the whole subtree.
constexpr const char* DataPrefix = "/gwy/api/v1/db/";
constexpr const char* FilePrefix = "/gwy/api/v1/proxy/get/file/";
constexpr const char* ExportPrefix = "/gwy/api/v1/export/";
constexpr const char* JsonType = "application/json; charset=\"utf-8\"";
constexpr const char* AlivePath = "/gwy/alive";
constexpr const char* LoginPath = "/gwy/login.json";

// A response with the given status, no body and no content type.
THttpOutgoingResponse EmptyAnswer(int32_t status) { return THttpOutgoingResponse(status, std::string(), "", 0); }

// Logs the path at level 2, with the exception's message when there is one, and its detail at
// level 7. A null failure is the catch-all case that has no message.
void ReportHandlerFailure(TGUI& gui, const xstring& path, const std::exception* failure)
{
    gui.Log("exception: GUI routing: " + path + (failure ? xstring(" > ") + failure->what() : xstring()), 2);
    if (failure)
        gui.Log("exception: " + ExceptionDetail(*failure), 7);
}

// Methods that change nothing; every other one must come from a page of this server.
bool IsReadingMethod(int32_t method) { return method == HTTP_GET || method == HTTP_HEAD; }

// An ended connection's report that waits longer than a request would for the lock shows.
void FollowLockWait(TWebServer* server)
{
    // The patience is the unscaled LockWaitMs: (10 − 1) × 50 = 450 ms with the defaults.
    if (server)
        server->SetDropPatience(TGUI::LockWaitMs);
}

} // namespace

// RemoteWaits treats a wait as gone when there is no web server or its socket no longer exists. A
// wait past its bound is answered 504 on its connection.
TGUI::TGUI(TGUIInstance* owner)
    : TGUIDataApi(owner), TGUIServer(owner), RequestLock(std::make_unique<platform::TCriticalSection>(0x80000400)),
      RemoteWaits([this](const TWebConnection& connection) { return !WebServer || !WebServer->ExistSocket(connection); },
                  [this](const TRemoteWait& wait) {
                      THttpOutgoingResponse late = EmptyAnswer(504);
                      AnswerRemoteWait(wait, late);
                  })
{
    // The data writers tell the other pages through this GUI's WebSocket peers.
    SetPeerNotifier(this);
}

TGUI::~TGUI()
{
    // The web server's threads call the hooks below: they end while the object is whole.
    Sweeper.Stop();
    StopBackgroundTask();
    WebServer.reset();
}

// Deletes any existing cache folder, then reads the settings, opens the web content and starts the
// sweeper. The result reports only whether the content opened; patience and sweeper are set up
// either way.
bool TGUI::Initialize()
{
    XFileSystem files;
    xstring cache = TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetCachePath() : xstring();
    if (!cache.empty() && files.DirectoryExists(cache))
        files.RemoveDirectory(cache);
    // JsonRoutes doubles as the marker that routes and events were registered, so a repeated
    // Initialize keeps the first registration. The device table is created before the routes are
    // registered.
    if (!JsonRoutes) {
        InitDeviceConfig();
        JsonRoutes = std::make_unique<std::map<xstring, std::map<int32_t, TJsonRoute>>>();
        RawRoutes = std::make_unique<std::map<xstring, std::map<int32_t, TRawRoute>>>();
        RegisterRoutes();
        RegisterEvents();
    }
    ReadUploadLimit();
    ReadRemoteTimeout();
    const bool opened = OpenWebContent();
    FollowLockWait(WebServer.get());
    StartSweeper();
    return opened;
}

void TGUI::StartSweeper()
{
    // The sweeper gets two jobs: removing invalid sessions, and sweeping remote waits that are
    // past their bound.
    Sweeper.Start([this] { RemoveInvalidSessions(); }, [this] { return RemoteWaits.Sweep(); });
}

bool TGUI::StartWebServer()
{
    // Rereads the upload limit and remote timeout so that a restarted server follows changed
    // settings. It then sets the patience and the sweeper as Initialize does.
    ReadUploadLimit();
    ReadRemoteTimeout();
    const bool started = TGUIServer::StartWebServer();
    FollowLockWait(WebServer.get());
    StartSweeper();
    return started;
}

void TGUI::WithRequestLock(const std::function<void()>& work)
{
    // Enter waits without bound. The guard leaves the lock even when work throws.
    RequestLock->Enter();
    TLeaveGuard guard(*RequestLock);
    work();
}

void TGUI::Shutdown()
{
    // Removes the scheduled snapshot task first, so no archive starts while the GUI shuts down.
    if (TGUIServer::ServerOwner)
        TGUIServer::ServerOwner->RemoveTask("_snapshot");
    // Before the lock: a sweep waits for it.
    Sweeper.Stop();
    // The pages lose their connections before their sessions end: a request taken after that
    // would be refused and send a page that is still open to the log-in.
    if (WebServer) {
        WebServer->StopWorker();
        // What the pages sent before is not served either.
        WebServer->StopRequests();
    }
    {
        // Taking the lock here waits for any request that is still inside the dispatch. Every
        // session's console is closed before the sessions are cleared.
        RequestLock->Enter();
        TLeaveGuard guard(*RequestLock);
        for (const uint64_t id : GetSessionIds())
            CloseSessionConsole(id);
        ClearSessions();
    }
    // The background task stops before the web server, and the login lines stop last.
    StopBackgroundTask();
    StopWebServer();
    LoginLines.Stop();
}

void TGUI::Log(const xstring& text, int level) { WriteMainLog("gui: " + text, level); }

bool TGUI::IsDataPath(const xstring& path) { return path.find(DataPrefix) != xstring::npos; }

// Checks the prefixes in order. "/gwy/api/v1/db/rooms" yields "/gwy/api/v1/db/", while
// "/gwy/gwy.json" is its own key.
xstring TGUI::RouteKey(const xstring& path)
{
    for (const char* prefix : {DataPrefix, FilePrefix, ExportPrefix})
        if (path.find(prefix) != xstring::npos)
            return prefix;
    return path;
}

// JsonRoutes must exist; Initialize makes it before RegisterRoutes runs.
void TGUI::AddJsonRoute(const xstring& path, int32_t method, TJsonHandler handler, TGUIRight right,
                        TTextHandler text)
{
    (*JsonRoutes)[path].emplace(method, TJsonRoute{handler, right, text});
}

void TGUI::AddRawRoute(const xstring& path, int32_t method, TRawHandler handler, TGUIRight right)
{
    (*RawRoutes)[path].emplace(method, TRawRoute{handler, right});
}

void TGUI::AddEventRoute(uint32_t event, TEventHandler handler, TGUIRight right)
{
    EventRoutes.emplace(event, TEventRoute{handler, right});
}

// A failed try is followed by a pause from the second try on, including after the last try. So 10
// tries at 50 ms give 9 pauses, 450 ms unscaled, which matches LockWaitMs. With 0 tries the result
// is false without any attempt.
bool TGUI::TryRequestLock(uint32_t tries, uint32_t pauseMs)
{
    for (uint32_t attempt = 1; attempt <= tries; ++attempt) {
        if (RequestLock->TryEnter())
            return true;
        if (attempt >= 2)
            platform::Sleep(platform::ScaledMs(pauseMs));
    }
    return false;
}

bool TGUI::SendText(const THttpIncoming& request, std::unique_ptr<gui_data::TTextPieces> text,
                    const TWebConnection& connection)
{
    if (!WebServer)
        return false;
    const bool close = request.IsConnectionClose();
    THttpOutgoingResponse head(200, std::string(), JsonType, 0);
    // The length is the text's full size, known before any piece is written.
    head.SetHeader("Content-Length", std::to_string(text->Size()));
    head.SetHeader("Connection", close ? "close" : "keep-alive");
    AddAnswerHeaders(head);
    // The head goes out now; the text follows piece by piece as the browser takes it.
    return WebServer->WriteHttp(connection, &head) && WebServer->WriteStream(connection, std::move(text), close);
}

void TGUI::RedirectToLogin(THttpIncoming&, THttpOutgoingResponse& answer)
{
    answer = EmptyAnswer(307);
    // Every redirect carries a fresh nonce; the login page below is served only for a long enough
    // one that IsUsedNonce does not report.
    answer.SetHeader("Location", "/gwy/login.html?r=" + RandomNonce(NonceLength));
}

bool TGUI::DatabaseFree()
{
    // Without an owner, the watch is asked about a null database.
    return DatabaseWatch.IsFree(TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetMasterDatabase() : nullptr);
}

// Only GET or HEAD without an upgrade header qualifies. The alive path qualifies only for GET. The
// start page, login page and login JSON always go to a worker. Any other path qualifies unless it
// is a route key: HEAD /gwy/alive gives false, GET /gwy/app.js gives true. "/gwy/index.html" is
// compared untrimmed.
bool TGUI::ServesAtOnce(const THttpIncoming& request) const
{
    // An upgrade waits for the GUI's lock: on a request worker.
    if (!IsReadingMethod(request.Method) || !request.GetHeader("upgrade:").empty())
        return false;
    xstring trimmed = request.Path;
    trimmed.TrimRight('/');
    if (trimmed == AlivePath)
        return request.Method == HTTP_GET;
    if (trimmed.empty() || trimmed == "/gwy" || request.Path == "/gwy/index.html" || trimmed == "/gwy/login.html" ||
        trimmed == LoginPath)
        return false;
    const xstring key = RouteKey(request.Path);
    return !(JsonRoutes && JsonRoutes->count(key)) && !(RawRoutes && RawRoutes->count(key));
}

// Checks run in this order: at-once paths, a busy database, the lock, the origin, JSON routes, raw
// routes, then the page paths. Returning false hands the path to the web server's own file
// serving.
bool TGUI::OnHttpRequest(THttpIncoming& request, xstring& path, const xstring& query, THttpOutgoingResponse& answer,
                         const TWebConnection& connection)
{
    // The alive check and the stored files take no lock.
    if (ServesAtOnce(request)) {
        xstring trimmed = path;
        trimmed.TrimRight('/');
        // Any other at-once path returns false so the web server serves the stored file itself.
        if (trimmed != AlivePath)
            return false;
        answer = THttpOutgoingResponse(200, std::string(), "text/plain", 0);
        answer.AddHeader("Access-Control-Allow-Origin", "*");
        return true;
    }
    const xstring key = RouteKey(path);
    const bool route = (JsonRoutes && JsonRoutes->count(key)) || (RawRoutes && RawRoutes->count(key));
    // Only route keys answer 503 here without taking the lock. Page paths skip this check.
    if (route && !DatabaseFree()) {
        Json::Value busy;
        gui_data::AnswerBusy(busy);
        answer = THttpOutgoingResponse(busy, 503);
        answer.SetHeader("Retry-After", gui_data::DatabaseRetryAfter);
        return true;
    }
    xstring trimmed = path;
    trimmed.TrimRight('/');
    const bool login = trimmed == LoginPath && IsReadingMethod(request.Method);
    // A log-in's proof reads its start page's hint before the lock, with the routes' bounded
    // wait for the database: a statement that holds the database delays neither the log-in
    // nor, through the lock, another request.
    const xstring startHash = login && IsLoginProof(request) ? GetStartHash(DatabaseWatch.WaitMs()) : xstring();
    // With the defaults, a request waits about 450 ms unscaled for the lock, then gets 503 with
    // Retry-After 5.
    if (!TryRequestLock(LockTries, LockPauseMs)) {
        answer = EmptyAnswer(503);
        answer.SetHeader("Retry-After", "5");
        return true;
    }
    TLeaveGuard guard(*RequestLock);
    const int32_t method = request.Method;
    // Every method other than GET or HEAD must carry this server's own origin, or none.
    if (!IsReadingMethod(method) && !IsOwnOrigin(request.GetHeader("origin:"))) {
        Log("request refused, foreign origin", 4);
        answer = EmptyAnswer(403);
        return true;
    }

    if (JsonRoutes) {
        const auto routes = JsonRoutes->find(key);
        if (routes != JsonRoutes->end()) {
            // A known path with no handler for this method gets 405.
            const TJsonRoute* const route = gui_route::ForMethod(routes->second, method);
            if (!route) {
                answer = EmptyAnswer(405);
                return true;
            }
            Json::Value result;
            // The text buffer exists only for routes that have a text handler.
            auto text = route->Text ? std::make_unique<gui_data::TTextPieces>() : nullptr;
            const uint64_t id = GetSessionId(request);
            if (!IsValidSession(id, 0)) {
                // Data paths get the data API's refusal for both failures. Other paths tell an
                // invalid session apart from a missing right.
                SetAnswer(result, IsDataPath(path) ? gui_answer::DataRefused : gui_answer::InvalidSession, false);
            } else if (!CheckRight(id, route->Right, path)) {
                SetAnswer(result, IsDataPath(path) ? gui_answer::DataRefused : gui_answer::InvalidResource, false);
            } else {
                try {
                    if (route->Text)
                        (this->*route->Text)(request, result, *text, id);
                    else
                        (this->*route->Handler)(request, result, id);
                } catch (const TGUIBadRequest& refusal) {
                    // A bad request ends at once with 400 and its reason. The other catches log
                    // the failure and go on with whatever result the handler had written.
                    Log(xstring("request refused: ") + refusal.what(), 4);
                    Json::Value note(Json::objectValue);
                    note["success"] = false;
                    note["note"] = refusal.what();
                    answer = THttpOutgoingResponse(note, 400);
                    return true;
                } catch (const std::exception& failure) {
                    ReportHandlerFailure(*this, path, &failure);
                } catch (...) {
                    ReportHandlerFailure(*this, path, nullptr);
                }
            }
            // Text is sent only when the handler left the JSON answer null and wrote some text. If
            // the head or stream cannot be written, the answer becomes 503.
            if (result.isNull() && text && text->Size() != 0) {
                if (!SendText(request, std::move(text), connection))
                    answer = EmptyAnswer(503);
                return true;
            }
            // The data API's "database busy": the client may ask again.
            if (gui_data::IsBusyAnswer(result)) {
                answer = THttpOutgoingResponse(result, 503);
                answer.SetHeader("Retry-After", gui_data::DatabaseRetryAfter);
                return true;
            }
            // A handler that failed before it wrote anything answers the JSON null.
            answer = result.isNull() ? THttpOutgoingResponse(200, "null", JsonType, 0)
                                     : THttpOutgoingResponse(result, 200);
            // A null result is sent as the literal body "null" with status 200.
            return true;
        }
    }
    if (RawRoutes) {
        const auto routes = RawRoutes->find(key);
        if (routes != RawRoutes->end()) {
            const TRawRoute* const route = gui_route::ForMethod(routes->second, method);
            if (!route) {
                answer = EmptyAnswer(405);
                return true;
            }
            const uint64_t id = GetSessionId(request);
            // Raw routes do not tell an invalid session from a missing right: both get 403.
            if (!IsValidSession(id, 0) || !CheckRight(id, route->Right, path)) {
                answer = EmptyAnswer(403);
                return true;
            }
            // After an exception, the answer is whatever the handler had set on it so far.
            try {
                (this->*route->Handler)(request, answer, connection);
            } catch (const std::exception& failure) {
                ReportHandlerFailure(*this, path, &failure);
            } catch (...) {
                ReportHandlerFailure(*this, path, nullptr);
            }
            return true;
        }
    }
    // HEAD passes every check of GET: it is answered as GET, without the body.
    if (!IsReadingMethod(method))
        return false;

    // The start page is rewritten to index.html and left to the web server only on a session's
    // first page load. Otherwise the browser is sent to the log-in.
    if (trimmed.empty() || trimmed == "/gwy" || path == "/gwy/index.html") {
        const uint64_t id = GetSessionId(request);
        if (id != 0 && FirstPageLoad(id)) {
            RemoveInvalidSessions();
            path = "/gwy/index.html";
            return false;
        }
        RedirectToLogin(request, answer);
        return true;
    }
    if (trimmed == "/gwy/login.html") {
        RemoveInvalidSessions();
        // The nonce comes from the "r" parameter. A short one, or one IsUsedNonce reports, gets a
        // redirect with a fresh nonce.
        const xstring nonce = query.GetParameter("r", "=", "&");
        if (nonce.size() >= NonceLength && !IsUsedNonce(nonce))
            return false;
        RedirectToLogin(request, answer);
        return true;
    }
    if (login) {
        const xstring address = WebServer ? WebServer->GetPeerAddress(connection) : xstring();
        // The peer address is empty without a web server. The start hash read before the lock is
        // passed on; it is empty unless the request was a log-in proof.
        return cbLogin(request, answer, address, startHash);
    }
    // Any other GET or HEAD path falls to the web server's own handling.
    return false;
}
