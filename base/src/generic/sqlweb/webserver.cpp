#include "generic/sqlweb/webserver.h"

#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>

#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/http/httppacketdetector.h"
#include "generic/socket/socketworker.h"
#include "generic/sqlweb/frameguard.h"
#include "generic/sqlweb/leading_number.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "platform/timing.h"

namespace {

// Bytes of a connection's first piece that the TLS test looks at.
constexpr size_t TlsProbeBytes = 5;
constexpr size_t TlsRefusalBytes = 8;
constexpr int TlsLogLevel = 7;
constexpr int FailureLogLevel = 2;
constexpr int RefusalLogLevel = 4;
constexpr int DetailLogLevel = 7;
// A client whose request found the request queue full may ask again after this many seconds.
constexpr const char* BusyRetryAfter = "1";

bool HasStartLine(const THttpOutgoingResponse& answer)
{
    return !answer.GetStartLine().empty() && !answer.GetHeaderTags().empty();
}

bool IsSwitching(const THttpOutgoingResponse& answer)
{
    return answer.GetStartLine().rfind("HTTP/1.1 101", 0) == 0;
}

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

std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The status of an answer's start line; 0 when it has none.
int32_t StatusOf(const HttpOutgoing& message)
{
    const std::string& line = message.GetStartLine();
    const size_t space = line.find(' ');
    return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
}

THttpOutgoingResponse EmptyAnswer(int32_t status)
{
    return THttpOutgoingResponse(status, std::string(), std::string(), 0);
}

// Body bytes a head announces by its Content-Length; 0 without.
uint64_t AnnouncedLength(const THttpScan& scan)
{
    return scan.LengthGiven ? uint64_t(std::max<int64_t>(scan.LengthValue, 0)) : 0;
}

// A streamed answer: done is told once, when its source ends (true) or goes before (false).
class TOwedSource : public TSendSource {
public:
    TOwedSource(std::unique_ptr<TSendSource> source, std::function<void(bool)> done)
        : Source(std::move(source)), Done(std::move(done))
    {
    }
    ~TOwedSource() override { Finish(false); }
    TOwedSource(const TOwedSource&) = delete;
    TOwedSource& operator=(const TOwedSource&) = delete;

    int64_t Read(char* buffer, uint32_t size) override
    {
        const int64_t got = Source->Read(buffer, size);
        if (got <= 0)
            Finish(true);
        return got;
    }

private:
    void Finish(bool ended)
    {
        if (!Done)
            return;
        const std::function<void(bool)> done = std::move(Done);
        Done = nullptr;
        done(ended);
    }

    const std::unique_ptr<TSendSource> Source;
    std::function<void(bool)> Done;
};

} // namespace

// A request on a request worker: settled when its work goes, run or dropped unrun.
class TWebServer::TOwedAnswer {
public:
    TOwedAnswer(TWebServer& server, const TWebConnection& connection, uint64_t bytes)
        : Server(server), Connection(connection), Bytes(bytes)
    {
    }
    ~TOwedAnswer() { Server.Settle(Connection, Bytes, Done); }
    TOwedAnswer(const TOwedAnswer&) = delete;
    TOwedAnswer& operator=(const TOwedAnswer&) = delete;

    void Answered() { Done = true; }

private:
    TWebServer& Server;
    const TWebConnection Connection;
    const uint64_t Bytes;
    bool Done = false;
};

TWebServer::TWebServer(TSQLWebHandler* handler, bool /*ssl*/, const xstring& /*text*/)
    : TSocketServer(ReceiveSize, SendSize), Handler(handler), Detector(std::make_unique<THttpPacketDetector>()),
      DropNotifier(std::make_unique<TWebDropNotifier>(
          [this](const TWebConnection& connection) { return !Handler || Handler->OnPeerDropped(connection); },
          [this](const TWebConnection&, uint64_t waitedMs) {
              Note("web server: report of an ended websocket connection not taken for " + std::to_string(waitedMs) +
                       " ms, handler lock busy",
                   RefusalLogLevel);
          })),
      Workers(std::make_unique<TWebWorkers>()),
      Refusals([this](int level, const std::string& line) { Note(line, level); })
{
    DropNotifier->Create(TWebDropNotifier::StackSize);
    SetRequestTimeout(DefaultRequestTimeoutSeconds);
}

void TWebServer::SetRequestTimeout(uint32_t seconds)
{
    constexpr uint32_t Day = 86400;
    SetAdmission(std::min(seconds, Day) * 1000);
}

void TWebServer::SetDropPatience(uint32_t milliseconds)
{
    DropNotifier->SetPatience(milliseconds);
}

void TWebServer::SetBodyLimit(uint64_t bytes)
{
    BodyLimit = bytes == 0 ? DefaultBodyLimit : std::min(bytes, MaxBodyLimit);
}

TWebServer::~TWebServer()
{
    // The workers call the hooks below, which use the members: they have ended before they
    // go, also when they did not stop in time.
    Workers->Stop();
    JoinWorker();
    DropNotifier->Stop();
    Refusals.Stop();
}

