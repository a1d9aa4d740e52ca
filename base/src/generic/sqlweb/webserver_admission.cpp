// TWebServer: reading a connection's requests: the strict head reader's refusals, the bound
// of a request's head and body, and the budget of the bodies held across the connections.
#include <algorithm>
#include <string>
#include <vector>

#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver.h"
#include "generic/sqlweb/webserver_common.h"

using namespace webserver;

namespace {

// Bytes of a connection's first piece that the TLS test looks at.
constexpr size_t TlsProbeBytes = 5;
constexpr size_t TlsRefusalBytes = 8;
constexpr int TlsLogLevel = 7;

// A TLS record with a client hello, or an SSL 2 client hello.
bool IsTlsHello(const std::string& head)
{
    if (head.size() < 4)
        return false;
    const auto byte = [&](size_t i) { return uint8_t(head[i]); };
    if (byte(0) == 0x16 && byte(1) == 0x03 && byte(2) <= 0x03 && byte(3) == 0x00)
        return true;
    return head.size() >= 5 && byte(2) == 0x01 && (byte(3) == 0x03 || byte(3) == 0x00) && byte(4) <= 0x03;
}

// Body bytes a head announces by its Content-Length; 0 without.
uint64_t AnnouncedLength(const THttpScan& scan)
{
    return scan.LengthGiven ? uint64_t(std::max<int64_t>(scan.LengthValue, 0)) : 0;
}

// The complete head of the held request, when it has a request line; null otherwise.
const THttpScan* HeldHead(TWebRecord& record, int socket)
{
    std::vector<TDataReceived*> pieces;
    record.Detector.GetPackets(socket, pieces);
    if (pieces.empty() || !pieces.front()->Data || !pieces.front()->Scan.HeadKnown ||
        pieces.front()->Scan.Method == HTTP_NONE || pieces.front()->Scan.Method == HTTP_RESPONSE)
        return nullptr;
    return &pieces.front()->Scan;
}

} // namespace

void TWebServer::Account(const TWebConnection& connection, TWebRecord& record)
{
    std::vector<TDataReceived*> pieces;
    uint64_t collecting = 0;
    if (record.Detector.GetPackets(connection.Socket, pieces))
        for (const TDataReceived* piece : pieces)
            collecting += piece->Length;
    HeldBodyBytes = HeldBodyBytes - record.Flow.Collecting + collecting;
    record.Flow.Collecting = collecting;
}

bool TWebServer::RefuseOverBudget(const TWebConnection& connection, TWebRecord& record)
{
    // A body is arriving, other connections hold bytes as well, and all of them are past it.
    if (!record.BodyBound || *record.BodyBound == TWebRecord::Refused || record.Flow.Collecting == 0 ||
        HeldBodyBytes <= BodyBudget || record.Flow.HeldBytes() >= HeldBodyBytes)
        return false;
    NoteRefusal("budget", connection,
                "web server: request refused busy, request bodies over " + std::to_string(BodyBudget) +
                    " bytes held");
    THttpOutgoingResponse busy = EmptyAnswer(503);
    busy.SetHeader("Retry-After", BusyRetryAfter);
    Refuse(connection, record, busy);
    Account(connection, record);
    return true;
}

