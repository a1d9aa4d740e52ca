// TGUI: the WebSocket side of sessions: the upgrade, the session check of every message,
// the instance commands and the dispatch of the other events by their route.
#include <memory>

#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/leading_number.h"
#include "generic/sqlweb/webserver.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_lock_guard.h"

namespace {

constexpr uint32_t FirstCommand = 11000;
constexpr uint32_t LogOutEvent = 91;
constexpr int32_t SwitchedEvent = 4;
constexpr uint32_t ImportCommand = 11126;
constexpr uint32_t UpdateCommand = 11301;
constexpr uint32_t ConsoleEvent = 16;

// Events whose work reads or writes the database: join, state, status, the data events, the
// import of uploaded scripts, and the numbered commands (a console line runs on its session's
// thread).
bool NeedsDatabase(uint32_t code, const Json::Value& message)
{
    switch (code) {
    case 1: case 2: case 3: case 10: case 13: case 14: case ImportCommand:
        return true;
    case ConsoleEvent:
        return !(message["console"].isBool() && message["console"].asBool());
    default:
        return false;
    }
}

// "s" and "t": decimal texts, or numbers the JSON library holds as unsigned (32 bits taken).
uint64_t ReadMessageId(const Json::Value& value)
{
    if (value.isString())
        return uint64_t(ParseLeadingNumber(value.asString()));
    if (value.type() == Json::uintValue)
        return value.asLargestUInt() & 0xFFFFFFFFu;
    return 0;
}

// The event number: a boolean, or a number from 0 to 2^32-1 (a fraction is cut off); false
// for anything else, which is never acted on.
bool ReadEventNumber(const Json::Value& event, uint32_t& code)
{
    if (event.isBool()) {
        code = event.asBool() ? 1 : 0;
        return true;
    }
    if (event.isUInt()) {
        code = event.asUInt();
        return true;
    }
    if (!event.isDouble())
        return false;
    const double value = event.asDouble();
    if (!(value >= 0 && value <= double(UINT32_MAX)))
        return false;
    code = uint32_t(value);
    return true;
}

const char* SwitchName(uint32_t code)
{
    switch (code) {
    case 11101: return "activate";
    case 11102: return "deactivate";
    case 11103: return "shutdown";
    default: return nullptr;
    }
}

} // namespace

bool TGUI::SendTo(const TWebConnection& connection, const Json::Value& message)
{
    return WebServer && connection.IsValid() && WebServer->SendJson(connection, &message);
}

bool TGUI::OnWSUpgrade(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection)
{
    if (!connection.IsValid())
        return false;
    xstring path = request.Path;
    path.ToLower();
    path.TrimRight('/');
    if (path != "/gwy/ws")
        return false;
    // A page of another site must not act with the browser's session.
    if (!IsOwnOrigin(request.GetHeader("origin:"))) {
        Log("websocket refused, foreign origin", 4);
        return false;
    }
    // The upgrade runs on a request worker (ServesAtOnce): it waits for the GUI as a data
    // request does; a GUI held past that has not judged the session: the page may ask again.
    if (!TryRequestLock(LockTries, LockPauseMs)) {
        answer = THttpOutgoingResponse(503, std::string(), "", 0);
        answer.SetHeader("Retry-After", "5");
        return false;
    }
    TLeaveGuard leave(*RequestLock);
    const uint64_t id = GetSessionId(request);
    if (!IsValidSession(id, 0))
        return false;
    SetSessionConnection(id, connection);
    return true;
}

void TGUI::OnWSReceived(const TWebConnection& connection, const xstring& text)
{
    if (text.empty())
        return;
    Json::Value message;
    if (!ParseJson(text, message) || !message.isObject()) {
        // Messages carry session ids and tokens: the line gives only the size.
        Log("OnWSReceived json parser failed -> " + std::to_string(text.size()) + " bytes", 7);
        return;
    }
    uint64_t id = 0;
    uint64_t token = 0;
    if (message.isMember("s") && message.isMember("t")) {
        id = ReadMessageId(message["s"]);
        token = ReadMessageId(message["t"]);
    }
    message.removeMember("t");
    uint32_t code = 0;
    if (!ReadEventNumber(message["event"], code))
        return;
    if (NeedsDatabase(code, message) && !DatabaseFree()) {
        AnswerMessageBusy(message, connection);
        return;
    }

    if (!TryRequestLock(LockTries, LockPauseMs)) {
        Log("ups, can not lock gui (ws)", 4);
        return;
    }
    TLeaveGuard leave(*RequestLock);
    ApplyMissedEvents();
    if (id == 0 || token == 0 || !IsValidSession(id, token)) {
        Log("OnWSReceived no valid session -> event " + std::to_string(code), 7);
        // The page's console statement ends with its session.
        if (id != 0 && !CheckSession(id, 0))
            CloseSessionConsole(id);
        // A session that has lapsed is ended all the same; a valid one only with its token.
        if (code == LogOutEvent && !CheckSession(id, 0)) {
            LogOut(message, id, connection);
            return;
        }
        Json::Value refusal(Json::objectValue);
        refusal["s"] = std::to_string(id);
        refusal["event"] = 9;
        SendTo(connection, refusal);
        return;
    }
    if (code == LogOutEvent) {
        LogOut(message, id, connection);
        return;
    }
    if (code > FirstCommand) {
        OnInstanceCommand(message, id, code, connection);
        return;
    }
    const auto route = EventRoutes.find(code);
    if (route == EventRoutes.end()) {
        Log("unknown event: " + std::to_string(code), 7);
        return;
    }
    if (!CheckRight(id, route->second.Right, "event " + std::to_string(code))) {
        message["success"] = false;
        message["note"] = "unauthorized use";
        SendTo(connection, message);
        return;
    }
    (this->*route->second.Handler)(message, id, connection);
}

void TGUI::AnswerMessageBusy(Json::Value& message, const TWebConnection& connection)
{
    gui_data::AnswerBusy(message);
    SendTo(connection, message);
}

void TGUI::OnWSRefused(const TWebConnection& connection, const xstring& text)
{
    Json::Value message;
    if (!WebServer || !ParseJson(text, message) || !message.isObject())
        return;
    Json::Value answer(Json::objectValue);
    for (const char* member : {"event", "path"})
        if (message.isMember(member))
            answer[member] = message[member];
    AnswerMessageBusy(answer, connection);
}

void TGUI::OnInstanceCommand(Json::Value& message, uint64_t sessionId, uint32_t code,
                             const TWebConnection& connection)
{
    if (!CheckRight(sessionId, CommandRight(int32_t(code)), "command " + std::to_string(code))) {
        message["success"] = false;
        message["note"] = "unauthorized use";
        SendTo(connection, message);
        return;
    }
    if (code == ImportCommand) {
        ImportUploads(message, sessionId, connection);
        return;
    }
    if (code == UpdateCommand) {
        UpdateFromUploads(sessionId);
        return;
    }
    if (const char* name = SwitchName(code)) {
        xstring text = xstring("received event '") + name + " interface'";
        LogSession(text, sessionId);
        message["event"] = SwitchedEvent;
        Broadcast(message, connection);
    }
    if (TGUIServer::ServerOwner)
        TGUIServer::ServerOwner->TriggerFunction(int32_t(code), 0);
}