bool TWebServer::IsWebSocket(int socket) const
{
    scope_lock lock(ListLock);
    return std::find(WebSockets.begin(), WebSockets.end(), socket) != WebSockets.end();
}

bool TWebServer::IsWebSocket(const TWebConnection& connection) const
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) && IsWebSocket(connection.Socket);
}

uint64_t TWebServer::RegisteredGeneration(int socket) const
{
    scope_lock lock(ConnectionsLock);
    if (!Connections)
        return 0;
    const auto found = Connections->find(socket);
    return found == Connections->end() ? 0 : found->second->Generation;
}

void TWebServer::StopRequests()
{
    Workers->Stop();
    Refusals.Stop();
}

void TWebServer::StartRequests() { Workers->Start(); }

TWebConnection TWebServer::GetConnection(int socket) const
{
    if (const TWebConnection serving = Workers->Serving(); serving.IsValid() && serving.Socket == socket)
        return serving;
    const uint64_t generation = RegisteredGeneration(socket);
    return generation ? TWebConnection{socket, generation} : TWebConnection{};
}

template <typename Send>
bool TWebServer::ToRequestConnection(int socket, Send send)
{
    const TWebConnection serving = Workers->Serving();
    if (!serving.IsValid() || serving.Socket != socket)
        return send();
    // Held until the write is queued, as SendToConnection.
    scope_lock lock(ConnectionsLock);
    return RegisteredGeneration(socket) == serving.Generation && send();
}

bool TWebServer::SendFrame(int socket, const std::string& payload, uint8_t first)
{
    return ToRequestConnection(socket, [&] { return Write(socket, WebSocket::BuildFrame(first, payload)); });
}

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
    // queued buffer carries this generation, so the worker never sends it to a later client.
    scope_lock lock(ConnectionsLock);
    if (!connection.IsValid() || RegisteredGeneration(connection.Socket) != connection.Generation ||
        !IsWebSocket(connection.Socket))
        return false;
    return Write(connection.Socket, frame);
}

void TWebServer::OnConnect(const TConnectionHandle& connection)
{
    const int socket = connection.Socket;
    {
        // A descriptor number may come back: nothing of an earlier connection applies.
        std::lock_guard<std::recursive_mutex> lock(ReadLock);
        BodyBounds.erase(socket);
        Detector->DeletePacket(socket);
        FlowOf(socket);
    }
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void TWebServer::OnDisconnect(const TConnectionHandle& connection)
{
    const int socket = connection.Socket;
    const uint64_t generation = connection.Generation;
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    if (const auto flow = Flows.find(socket); flow != Flows.end()) {
        HeldBodyBytes -= flow->second.Collecting;
        Flows.erase(flow);
    }
    bool upgraded = false;
    {
        scope_lock lock(ListLock);
        const auto end = std::remove(WebSockets.begin(), WebSockets.end(), socket);
        upgraded = end != WebSockets.end();
        WebSockets.erase(end, WebSockets.end());
    }
    // What the connection left unfinished must not reach a later one on the same number.
    Readers.erase(socket);
    if (const auto watch = Watches.find(socket); watch != Watches.end()) {
        if (watch->second.Ignored() > 1)
            std::cerr << "opcode: " << int(watch->second.FirstIgnored()) << " first of " << watch->second.Ignored()
                      << " frames not served, connection ended" << std::endl;
        Watches.erase(watch);
    }
    BodyBounds.erase(socket);
    Detector->DeletePacket(socket);
    {
        // A final answer that never came is owed no more.
        std::lock_guard<std::mutex> answers(AnswerLock);
        Answers.erase({socket, generation});
    }
    if (upgraded && generation)
        DropNotifier->Add(TWebConnection{socket, generation});
}

void TWebServer::ReportPeerGone(const TWebConnection& connection)
{
    if (connection.IsValid())
        DropNotifier->Add(connection);
}

void TWebServer::OnSent(const TConnectionHandle& connection, uint32_t /*length*/, int32_t /*value1*/,
                        int32_t /*value2*/)
{
    Resume(connection.Socket);
}

void TWebServer::OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent, int32_t value1,
                              int32_t value2)
{
    const int socket = connection.Socket;
    if (Handler)
        Handler->OnSendFailed(connection, length, sent, value1, value2);
    // Bytes that will not go out are owed no more.
    Resume(socket);
}

void TWebServer::Log(int code, const std::string& text)
{
    if (Handler)
        Handler->OnSocketLog(code, std::string(text));
}

void TWebServer::Note(const std::string& text, int level)
{
    if (Handler)
        Handler->Log(text, level);
}

void TWebServer::NoteRefusal(const std::string& kind, int socket, const std::string& text)
{
    const std::string client = GetPeerAddress(socket);
    Refusals.Add(kind, RefusalLogLevel, client, text + " (client: " + client + ")");
}

