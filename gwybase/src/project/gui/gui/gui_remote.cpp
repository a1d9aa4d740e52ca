// TGUI: requests of the pages to the connector (host, ports, version) and the routing of the
// connector's answers back to the page or to the waiting HTTP connection.
#include <json/value.h>

#include <algorithm>
#include <string>

#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/leading_number.h"
#include "generic/sqlweb/webserver.h"
#include "platform/time_scale.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_connector.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_lock_guard.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"

namespace {

// Request ids of the connector protocol; the answer echoes the id in "id", and OnRemoteAnswer
// dispatches on it.
constexpr int32_t PortsRequest = 502;
constexpr int32_t HostRequest = 503;
constexpr int32_t VersionRequest = 504;
constexpr int32_t RemoteFileRequest = 505;
// Reported as the version when a version request is answered with success false and no data.
constexpr const char* OldConnectorVersion = "< 1.512.23.11.58";

// "ref" is the session's number since start: the session id is a secret and stays here.
Json::Value ConnectorRequest(uint32_t ordinal, int32_t id)
{
    Json::Value request(Json::objectValue);
    // OnRemoteAnswer ignores every answer whose "cb" is not "web".
    request["cb"] = "web";
    request["ref"] = std::to_string(ordinal);
    request["id"] = id;
    return request;
}

// A jid that is absent or not a string gives empty text; SendRemoteCommand uses the first link
// whenever the id yields no valid link.
xstring JobId(const Json::Value& message)
{
    const Json::Value& jid = message["jid"];
    return jid.isString() ? xstring(jid.asString()) : xstring();
}

// The ref comes back as text (as ConnectorRequest sends it) or as a number (as cbGetRemotePath
// sends it); anything else gives 0, which OnRemoteAnswer ignores.
int64_t AnswerRef(const Json::Value& ref)
{
    if (ref.isString())
        return ParseLeadingNumber(ref.asString());
    if (ref.isIntegral())
        return ref.asLargestInt();
    return 0;
}

THttpOutgoingResponse EmptyRemoteAnswer(int32_t status, const char* type = "")
{
    return THttpOutgoingResponse(status, std::string(), type, 0);
}

// The answer of request 505 for the waiting HTTP connection.
THttpOutgoingResponse RemoteFileAnswer(const Json::Value& answer)
{
    // Without a boolean success the waiting connection gets a bare 501.
    const Json::Value& success = answer["success"];
    if (!success.isBool())
        return EmptyRemoteAnswer(501);
    Json::Value body(Json::objectValue);
    if (success.asBool()) {
        if (answer["data"].isArray())
            body["data"] = answer["data"];
        body["success"] = true;
    } else {
        // A failure is still status 200, carrying event 104 and a note with the version inserted;
        // the space after the version is added only when there is one.
        const std::string version = answer["version"].isString() ? answer["version"].asString() : std::string();
        body["event"] = 104;
        body["note"] = "Installed rBox Version " + version + (version.empty() ? "" : " ") +
                       "does not support this function.";
        body["success"] = false;
    }
    return THttpOutgoingResponse(body, 200);
}

} // namespace

bool TGUI::SendRemoteCommand(const Json::Value& command, const xstring& connectorId)
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    // Without a server owner nothing can be sent.
    if (!owner)
        return false;
    TGUIConnector* connector = owner->GetConnector();
    // A missing connector gets one UpdateCommunicator attempt before the command is given up.
    if (!connector) {
        owner->UpdateCommunicator();
        connector = owner->GetConnector();
    }
    // Only a connector of the client socket type carries commands.
    if (!connector || connector->GetSocketType() != TGUIConnector::ClientSocketType)
        return false;
    // A connector id from 1 to UINT32_MAX picks that link; any other id, or a link that is not
    // valid, falls back to the first link.
    const int64_t cid = ParseLeadingNumber(connectorId);
    TConnectionHandle link;
    if (cid > 0 && cid <= int64_t(UINT32_MAX))
        link = connector->GetConnectorLink(uint32_t(cid));
    if (!link.IsValid())
        link = connector->GetFirstLink();
    // A nonzero result from SendCommand counts as sent.
    return link.IsValid() && connector->SendCommand(link, command) != 0;
}

void TGUI::ReadRemoteTimeout()
{
    TSQLConfig* config = TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetConfig() : nullptr;
    // Without a connected config the current RemoteTimeoutSeconds stays.
    if (!config || !config->IsConnected())
        return;
    int seconds = int(DefaultRemoteTimeoutSeconds);
    config->Get<int>("WebAccess", "RemoteTimeout", seconds, int(DefaultRemoteTimeoutSeconds));
    // Zero or negative gives the default, and values above the maximum are clamped: 30 stays 30,
    // while -5 gives DefaultRemoteTimeoutSeconds.
    RemoteTimeoutSeconds = seconds > 0 ? std::min(uint32_t(seconds), MaxRemoteTimeoutSeconds) : DefaultRemoteTimeoutSeconds;
}