void TWebServer::ReceiveHttp(const TWebConnection& connection, TWebRecord& record, const char* data,
                             uint32_t length, std::string& rest)
{
    if (record.BodyBound == TWebRecord::Refused)
        return; // answered and closing: its further bytes go nowhere
    const int socket = connection.Socket;
    THttpPacketDetector& detector = record.Detector;
    // A next request on a kept-alive connection is held to the limit as the first one was.
    SetPhase(connection, TConnectionPhase::Head);
    // The TLS test looks at the first bytes of a message, not into a body.
    std::vector<TDataReceived*> pieces;
    size_t before = 0;
    if (detector.GetPackets(socket, pieces))
        for (const TDataReceived* piece : pieces)
            before += piece->Length;
    detector.Append(socket, data, length);
    std::string head;
    if (before < TlsProbeBytes) {
        detector.GetPackets(socket, pieces);
        for (const TDataReceived* piece : pieces)
            if (piece->Data)
                head.append(piece->Data.get(), std::min<size_t>(piece->Length, TlsProbeBytes - head.size()));
    }

    std::unique_ptr<THttpIncoming> request;
    int32_t id = 0;
    switch (detector.Process(socket, request, id)) {
    case THttpPacketDetector::PROCESS_COMPLETE: {
        THttpScan scan;
        THttpIncoming::Probe(request->Data.get(), request->Length, scan);
        if (!AdmitBody(connection, record, request->Data.get(), request->Length, scan))
            return;
        record.BodyBound.reset();
        // The request is its head and body alone; the bytes behind it begin the next one.
        const uint32_t end = uint32_t(std::min<int64_t>(request->Length, scan.MessageEnd));
        if (end < request->Length) {
            rest.assign(request->Data.get() + end, request->Length - end);
            request = std::make_unique<THttpIncoming>(request->Data.get(), end);
            request->Decode(true, false);
        }
        request->UnpackChunkedBody();
        const bool close = request->IsConnectionClose();
        Dispatch(connection, record, std::move(request));
        detector.DeletePacket(socket);
        // A connection the answer closes reads nothing more.
        if (close)
            rest.clear();
        if (record.Kind != TWebRecord::TKind::WebSocket)
            SetPhase(connection, TConnectionPhase::Idle);
        return;
    }
    case THttpPacketDetector::PROCESS_BAD_START:
        if (RefuseHeldFraming(connection, record) || !AdmitHeld(connection, record) ||
            RefuseBadHead(connection, record) || RefuseMethod(connection, record))
            return;
        detector.DropPacket(socket, id);
        RefuseTls(connection, head.data(), uint32_t(head.size()));
        return;
    case THttpPacketDetector::PROCESS_INCOMPLETE:
        // The request's deadline covers its body as well.
        if (!RefuseTls(connection, head.data(), uint32_t(head.size())) && !RefuseMethod(connection, record) &&
            !EnforceBounds(connection, record) && AdmitHeld(connection, record) && record.BodyBound)
            SetPhase(connection, TConnectionPhase::Body);
        return;
    default:
        detector.DeletePacket(socket);
        CloseConnection(connection);
        return;
    }
}

bool TWebServer::EnforceBounds(const TWebConnection& connection, TWebRecord& record)
{
    std::vector<TDataReceived*> pieces;
    record.Detector.GetPackets(connection.Socket, pieces);
    for (const TDataReceived* piece : pieces) {
        if (!piece->Data)
            continue;
        if (piece->Scan.HeadEnd >= 0 || piece->Length <= MaxHeadBytes)
            return false;
        NoteRefusal("too large", connection, "web server: request too large, connection closed");
        record.Detector.DeletePacket(connection.Socket);
        CloseConnection(connection);
        return true;
    }
    return false;
}

bool TWebServer::AdmitHeld(const TWebConnection& connection, TWebRecord& record)
{
    std::vector<TDataReceived*> pieces;
    record.Detector.GetPackets(connection.Socket, pieces);
    for (const TDataReceived* piece : pieces)
        if (piece->Data)
            return AdmitBody(connection, record, piece->Data.get(), piece->Length, piece->Scan);
    return true;
}

bool TWebServer::AdmitBody(const TWebConnection& connection, TWebRecord& record, const char* data, uint32_t length,
                           const THttpScan& scan)
{
    if (!scan.HeadKnown || scan.HeadEnd < 0)
        return true;
    const uint64_t bodyStart = uint64_t(scan.HeadEnd) + 4;
    if (!record.BodyBound) {
        uint64_t limit = 0;
        if (!AdmitHead(connection, record, data, bodyStart, scan, limit))
            return false;
        record.BodyBound = limit;
    }
    const uint64_t limit = *record.BodyBound;
    const uint64_t received = std::min<uint64_t>(length, scan.MessageEnd >= 0 ? uint64_t(scan.MessageEnd) : length);
    const uint64_t body = received > bodyStart ? received - bodyStart : 0;
    if (std::max(body, THttpIncoming::AnnouncedBodyBytes(data, length, scan)) <= limit)
        return true;
    NoteRefusal("body", connection,
                "web server: request body over " + std::to_string(limit) + " bytes, connection closed");
    THttpOutgoingResponse answer = EmptyAnswer(413);
    Refuse(connection, record, answer);
    return false;
}