void TWebServer::OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length)
{
    const int socket = connection.Socket;
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    TWebFlow& flow = FlowOf(socket);
    flow.Backlog.append(data, length);
    // Read in the round that held it: it waits with the rest.
    if (flow.Reading == TWebFlow::TReading::Held)
        return;
    Pump(socket, flow);
}

TWebFlow& TWebServer::FlowOf(int socket)
{
    const uint64_t generation = RegisteredGeneration(socket);
    TWebFlow& flow = Flows[socket];
    if (flow.Generation != generation) {
        HeldBodyBytes -= flow.Collecting;
        flow = TWebFlow();
        flow.Generation = generation;
    }
    return flow;
}

bool TWebServer::OwesAnswers(int socket, const TWebFlow& flow) const
{
    return flow.Owed > 0 || StreamsOf(TWebConnection{socket, flow.Generation}) > 0 ||
           QueuedBytes(socket) >= FlowBoundBytes;
}

uint32_t TWebServer::StreamsOf(const TWebConnection& connection) const
{
    std::lock_guard<std::mutex> lock(StreamLock);
    const auto found = LiveStreams.find({connection.Socket, connection.Generation});
    return found == LiveStreams.end() ? 0 : found->second;
}

void TWebServer::StreamEnded(const TWebConnection& connection, bool ended)
{
    {
        std::lock_guard<std::mutex> lock(StreamLock);
        const auto found = LiveStreams.find({connection.Socket, connection.Generation});
        if (found != LiveStreams.end() && --found->second == 0)
            LiveStreams.erase(found);
    }
    // Its last piece was read on the socket thread, outside the send lock.
    if (ended)
        Resume(connection.Socket);
}

uint64_t TWebServer::QueuedBytes(int socket) const
{
    uint64_t bytes = 0;
    scope_lock lock(SendLock);
    if (SendBuffer)
        for (const auto& buffer : *SendBuffer)
            if (buffer->Socket == socket)
                bytes += buffer->Waiting();
    return bytes;
}

void TWebServer::StopReading(int socket) { HoldReading(GetHandle(socket), true); }

void TWebServer::Pump(int socket, TWebFlow& flow)
{
    // A hook that throws costs its connection, not the thread that serves it.
    try {
        std::vector<TDataReceived*> unfinished;
        // Bytes behind a complete request begin the next request, or the first frames of a
        // connection that request upgraded.
        while (!flow.Backlog.empty() && ExistSocket(socket)) {
            if (!IsWebSocket(socket) && !Detector->GetPackets(socket, unfinished) && OwesAnswers(socket, flow)) {
                flow.Reading = TWebFlow::TReading::Held;
                SetPhase(TConnectionHandle{socket, flow.Generation}, TConnectionPhase::Answering);
                StopReading(socket);
                return;
            }
            const std::string piece = std::move(flow.Backlog);
            flow.Backlog.clear();
            std::string rest;
            ReceivePiece(socket, piece.data(), uint32_t(piece.size()), rest);
            flow.Backlog = std::move(rest);
            Account(socket, flow);
            if (RefuseOverBudget(socket, flow))
                flow.Backlog.clear();
        }
    } catch (const std::exception& error) {
        Note(std::string("exception: web server: ") + error.what(), FailureLogLevel);
        flow.Backlog.clear();
        CloseSocket(socket);
    } catch (...) {
        Note("exception: web server", FailureLogLevel);
        flow.Backlog.clear();
        CloseSocket(socket);
    }
    if (flow.Reading == TWebFlow::TReading::Held) {
        flow.Reading = TWebFlow::TReading::Open;
        HoldReading(TConnectionHandle{socket, flow.Generation}, false);
    }
    EndAnsweringWhenPaid(socket, flow);
}

void TWebServer::EndAnsweringWhenPaid(int socket, const TWebFlow& flow)
{
    if (flow.Owed != 0 || flow.Reading != TWebFlow::TReading::Open)
        return;
    const TConnectionHandle connection{socket, flow.Generation};
    if (GetPhase(socket) != TConnectionPhase::Answering)
        return;
    EndAnswering(connection);
    std::vector<TDataReceived*> unfinished;
    if (Detector->GetPackets(socket, unfinished))
        SetPhase(connection, TConnectionPhase::Head);
}

void TWebServer::Resume(int socket)
{
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    const auto found = Flows.find(socket);
    if (found == Flows.end() || found->second.Generation != RegisteredGeneration(socket))
        return;
    TWebFlow& flow = found->second;
    // A request that awaited its final answer is settled once that answer is queued.
    const bool paid = TakeFinal(TWebConnection{socket, flow.Generation});
    if (paid)
        --flow.Owed;
    if (flow.Reading == TWebFlow::TReading::Held) {
        if (!OwesAnswers(socket, flow))
            Pump(socket, flow);
    } else if (paid) {
        EndAnsweringWhenPaid(socket, flow);
    }
}

