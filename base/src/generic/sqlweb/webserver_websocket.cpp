// TWebServer: WebSocket sessions: the opening handshake, the frames an upgraded connection
// sends and those written to it.
#include <json/json.h>

#include <iostream>
#include <vector>

#include "generic/http/httpincoming.h"
#include "generic/sqlweb/leading_number.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver.h"
#include "generic/sqlweb/webserver_common.h"
#include "platform/timing.h"

using namespace webserver;

namespace {

std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string CloseMessage(uint16_t code, const std::string& reason = "")
{
    return WebSocket::BuildFrame(WebSocket::CloseFrame, WebSocket::ClosePayload(code, reason));
}

} // namespace

bool TWebServer::SendFrame(const TWebConnection& connection, const std::string& payload, uint8_t first)
{
    return SendToConnection(connection, WebSocket::BuildFrame(first, payload));
}

bool TWebServer::SendJson(const TWebConnection& connection, const Json::Value* value)
{
    return value && SendFrame(connection, CompactJson(*value), WebSocket::TextFrame);
}

bool TWebServer::SendToConnection(const TWebConnection& connection, const std::string& frame)
{
    // Held until the write is queued: the socket cannot change hands in between, and the
    // connection is listed as a WebSocket only with its 101 queued, so no frame goes first.
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) && IsUpgraded(connection) && Write(connection, frame);
}

bool TWebServer::Upgrade(const TWebConnection& connection, THttpIncoming& request, THttpOutgoingResponse& answer)
{
    bool found = false;
    const int64_t version = ParseLeadingNumber(request.GetHeader("sec-websocket-version:"), &found);
    if (!found || version < WebSocketVersion) {
        answer = EmptyAnswer(400);
        answer.SetHeader("Sec-WebSocket-Version", std::to_string(WebSocketVersion));
        WriteAnswer(connection, answer, request.IsConnectionClose());
        return true;
    }
    answer = EmptyAnswer(101);
    answer.SetHeader("Upgrade", "websocket");
    answer.SetHeader("Connection", "Upgrade");
    answer.SetHeader("Sec-WebSocket-Accept", WebSocket::AcceptValue(request.GetHeader("sec-websocket-key:")));
    if (Handler && Handler->OnWSUpgrade(request, answer, connection)) {
        if (ListUpgraded(connection, answer))
            SetPhase(connection, TConnectionPhase::Upgraded);
        else
            ReportPeerGone(connection); // the handler took a connection that went meanwhile
        return true;
    }
    // Refused with an answer of the handler's own (a busy one): that answer goes out.
    if (HasStartLine(answer) && !IsSwitching(answer)) {
        WriteAnswer(connection, answer, request.IsConnectionClose());
        return true;
    }
    // Refused: the request goes on as an ordinary one, answered 403 unless the store serves it.
    answer = EmptyAnswer(403);
    return false;
}

bool TWebServer::ListUpgraded(const TWebConnection& connection, const THttpOutgoingResponse& answer)
{
    const std::string text = GuardedText(answer);
    scope_lock lock(ConnectionsLock);
    if (!IsCurrent(connection) || !Write(connection, text))
        return false;
    std::lock_guard<std::mutex> records(RecordLock);
    const auto found = Records.find(connection);
    if (found == Records.end())
        return false;
    found->second.Kind = TWebRecord::TKind::WebSocket;
    return true;
}

bool TWebServer::HoldControlRate(const TWebConnection& connection, TFrameWatch& watch, uint64_t controlFrames)
{
    if (watch.AddControl(controlFrames, platform::GetTickCount64()))
        return true;
    if (!watch.HasEnded()) {
        watch.End();
        NoteRefusal("control frames", connection,
                    "web server: websocket control frames over " + std::to_string(TFrameWatch::MaxControlFrames) +
                        " in " + std::to_string(TFrameWatch::WindowMs) + " ms, connection closed");
        Write(connection, CloseMessage(WebSocket::ClosePolicyViolation), true);
    }
    return false;
}

void TWebServer::ReceiveFrames(const TWebConnection& connection, TWebRecord& record, const char* data,
                               uint32_t length)
{
    TFrameWatch& watch = record.Watch;
    if (watch.HasEnded())
        return; // closing: what it still sends goes nowhere
    WebSocket::TFrameReader& reader = record.Reader;
    const uint64_t controls = reader.ControlFrames();
    std::vector<WebSocket::TFrameEvent> events;
    reader.Feed(data, length, events);
    if (!HoldControlRate(connection, watch, reader.ControlFrames() - controls))
        return;
    for (WebSocket::TFrameEvent& event : events) {
        switch (event.Kind) {
        case WebSocket::TFrameEvent::Text:
            if (!event.Payload.empty() && Handler)
                DispatchText(connection, event.Payload);
            break;
        case WebSocket::TFrameEvent::Close:
            if (Handler)
                Handler->OnPeerClosed(connection);
            Write(connection, CloseMessage(WebSocket::CloseNormal, "bye"));
            break;
        case WebSocket::TFrameEvent::TooBig:
            Write(connection, CloseMessage(WebSocket::CloseTooBig), true);
            break;
        case WebSocket::TFrameEvent::ProtocolError:
            NoteRefusal("unmasked", connection, "web server: unmasked websocket frame, connection closed");
            Write(connection, CloseMessage(WebSocket::CloseProtocolError), true);
            break;
        case WebSocket::TFrameEvent::Other:
            // Standard error only, once per connection: the count follows when it ends.
            if (watch.AddIgnored(event.Opcode))
                std::cerr << "opcode: " << int(event.Opcode) << std::endl;
            break;
        }
    }
}