bool TWebServer::AdmitHead(const TWebConnection& connection, TWebRecord& record, const char* data,
                           uint64_t bodyStart, const THttpScan& scan, uint64_t& limit)
{
    limit = std::min<uint64_t>(BodyLimit, MaxBodyLimit);
    if (!scan.Chunked && !scan.LengthGiven)
        return true;
    // The head alone: its lines and target are read although the body is missing.
    THttpIncoming head(data, uint32_t(bodyStart));
    head.Decode(false, false);
    if (head.LengthsDiffer()) {
        RefuseFraming(connection, record, "different lengths");
        return false;
    }
    if (Handler && (scan.Chunked || AnnouncedLength(scan) != 0)) {
        THttpOutgoingResponse answer = EmptyAnswer(403);
        if (Handler->OnRequestHead(head, answer, connection, limit)) {
            // A length over the server's bound is answered 413 whatever else the handler says.
            if (AnnouncedLength(scan) <= BodyLimit) {
                Refuse(connection, record, answer);
                return false;
            }
            limit = BodyLimit;
        }
    }
    limit = std::min(limit, MaxBodyLimit);
    return true;
}

void TWebServer::Refuse(const TWebConnection& connection, TWebRecord& record, THttpOutgoingResponse& answer)
{
    record.Detector.DeletePacket(connection.Socket);
    record.BodyBound = TWebRecord::Refused;
    WriteAnswer(connection, answer, true);
}

void TWebServer::RefuseFraming(const TWebConnection& connection, TWebRecord& record, const std::string& reason,
                               int32_t status)
{
    NoteRefusal("framing", connection, "web server: request framing refused (" + reason + "), connection closed");
    THttpOutgoingResponse answer = EmptyAnswer(status);
    Refuse(connection, record, answer);
}

bool TWebServer::RefuseHeldFraming(const TWebConnection& connection, TWebRecord& record)
{
    const THttpScan* const scan = HeldHead(record, connection.Socket);
    if (!scan || scan->Refusal == 0)
        return false;
    RefuseFraming(connection, record, scan->RefusalReason, scan->Refusal);
    return true;
}

bool TWebServer::RefuseBadHead(const TWebConnection& connection, TWebRecord& record)
{
    // Its body framing cannot be read.
    if (!HeldHead(record, connection.Socket))
        return false;
    RefuseFraming(connection, record, "bad length");
    return true;
}

bool TWebServer::RefuseTls(const TWebConnection& connection, const char* data, uint32_t length)
{
    if (!IsTlsHello(std::string(data, length)))
        return false;
    if (Handler)
        Handler->Log("ssl connection refused", TlsLogLevel);
    const char zeros[TlsRefusalBytes] = {};
    Write(connection, zeros, sizeof zeros, true);
    return true;
}

bool TWebServer::RefuseMethod(const TWebConnection& connection, TWebRecord& record)
{
    // A request line that the strict reader refused once it was complete: one that is no
    // request line (400) or names a method this server does not serve (501). A TLS hello is
    // left to its own refusal.
    std::vector<TDataReceived*> pieces;
    record.Detector.GetPackets(connection.Socket, pieces);
    if (pieces.empty() || !pieces.front()->Data)
        return false;
    const TDataReceived& first = *pieces.front();
    const std::string start(first.Data.get(), std::min<size_t>(first.Length, TlsProbeBytes));
    if (first.Scan.Refusal == 0 || IsTlsHello(start))
        return false;
    RefuseFraming(connection, record, first.Scan.RefusalReason, first.Scan.Refusal);
    return true;
}