void TWebServer::Settle(const TWebConnection& connection, uint64_t bytes, bool answered)
{
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    HeldBodyBytes -= bytes;
    const bool awaited = AwaitsFinal(connection, answered);
    const auto found = Flows.find(connection.Socket);
    if (found == Flows.end() || found->second.Generation != connection.Generation)
        return;
    TWebFlow& flow = found->second;
    flow.Handed -= bytes;
    // Answered with an interim answer only: owed till its final answer.
    if (awaited)
        return;
    --flow.Owed;
    if (answered)
        Resume(connection.Socket);
    EndAnsweringWhenPaid(connection.Socket, flow);
}

bool TWebServer::AwaitsFinal(const TWebConnection& connection, bool answered)
{
    std::lock_guard<std::mutex> lock(AnswerLock);
    const auto found = Answers.find({connection.Socket, connection.Generation});
    if (found == Answers.end())
        return false;
    if (answered && found->second.Made == TAnswerMade::Interim) {
        found->second.Made = TAnswerMade::Awaited;
        return true;
    }
    Answers.erase(found);
    return false;
}

bool TWebServer::TakeFinal(const TWebConnection& connection)
{
    std::lock_guard<std::mutex> lock(AnswerLock);
    const auto found = Answers.find({connection.Socket, connection.Generation});
    if (found == Answers.end() || found->second.Made != TAnswerMade::Paid)
        return false;
    Answers.erase(found);
    return true;
}

namespace {

// 101 switches the protocol: the last answer of the connection's HTTP.
bool IsInterim(int32_t status) { return status >= 100 && status < 200 && status != 101; }

} // namespace

template <typename Send>
bool TWebServer::WriteNoted(const TWebConnection& connection, const HttpOutgoing& message, bool closeAfterSend,
                            Send send)
{
    // Held while the answer is queued: the socket thread, which settles an awaited request
    // when bytes of the connection go out, sees it paid only once its answer is queued.
    std::lock_guard<std::mutex> lock(AnswerLock);
    const bool interim = IsInterim(StatusOf(message));
    const auto found = Answers.find({connection.Socket, connection.Generation});
    if (found == Answers.end())
        return send(closeAfterSend && !interim);
    TAnswerState& state = found->second;
    if (interim) {
        state.CloseAtFinal = state.CloseAtFinal || closeAfterSend;
        if (!send(false))
            return false;
        if (state.Made == TAnswerMade::Nothing)
            state.Made = TAnswerMade::Interim;
        return true;
    }
    const bool owedFinal = state.Made != TAnswerMade::Final && state.Made != TAnswerMade::Paid;
    if (!send(closeAfterSend || (owedFinal && state.CloseAtFinal)))
        return false;
    if (state.Made == TAnswerMade::Awaited)
        state.Made = TAnswerMade::Paid;
    else if (state.Made == TAnswerMade::Nothing || state.Made == TAnswerMade::Interim)
        state.Made = TAnswerMade::Final;
    return true;
}

void TWebServer::Account(int socket, TWebFlow& flow)
{
    std::vector<TDataReceived*> pieces;
    uint64_t collecting = 0;
    if (Detector->GetPackets(socket, pieces))
        for (const TDataReceived* piece : pieces)
            collecting += piece->Length;
    HeldBodyBytes = HeldBodyBytes - flow.Collecting + collecting;
    flow.Collecting = collecting;
}

bool TWebServer::RefuseOverBudget(int socket, TWebFlow& flow)
{
    // A body is arriving, other connections hold bytes as well, and all of them are past it.
    const auto bound = BodyBounds.find(socket);
    if (bound == BodyBounds.end() || bound->second == kRefused || flow.Collecting == 0 ||
        HeldBodyBytes <= BodyBudget || flow.HeldBytes() >= HeldBodyBytes)
        return false;
    NoteRefusal("budget", socket,
                "web server: request refused busy, request bodies over " + std::to_string(BodyBudget) +
                    " bytes held");
    THttpOutgoingResponse busy = EmptyAnswer(503);
    busy.SetHeader("Retry-After", BusyRetryAfter);
    Refuse(socket, busy);
    Account(socket, flow);
    return true;
}

void TWebServer::ReceivePiece(int socket, const char* data, uint32_t length, std::string& rest)
{
    if (IsWebSocket(socket))
        ReceiveFrames(socket, data, length);
    else
        ReceiveHttp(socket, data, length, rest);
}

