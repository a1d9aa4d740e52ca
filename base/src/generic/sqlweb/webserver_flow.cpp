// TWebServer: the flow of a connection's requests: taken one by one while it is owed no
// answer, served at once or on a request worker, settled when answered.
#include <exception>
#include <memory>
#include <vector>

#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver.h"
#include "generic/sqlweb/webserver_common.h"

using namespace webserver;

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

void TWebServer::OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    TWebRecord* const record = Find(connection);
    if (!record)
        return;
    record->Flow.Backlog.append(data, length);
    // Read in the round that held it: it waits with the rest.
    if (record->Flow.Reading == TWebFlow::TReading::Held)
        return;
    Pump(connection, *record);
}

bool TWebServer::OwesAnswers(const TWebConnection& connection, const TWebRecord& record) const
{
    return record.Flow.Owed > 0 || StreamsOf(connection) > 0 || QueuedBytes(connection) >= FlowBoundBytes;
}

uint32_t TWebServer::StreamsOf(const TWebConnection& connection) const
{
    std::lock_guard<std::mutex> lock(RecordLock);
    const auto found = Records.find(connection);
    return found == Records.end() ? 0 : found->second.LiveStreams;
}

void TWebServer::StreamEnded(const TWebConnection& connection, bool ended)
{
    {
        std::lock_guard<std::mutex> lock(RecordLock);
        const auto found = Records.find(connection);
        if (found != Records.end() && found->second.LiveStreams > 0)
            --found->second.LiveStreams;
    }
    // Its last piece was read on the socket thread, outside the send lock.
    if (ended)
        Resume(connection);
}

void TWebServer::Pump(const TWebConnection& connection, TWebRecord& record)
{
    TWebFlow& flow = record.Flow;
    // A hook that throws costs its connection, not the thread that serves it.
    try {
        std::vector<TDataReceived*> unfinished;
        // Bytes behind a complete request begin the next request, or the first frames of a
        // connection that request upgraded.
        while (!flow.Backlog.empty() && ExistSocket(connection)) {
            const bool upgraded = record.Kind == TWebRecord::TKind::WebSocket;
            if (!upgraded && !record.Detector.GetPackets(connection.Socket, unfinished) &&
                OwesAnswers(connection, record)) {
                flow.Reading = TWebFlow::TReading::Held;
                SetPhase(connection, TConnectionPhase::Answering);
                HoldReading(connection, true);
                return;
            }
            const std::string piece = std::move(flow.Backlog);
            flow.Backlog.clear();
            std::string rest;
            if (upgraded)
                ReceiveFrames(connection, record, piece.data(), uint32_t(piece.size()));
            else
                ReceiveHttp(connection, record, piece.data(), uint32_t(piece.size()), rest);
            flow.Backlog = std::move(rest);
            Account(connection, record);
            if (RefuseOverBudget(connection, record))
                flow.Backlog.clear();
        }
    } catch (const std::exception& error) {
        Note(std::string("exception: web server: ") + error.what(), FailureLogLevel);
        flow.Backlog.clear();
        CloseConnection(connection);
    } catch (...) {
        Note("exception: web server", FailureLogLevel);
        flow.Backlog.clear();
        CloseConnection(connection);
    }
    if (flow.Reading == TWebFlow::TReading::Held) {
        flow.Reading = TWebFlow::TReading::Open;
        HoldReading(connection, false);
    }
    EndAnsweringWhenPaid(connection, record);
}

void TWebServer::EndAnsweringWhenPaid(const TWebConnection& connection, TWebRecord& record)
{
    if (record.Flow.Owed != 0 || record.Flow.Reading != TWebFlow::TReading::Open)
        return;
    if (GetPhase(connection) != TConnectionPhase::Answering)
        return;
    EndAnswering(connection);
    std::vector<TDataReceived*> unfinished;
    if (record.Detector.GetPackets(connection.Socket, unfinished))
        SetPhase(connection, TConnectionPhase::Head);
}

void TWebServer::Resume(const TWebConnection& connection)
{
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    TWebRecord* const record = Find(connection);
    if (!record)
        return;
    TWebFlow& flow = record->Flow;
    // A request that awaited its final answer is settled once that answer is queued.
    const bool paid = TakeFinal(connection);
    if (paid)
        --flow.Owed;
    if (flow.Reading == TWebFlow::TReading::Held) {
        if (!OwesAnswers(connection, *record))
            Pump(connection, *record);
    } else if (paid) {
        EndAnsweringWhenPaid(connection, *record);
    }
}

void TWebServer::Settle(const TWebConnection& connection, uint64_t bytes, bool answered)
{
    std::lock_guard<std::recursive_mutex> lock(ReadLock);
    HeldBodyBytes -= bytes;
    const bool awaited = AwaitsFinal(connection, answered);
    TWebRecord* const record = Find(connection);
    if (!record)
        return;
    record->Flow.Handed -= bytes;
    // Answered with an interim answer only: owed till its final answer.
    if (awaited)
        return;
    --record->Flow.Owed;
    if (answered)
        Resume(connection);
    EndAnsweringWhenPaid(connection, *record);
}

void TWebServer::Dispatch(const TWebConnection& connection, TWebRecord& record,
                          std::unique_ptr<THttpIncoming> request)
{
    if (!Handler || !request->Decode(true, false) ||
        (Handler->ServesAtOnce(*request) && !Workers->Pending(connection))) {
        ServeInPlace(connection, record, *request);
        return;
    }
    // An upgrade too: taken only once the answers before it are out (flow control), its
    // frames read once it is upgraded.
    const bool close = request->IsConnectionClose();
    const uint64_t bytes = request->Length;
    const std::shared_ptr<THttpIncoming> held(std::move(request));
    // Owed from now: a refused post settles it again as its work goes.
    TWebFlow& flow = record.Flow;
    // Its caller waits for the answer: not closed to make room till it is owed none.
    SetPhase(connection, TConnectionPhase::Answering);
    ++flow.Owed;
    flow.Handed += bytes;
    HeldBodyBytes += bytes;
    BeginAnswer(connection, held->Method == HTTP_HEAD);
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
    WriteAnswer(connection, busy, close);
}

void TWebServer::ServeInPlace(const TWebConnection& connection, TWebRecord& record, THttpIncoming& request)
{
    BeginAnswer(connection, request.Method == HTTP_HEAD);
    Answer(connection, request);
    if (!AwaitsFinal(connection, true))
        return;
    // Answered with an interim answer only: owed as a request on a worker is.
    ++record.Flow.Owed;
    SetPhase(connection, TConnectionPhase::Answering);
}

void TWebServer::ServeOnWorker(const TWebConnection& connection, THttpIncoming& request)
{
    std::string failure;
    try {
        Answer(connection, request);
        return;
    } catch (const std::exception& error) {
        failure = std::string(": ") + error.what();
    } catch (...) {
    }
    Note("exception: web server" + failure, FailureLogLevel);
    THttpOutgoingResponse answer = EmptyAnswer(500);
    WriteAnswer(connection, answer, request.IsConnectionClose());
}

void TWebServer::DispatchText(const TWebConnection& connection, const std::string& text)
{
    if (Handler->ReceivesAtOnce()) {
        Handler->OnWSReceived(connection, text);
        return;
    }
    if (!Workers->Post(connection, [this, connection, text] { Handler->OnWSReceived(connection, text); }))
        Handler->OnWSRefused(connection, text);
}