void TGUI::cbGetRemotePath(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection)
{
    // The close asked with the request goes with the final answer.
    const bool close = request.IsConnectionClose();
    // The wait is registered before the command goes out, so an answer arriving at once already
    // finds its number in the table.
    const uint32_t ref = RemoteWaits.Add(connection, close, platform::ScaledMs(RemoteTimeoutSeconds * 1000));
    Sweeper.Wake();
    Json::Value command(Json::objectValue);
    command["cb"] = "web";
    command["ref"] = ref;
    command["id"] = RemoteFileRequest;
    command["node"] = std::string(request.Query.GetParameter("node", "=", "&"));
    if (!WebServer || !SendRemoteCommand(command, "")) {
        // Unless the wait gave up (and was answered) meanwhile. No link whose handshake is
        // complete yet, or one too busy: asked again in a second.
        if (RemoteWaits.Take(ref).Connection.IsValid()) {
            answer = EmptyRemoteAnswer(503, "text/html");
            answer.SetHeader("Retry-After", "1");
        }
        return;
    }
    // The connector's answer can have come already: the 100 goes only while none has, so it
    // never follows the final answer. The route's own answer stays empty.
    THttpOutgoingResponse interim = EmptyRemoteAnswer(100);
    interim.SetHeader("Connection", "keep-alive");
    // WhileWaiting holds the table's lock, so OnRemoteAnswer's Take cannot write the final answer
    // during the interim write; if the wait is already gone, no 100 is sent.
    RemoteWaits.WhileWaiting(ref, [&] { WebServer->WriteHttp(connection, &interim, close); });
}

void TGUI::AnswerRemoteWait(const TRemoteWait& wait, THttpOutgoingResponse& answer)
{
    // Nothing is written for the empty wait Take returns, without a web server, or on a connection
    // upgraded to WebSocket.
    if (!WebServer || !wait.Connection.IsValid() || WebServer->IsWebSocket(wait.Connection))
        return;
    // The Connection header follows the close the client asked for.
    answer.SetHeader("Connection", wait.Close ? "close" : "keep-alive");
    WebServer->WriteHttp(wait.Connection, &answer, wait.Close);
}

bool TGUI::RequestConnectorHost(uint64_t sessionId, const xstring& connectorId)
{
    // The ref is the session's Ordinal; OnRemoteAnswer finds the session again by matching
    // Ordinal.
    return SendRemoteCommand(ConnectorRequest(GetSession(sessionId).Ordinal, HostRequest), connectorId);
}

bool TGUI::RequestConnectorVersion(uint64_t sessionId, const xstring& connectorId)
{
    return SendRemoteCommand(ConnectorRequest(GetSession(sessionId).Ordinal, VersionRequest), connectorId);
}

bool TGUI::RequestConnectorPorts(uint64_t sessionId, const xstring& connectorId)
{
    return SendRemoteCommand(ConnectorRequest(GetSession(sessionId).Ordinal, PortsRequest), connectorId);
}

void TGUI::evConnectorVersion(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    TSQLGeneric* generic = TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetGeneric() : nullptr;
    xstring version;
    // A stored version other than "n/a" is answered at once; otherwise the connector is asked, and
    // its answer arrives later as event 5.
    if (generic && generic->GetConnectorVersion(1, version) && version != "n/a") {
        message["version"] = version;
        SendTo(connection, message);
        return;
    }
    RequestConnectorVersion(sessionId, JobId(message));
}

void TGUI::evConnectorHost(Json::Value& message, uint64_t sessionId, const TWebConnection&)
{
    RequestConnectorHost(sessionId, JobId(message));
}

void TGUI::evConnectorPorts(Json::Value& message, uint64_t sessionId, const TWebConnection&)
{
    RequestConnectorPorts(sessionId, JobId(message));
}

void TGUI::evReconnectConnector(Json::Value&, uint64_t, const TWebConnection&)
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    // A reconnect happens only when there is no connector or it is not connected.
    if (owner && (!owner->GetConnector() || !owner->IsConnectorConnected()))
        owner->UpdateCommunicator();
}

void TGUI::OnRemoteAnswer(const Json::Value& answer)
{
    if (!answer.isObject() || !answer["cb"].isString() || answer["cb"].asString() != "web")
        return;
    const int64_t ref = AnswerRef(answer["ref"]);
    if (ref == 0)
        return;
    const Json::Value& idValue = answer["id"];
    // An id that is not an integer becomes 0 and falls to the default case, which drops the
    // answer.
    const int64_t id = idValue.isIntegral() ? idValue.asLargestInt() : 0;
    Json::Value event(Json::objectValue);
    switch (id) {
    case HostRequest:
        event["event"] = 6;
        // When data is missing the event is still sent, just without the field.
        if (answer.isMember("data"))
            event["host"] = answer["data"];
        break;
    case PortsRequest:
        event["event"] = 8;
        if (answer.isMember("data"))
            event["ports"] = answer["data"];
        break;
    case VersionRequest:
        event["event"] = 5;
        if (answer.isMember("data"))
            event["version"] = answer["data"];
        else if (answer["success"].isBool() && !answer["success"].asBool())
            event["version"] = OldConnectorVersion;
        break;
    case RemoteFileRequest: {
        // Remote-file refs must fit the table's 32-bit numbers; others are dropped.
        if (ref < 0 || ref > int64_t(UINT32_MAX))
            return;
        // Only to the very connection that asked; a wait that gave up has gone already.
        THttpOutgoingResponse response = RemoteFileAnswer(answer);
        AnswerRemoteWait(RemoteWaits.Take(uint32_t(ref)), response);
        return;
    }
    default:
        return;
    }
    // If the request lock cannot be had, the answer is dropped without notice.
    if (!TryRequestLock(LockTries, LockPauseMs))
        return;
    TLeaveGuard leave(*RequestLock);
    if (ref < 0 || ref > int64_t(UINT32_MAX))
        return;
    // The first session with a matching Ordinal ends the search; it gets the event tagged with its
    // id under "s" only if its connection is valid.
    for (const auto& entry : Sessions) {
        const TSession& session = entry.second;
        if (session.Ordinal != uint32_t(ref))
            continue;
        if (session.Connection.IsValid()) {
            event["s"] = std::to_string(session.Id);
            SendTo(session.Connection, event);
        }
        return;
    }
}