void TWebServer::ReceiveHttp(int socket, const char* data, uint32_t length, std::string& rest)
{
    const auto bound = BodyBounds.find(socket);
    if (bound != BodyBounds.end() && bound->second == kRefused)
        return; // answered and closing: its further bytes go nowhere
    // A next request on a kept-alive connection is held to the limit as the first one was.
    SetPhase(socket, TConnectionPhase::Head);
    // The TLS test looks at the first bytes of a message, not into a body.
    std::vector<TDataReceived*> pieces;
    size_t before = 0;
    if (Detector->GetPackets(socket, pieces))
        for (const TDataReceived* piece : pieces)
            before += piece->Length;
    Detector->Append(socket, data, length);
    std::string head;
    if (before < TlsProbeBytes) {
        Detector->GetPackets(socket, pieces);
        for (const TDataReceived* piece : pieces)
            if (piece->Data)
                head.append(piece->Data.get(), std::min<size_t>(piece->Length, TlsProbeBytes - head.size()));
    }

    std::unique_ptr<THttpIncoming> request;
    int32_t id = 0;
    switch (Detector->Process(socket, request, id)) {
    case THttpPacketDetector::PROCESS_COMPLETE: {
        THttpScan scan;
        THttpIncoming::Probe(request->Data.get(), request->Length, scan);
        if (!AdmitBody(socket, request->Data.get(), request->Length, scan))
            return;
        BodyBounds.erase(socket);
        // The request is its head and body alone; the bytes behind it begin the next one.
        const uint32_t end = uint32_t(std::min<int64_t>(request->Length, scan.MessageEnd));
        if (end < request->Length) {
            rest.assign(request->Data.get() + end, request->Length - end);
            request = std::make_unique<THttpIncoming>(request->Data.get(), end);
            request->Decode(true, false);
        }
        request->UnpackChunkedBody();
        const bool close = request->IsConnectionClose();
        Dispatch(socket, std::move(request));
        Detector->DeletePacket(socket);
        // A connection the answer closes reads nothing more.
        if (close)
            rest.clear();
        if (!IsWebSocket(socket))
            SetPhase(socket, TConnectionPhase::Idle);
        return;
    }
    case THttpPacketDetector::PROCESS_BAD_START:
        if (RefuseHeldFraming(socket) || !AdmitHeld(socket) || RefuseBadHead(socket) || RefuseMethod(socket))
            return;
        Detector->DropPacket(socket, id);
        RefuseTls(socket, head.data(), uint32_t(head.size()));
        return;
    case THttpPacketDetector::PROCESS_INCOMPLETE:
        // The request's deadline covers its body as well.
        if (!RefuseTls(socket, head.data(), uint32_t(head.size())) && !RefuseMethod(socket) &&
            !EnforceBounds(socket) && AdmitHeld(socket) && BodyBounds.count(socket) != 0)
            SetPhase(socket, TConnectionPhase::Body);
        return;
    default:
        Detector->DeletePacket(socket);
        CloseSocket(socket);
        return;
    }
}

bool TWebServer::EnforceBounds(int socket)
{
    std::vector<TDataReceived*> pieces;
    Detector->GetPackets(socket, pieces);
    for (const TDataReceived* piece : pieces) {
        if (!piece->Data)
            continue;
        if (piece->Scan.HeadEnd >= 0 || piece->Length <= MaxHeadBytes)
            return false;
        NoteRefusal("too large", socket, "web server: request too large, connection closed");
        Detector->DeletePacket(socket);
        CloseSocket(socket);
        return true;
    }
    return false;
}

bool TWebServer::AdmitHeld(int socket)
{
    std::vector<TDataReceived*> pieces;
    Detector->GetPackets(socket, pieces);
    for (const TDataReceived* piece : pieces)
        if (piece->Data)
            return AdmitBody(socket, piece->Data.get(), piece->Length, piece->Scan);
    return true;
}

bool TWebServer::AdmitBody(int socket, const char* data, uint32_t length, const THttpScan& scan)
{
    if (!scan.HeadKnown || scan.HeadEnd < 0)
        return true;
    const uint64_t bodyStart = uint64_t(scan.HeadEnd) + 4;
    const auto found = BodyBounds.find(socket);
    uint64_t limit = found != BodyBounds.end() ? found->second : 0;
    if (found == BodyBounds.end()) {
        if (!AdmitHead(socket, data, bodyStart, scan, limit))
            return false;
        BodyBounds[socket] = limit;
    }
    const uint64_t received = std::min<uint64_t>(length, scan.MessageEnd >= 0 ? uint64_t(scan.MessageEnd) : length);
    const uint64_t body = received > bodyStart ? received - bodyStart : 0;
    if (std::max(body, THttpIncoming::AnnouncedBodyBytes(data, length, scan)) <= limit)
        return true;
    NoteRefusal("body", socket, "web server: request body over " + std::to_string(limit) + " bytes, connection closed");
    THttpOutgoingResponse answer = EmptyAnswer(413);
    Refuse(socket, answer);
    return false;
}

bool TWebServer::AdmitHead(int socket, const char* data, uint64_t bodyStart, const THttpScan& scan, uint64_t& limit)
{
    limit = std::min<uint64_t>(BodyLimit, MaxBodyLimit);
    if (!scan.Chunked && !scan.LengthGiven)
        return true;
    // The head alone: its lines and target are read although the body is missing.
    THttpIncoming head(data, uint32_t(bodyStart));
    head.Decode(false, false);
    if (head.LengthsDiffer()) {
        RefuseFraming(socket, "different lengths");
        return false;
    }
    if (Handler && (scan.Chunked || AnnouncedLength(scan) != 0)) {
        THttpOutgoingResponse answer = EmptyAnswer(403);
        if (Handler->OnRequestHead(head, answer, GetConnection(socket), limit)) {
            // A length over the server's bound is answered 413 whatever else the handler says.
            if (AnnouncedLength(scan) <= BodyLimit) {
                Refuse(socket, answer);
                return false;
            }
            limit = BodyLimit;
        }
    }
    limit = std::min(limit, MaxBodyLimit);
    return true;
}

void TWebServer::Refuse(int socket, THttpOutgoingResponse& answer)
{
    Detector->DeletePacket(socket);
    BodyBounds[socket] = kRefused;
    WriteAnswer(socket, answer, true);
}

void TWebServer::RefuseFraming(int socket, const std::string& reason, int32_t status)
{
    NoteRefusal("framing", socket, "web server: request framing refused (" + reason + "), connection closed");
    THttpOutgoingResponse answer = EmptyAnswer(status);
    Refuse(socket, answer);
}

const THttpScan* TWebServer::HeldHead(int socket)
{
    // A complete head with a request line this server knows.
    std::vector<TDataReceived*> pieces;
    Detector->GetPackets(socket, pieces);
    if (pieces.empty() || !pieces.front()->Data || !pieces.front()->Scan.HeadKnown ||
        pieces.front()->Scan.Method == HTTP_NONE || pieces.front()->Scan.Method == HTTP_RESPONSE)
        return nullptr;
    return &pieces.front()->Scan;
}

bool TWebServer::RefuseHeldFraming(int socket)
{
    const THttpScan* const scan = HeldHead(socket);
    if (!scan || scan->Refusal == 0)
        return false;
    RefuseFraming(socket, scan->RefusalReason, scan->Refusal);
    return true;
}

bool TWebServer::RefuseBadHead(int socket)
{
    // Its body framing cannot be read.
    if (!HeldHead(socket))
        return false;
    RefuseFraming(socket, "bad length");
    return true;
}

bool TWebServer::RefuseTls(int socket, const char* data, uint32_t length)
{
    if (!IsTlsHello(std::string(data, length)))
        return false;
    if (Handler)
        Handler->Log("ssl connection refused", TlsLogLevel);
    const char zeros[TlsRefusalBytes] = {};
    Write(socket, zeros, sizeof zeros, true);
    return true;
}

bool TWebServer::RefuseMethod(int socket)
{
    // A request line that the strict reader refused once it was complete: one that is no
    // request line (400) or names a method this server does not serve (501). A TLS hello is
    // left to its own refusal.
    std::vector<TDataReceived*> pieces;
    Detector->GetPackets(socket, pieces);
    if (pieces.empty() || !pieces.front()->Data)
        return false;
    const TDataReceived& first = *pieces.front();
    const std::string start(first.Data.get(), std::min<size_t>(first.Length, TlsProbeBytes));
    if (first.Scan.Refusal == 0 || IsTlsHello(start))
        return false;
    RefuseFraming(socket, first.Scan.RefusalReason, first.Scan.Refusal);
    return true;
}

bool TWebServer::HoldControlRate(int socket, TFrameWatch& watch, uint64_t controlFrames)
{
    if (watch.AddControl(controlFrames, platform::GetTickCount64()))
        return true;
    if (!watch.HasEnded()) {
        watch.End();
        NoteRefusal("control frames", socket,
                    "web server: websocket control frames over " + std::to_string(TFrameWatch::MaxControlFrames) +
                        " in " + std::to_string(TFrameWatch::WindowMs) + " ms, connection closed");
        Write(socket,
              WebSocket::BuildFrame(WebSocket::CloseFrame, WebSocket::ClosePayload(WebSocket::ClosePolicyViolation, "")),
              true);
    }
    return false;
}

void TWebServer::ReceiveFrames(int socket, const char* data, uint32_t length)
{
    TFrameWatch& watch = Watches[socket];
    if (watch.HasEnded())
        return; // closing: what it still sends goes nowhere
    WebSocket::TFrameReader& reader = Readers[socket];
    const uint64_t controls = reader.ControlFrames();
    std::vector<WebSocket::TFrameEvent> events;
    reader.Feed(data, length, events);
    if (!HoldControlRate(socket, watch, reader.ControlFrames() - controls))
        return;
    for (WebSocket::TFrameEvent& event : events) {
        switch (event.Kind) {
        case WebSocket::TFrameEvent::Text:
            if (!event.Payload.empty() && Handler)
                DispatchText(socket, event.Payload);
            break;
        case WebSocket::TFrameEvent::Close:
            if (Handler)
                Handler->OnPeerClosed(GetConnection(socket));
            SendFrame(socket, WebSocket::ClosePayload(WebSocket::CloseNormal, "bye"), WebSocket::CloseFrame);
            break;
        case WebSocket::TFrameEvent::TooBig:
            Write(socket, WebSocket::BuildFrame(WebSocket::CloseFrame, WebSocket::ClosePayload(WebSocket::CloseTooBig, "")),
                  true);
            break;
        case WebSocket::TFrameEvent::ProtocolError:
            NoteRefusal("unmasked", socket, "web server: unmasked websocket frame, connection closed");
            Write(socket,
                  WebSocket::BuildFrame(WebSocket::CloseFrame, WebSocket::ClosePayload(WebSocket::CloseProtocolError, "")),
                  true);
            break;
        case WebSocket::TFrameEvent::Other:
            // Standard error only, once per connection: the count follows when it ends.
            if (watch.AddIgnored(event.Opcode))
                std::cerr << "opcode: " << int(event.Opcode) << std::endl;
            break;
        }
    }
}

bool TWebServer::HandleRequest(const TWebConnection& connection, THttpIncoming* request)
{
    return request && ExistSocket(connection) && HandleRequest(connection.Socket, request);
}

bool TWebServer::HandleRequest(int socket, THttpIncoming* request)
{
    if (!request)
        return false;
    // Left empty by a handler that wrote its answer itself: then nothing more is written.
    THttpOutgoingResponse answer;
    bool served = false;
    if (request->Decode(true, false)) {
        xstring upgrade = request->GetHeader("upgrade:");
        upgrade.ToLower();
        const bool done = request->Method == HTTP_GET && upgrade == "websocket" && Upgrade(socket, *request, answer);
        if (done && !IsWebSocket(socket))
            return true; // refused version or busy handler: answered already
        served = done || (Handler && Handler->ServeFile(*request, answer, GetConnection(socket)));
        if (!served && request->Method == HTTP_HEAD)
            served = ServeHeadAsGet(socket, *request, answer);
        // A connection that was not upgraded never gets 101.
        if (IsSwitching(answer) && !IsWebSocket(socket))
            answer = EmptyAnswer(403);
    }
    if (!served && !HasStartLine(answer))
        answer = THttpOutgoingResponse(404, std::string(), "text/html", 0);
    if (request->Method == HTTP_HEAD)
        answer.DropBody();
    if (HasStartLine(answer))
        WriteAnswer(socket, answer, request->IsConnectionClose());
    return true;
}

void TWebServer::Dispatch(int socket, std::unique_ptr<THttpIncoming> request)
{
    const TWebConnection connection = GetConnection(socket);
    if (!Handler || !connection.IsValid() || !request->Decode(true, false) ||
        (Handler->ServesAtOnce(*request) && !Workers->Pending(connection))) {
        ServeInPlace(connection, socket, *request);
        return;
    }
    xstring upgrade = request->GetHeader("upgrade:");
    upgrade.ToLower();
    if (request->Method == HTTP_GET && upgrade == "websocket") {
        // Taken only once the answers before it are out (flow control); the frames that follow
        // are read by the socket thread: the handshake is answered here, never waited for.
        HandleRequest(socket, request.get());
        return;
    }
    const bool close = request->IsConnectionClose();
    const uint64_t bytes = request->Length;
    const std::shared_ptr<THttpIncoming> held(std::move(request));
    // Owed from now: a refused post settles it again as its work goes.
    TWebFlow& flow = FlowOf(socket);
    // Its caller waits for the answer: not closed to make room till it is owed none.
    SetPhase(connection, TConnectionPhase::Answering);
    ++flow.Owed;
    flow.Handed += bytes;
    HeldBodyBytes += bytes;
    {
        std::lock_guard<std::mutex> answers(AnswerLock);
        Answers[{connection.Socket, connection.Generation}] = TAnswerState{};
    }
    auto owed = std::make_shared<TOwedAnswer>(*this, connection, bytes);
    if (Workers->Post(connection, [this, connection, held, owed = std::move(owed)] {
            ServeOnWorker(connection, *held);
            owed->Answered();
        }))
        return;
    // The connection is owed no earlier answer (its next request waits for them): the busy
    // answer goes out in its turn.
    THttpOutgoingResponse busy = EmptyAnswer(503);
    busy.SetHeader("Retry-After", BusyRetryAfter);
    WriteAnswer(socket, busy, close);
}

void TWebServer::ServeInPlace(const TWebConnection& connection, int socket, THttpIncoming& request)
{
    if (connection.IsValid()) {
        std::lock_guard<std::mutex> answers(AnswerLock);
        Answers[{connection.Socket, connection.Generation}] = TAnswerState{};
    }
    HandleRequest(socket, &request);
    if (!connection.IsValid() || !AwaitsFinal(connection, true))
        return;
    // Answered with an interim answer only: owed as a request on a worker is.
    ++FlowOf(socket).Owed;
    SetPhase(connection, TConnectionPhase::Answering);
}

void TWebServer::ServeOnWorker(const TWebConnection& connection, THttpIncoming& request)
{
    THttpOutgoingResponse answer;
    bool served = false;
    try {
        served = Handler->ServeFile(request, answer, connection);
        if (!served && request.Method == HTTP_HEAD)
            served = ServeHeadAsGet(connection.Socket, request, answer);
    } catch (const std::exception& error) {
        Note(std::string("exception: web server: ") + error.what(), FailureLogLevel);
        answer = EmptyAnswer(500);
    } catch (...) {
        Note("exception: web server", FailureLogLevel);
        answer = EmptyAnswer(500);
    }
    // A connection that was not upgraded never gets 101.
    if (IsSwitching(answer))
        answer = EmptyAnswer(403);
    if (!served && !HasStartLine(answer))
        answer = THttpOutgoingResponse(404, std::string(), "text/html", 0);
    if (request.Method == HTTP_HEAD)
        answer.DropBody();
    if (HasStartLine(answer))
        WriteAnswer(connection.Socket, answer, request.IsConnectionClose());
}

void TWebServer::DispatchText(int socket, const std::string& text)
{
    const TWebConnection connection = GetConnection(socket);
    if (Handler->ReceivesAtOnce() || !connection.IsValid()) {
        Handler->OnWSReceived(connection, text);
        return;
    }
    if (!Workers->Post(connection, [this, connection, text] { Handler->OnWSReceived(connection, text); }))
        Handler->OnWSRefused(connection, text);
}

bool TWebServer::WriteStream(const TWebConnection& connection, std::unique_ptr<TSendSource> source,
                             bool closeAfterSend)
{
    if (!source || !connection.IsValid())
        return false;
    {
        std::lock_guard<std::mutex> lock(StreamLock);
        ++LiveStreams[{connection.Socket, connection.Generation}];
    }
    // Owed to its connection till it ends: the connection's next request waits for it.
    auto owed = std::make_unique<TOwedSource>(std::move(source),
                                              [this, connection](bool ended) { StreamEnded(connection, ended); });
    return TSocketServer::WriteStream(connection, std::move(owed), closeAfterSend);
}

bool TWebServer::ServeHeadAsGet(int socket, THttpIncoming& request, THttpOutgoingResponse& answer)
{
    if (!Handler || HasStartLine(answer))
        return false;
    request.Method = HTTP_GET;
    const bool served = Handler->ServeFile(request, answer, GetConnection(socket));
    request.Method = HTTP_HEAD;
    return served;
}

namespace {

// The message's bytes with the guard's headers behind the start line, unless it sets them.
std::string GuardedText(const HttpOutgoing& message)
{
    std::string guard;
    for (const frame_guard::THeader& header : frame_guard::Headers)
        if (message.GetHeaderTags().count(header.Name) == 0)
            guard += std::string(header.Name) + ": " + header.Value + "\r\n";
    std::string text = message.Get();
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd != std::string::npos)
        text.insert(lineEnd + 2, guard);
    return text;
}

} // namespace

bool TWebServer::WriteHttp(int socket, const HttpOutgoing* message, bool closeAfterSend, int32_t value1,
                           int32_t value2)
{
    if (!message)
        return false;
    const std::string text = GuardedText(*message);
    return WriteNoted(GetConnection(socket), *message, closeAfterSend, [&](bool close) {
        return ToRequestConnection(socket, [&] { return Write(socket, text, close, value1, value2); });
    });
}

bool TWebServer::WriteHttp(const TWebConnection& connection, const HttpOutgoing* message, bool closeAfterSend)
{
    return message &&
           WriteNoted(connection, *message, closeAfterSend,
                      [&](bool close) { return Write(connection, GuardedText(*message), close); });
}

void TWebServer::WriteAnswer(int socket, THttpOutgoingResponse& answer, bool close)
{
    // The header says what the server does with the connection; an interim answer keeps it
    // open for the final one.
    if (!IsSwitching(answer))
        answer.SetHeader("Connection", close && !IsInterim(StatusOf(answer)) ? "close" : "keep-alive");
    WriteHttp(socket, &answer, close);
}

bool TWebServer::Upgrade(int socket, THttpIncoming& request, THttpOutgoingResponse& answer)
{
    bool found = false;
    const int64_t version = ParseLeadingNumber(request.GetHeader("sec-websocket-version:"), &found);
    if (!found || version < WebSocketVersion) {
        answer = EmptyAnswer(400);
        answer.SetHeader("Sec-WebSocket-Version", std::to_string(WebSocketVersion));
        WriteAnswer(socket, answer, request.IsConnectionClose());
        return true;
    }
    answer = EmptyAnswer(101);
    answer.SetHeader("Upgrade", "websocket");
    answer.SetHeader("Connection", "Upgrade");
    answer.SetHeader("Sec-WebSocket-Accept", WebSocket::AcceptValue(request.GetHeader("sec-websocket-key:")));
    if (Handler && Handler->OnWSUpgrade(request, answer, GetConnection(socket))) {
        {
            scope_lock lock(ListLock);
            WebSockets.push_back(socket);
            Readers[socket] = WebSocket::TFrameReader();
            Watches[socket] = TFrameWatch();
        }
        SetPhase(socket, TConnectionPhase::Upgraded);
        return true;
    }
    // Refused with an answer of the handler's own (a busy one): that answer goes out.
    if (HasStartLine(answer) && !IsSwitching(answer)) {
        WriteAnswer(socket, answer, request.IsConnectionClose());
        return true;
    }
    // Refused: the request goes on as an ordinary one, answered 403 unless the store serves it.
    answer = EmptyAnswer(403);
    return false;
}
