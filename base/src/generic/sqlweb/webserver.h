#pragma once
// TWebServer: the TCP server of the browser interface. Cuts HTTP requests out of each
// connection's bytes and hands them to its handler's ServeFile, answers the WebSocket opening
// handshake, reads and writes WebSocket frames on upgraded connections, and refuses TLS.
// The socket library's one worker thread reads and writes every connection; what the handler
// does not serve at once (ServesAtOnce, ReceivesAtOnce) runs on a few request workers
// (TWebWorkers), a connection's requests and messages in their order. A full queue answers
// 503 with Retry-After.
//
// Flow control per request: a connection's next pipelined request is taken only while it is
// owed no answer, neither one a request worker is making nor bytes queued to it up to
// FlowBoundBytes, nor the final answer of a request answered with an interim one (1xx) only,
// which WriteHttp writes later; till then its further bytes wait and the connection is not
// read. So its answers go out in the order of its requests, a WebSocket upgrade is answered
// only behind the answers before it (one the handler does not serve at once runs on a request
// worker; the frames behind it are read once it is upgraded), and a connection with answers
// owed is never closed for its pipeline; its peer's close still ends it. SendJson and
// SendFrame may be called from any thread; what a worker writes for the connection of the
// request it serves goes to that very connection or nowhere.
//
// The request bodies held across the connections, being collected or on a request worker, are
// bounded (BodyBudget): a body arriving past it is answered 503 with Retry-After and the
// connection closed, one line per burst.
//
// A request body is bounded (SetBodyLimit): once the head is in, the handler may refuse the
// request (OnRequestHead), and a body announced or grown beyond the bound is answered 413;
// either way the connection is closed without reading the body. A chunked body is read to
// its last chunk and handed on unpacked; a chunk size past the bound is answered 413, a line
// that is no chunk size line, or two different lengths, 400, and the connection is closed. A
// head whose framing the strict reader refuses (http_framing) is answered 400 or 501 and the
// connection closed. A connection's phase (TConnectionPhase) follows its requests: head, body,
// then idle once a whole request has come (its next one's first bytes start the time-out
// again), or upgraded for a WebSocket; a full server, or an address at its cap, makes room by
// phase.
//
// WebSocket control frames are held to a rate (TFrameWatch; over it: close 1008); an opcode
// not served is reported on standard error once per connection, with a count when it ends.
//
// Everything kept about a connection is one record (TWebRecord) keyed by its handle, made at
// OnConnect and dropped by Drop, which every end calls: its close, the peer's, "kill socket",
// a close to make room and the stop or restart (OnClosedAtStop). An upgraded connection's
// handler is told that it went (OnPeerDropped on the notifier thread).
//
// Locks: ReadLock (the receive path: bytes to requests) first, then AnswerLock, then the
// socket library's connections lock, then RecordLock (a leaf: the records' map, a record's
// kind and streams). A record goes only under all three of the server's locks, so a record
// found is kept while its finder holds ReadLock or AnswerLock. SendJson to a connection holds
// the connections lock from the check of its kind to the queued write, and the upgrade
// queues its 101 and lists the connection as a WebSocket under that lock: no frame goes
// before the 101 and an answer for a connection that has gone never reaches a later client on
// the same socket number.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/log/burst_count.h"
#include "generic/socket/socketserver.h"
#include "generic/sqlweb/webconnection.h"
#include "generic/sqlweb/webdropnotifier.h"
#include "generic/sqlweb/webrecord.h"
#include "generic/sqlweb/webworkers.h"
#include "generic/string/xstring.h"

namespace Json {
class Value;
}
class HttpOutgoing;
class THttpIncoming;
class THttpOutgoingResponse;
class TSQLWebHandler;

class TWebServer : public TSocketServer {
public:
    static constexpr uint32_t ReceiveSize = 2048;
    static constexpr uint32_t SendSize = 4096;
    // A request head (up to its empty line) longer than this ends the connection.
    static constexpr uint32_t MaxHeadBytes = 64 * 1024;
    // Default bound of a request body, as that of the station server.
    static constexpr uint64_t DefaultBodyLimit = uint64_t(16) << 20;
    // No bound, raised by a handler or not, goes beyond what the packet detector collects.
    static constexpr uint64_t MaxBodyLimit = THttpPacketDetector::MaxMessageBytes - MaxHeadBytes;
    // Bound of the request bodies held across the connections, as that of the station server;
    // a request alone is held to its own bound only.
    static constexpr uint64_t BodyBudget = uint64_t(64) << 20;
    // A connection whose request (head and body) has not come complete within this long of its
    // opening, or of the first bytes of a next request, is closed.
    static constexpr uint32_t DefaultRequestTimeoutSeconds = 30;
    // Lowest WebSocket protocol version taken.
    static constexpr int64_t WebSocketVersion = 13;

    // The TLS switch and the text change nothing: the server speaks plain HTTP only.
    TWebServer(TSQLWebHandler* handler, bool ssl = false, const xstring& text = xstring());
    ~TWebServer() override;

    // Request-head time-out of the connections accepted from now on; at most one day.
    void SetRequestTimeout(uint32_t seconds);
    // Bound of a request body in bytes, for requests whose head comes from now on; 0 takes
    // the default, and no bound goes beyond MaxBodyLimit.
    void SetBodyLimit(uint64_t bytes);
    uint64_t GetBodyLimit() const { return BodyLimit; }

    // The connection is open and upgraded.
    bool IsWebSocket(const TWebConnection& connection) const;
    // Ends the request workers: work not started is dropped, work that runs is waited for.
    // StartRequests takes requests again; the server starts with them taken.
    void StopRequests();
    void StartRequests();
    // Hands an ended or closed connection to the handler's OnPeerDropped on the server's
    // notifier thread: for a handler that could not take it where it learnt of it.
    void ReportPeerGone(const TWebConnection& connection);
    // How long such a report may wait for the handler (its own bounded wait for its lock)
    // before one line says so; 0: never.
    void SetDropPatience(uint32_t milliseconds);

    // One text frame of the compact JSON, only while that very connection is open and
    // upgraded; false for a null value or when nothing was queued.
    bool SendJson(const TWebConnection& connection, const Json::Value* value);
    // One unmasked frame with the given first byte, as SendJson.
    bool SendFrame(const TWebConnection& connection, const std::string& payload, uint8_t first);

    // Answers one HTTP request of the connection; false for a null request or a connection
    // that has gone. HEAD is answered as GET where the handler does not serve it as HEAD,
    // without the body.
    bool HandleRequest(const TWebConnection& connection, THttpIncoming* request);

    // Every answer of this server forbids framing: the guard's headers go in behind the start
    // line unless the message sets them. Hides the socket library's WriteHttp, so that the
    // answers the handler writes itself carry them too. Nothing is written once the
    // connection has gone. An answer to HEAD goes without its body, with the headers of GET.
    bool WriteHttp(const TWebConnection& connection, const HttpOutgoing* message, bool closeAfterSend = false);
    // Hides the socket library's: the streamed answer is owed to its connection till its
    // source ends (its next request waits for it); false when the connection has gone. The
    // source of an answer to HEAD is dropped unread (the close asked with it still follows).
    bool WriteStream(const TWebConnection& connection, std::unique_ptr<TSendSource> source,
                     bool closeAfterSend = false);

protected:
    // Answers go out in SendSize pieces: without Nagle's delay, so that the last piece of an
    // answer does not wait for the peer's delayed acknowledgement.
    void OnConnect(const TConnectionHandle& connection) override;
    void OnDisconnect(const TConnectionHandle& connection) override;
    void OnSent(const TConnectionHandle& connection, uint32_t length, int32_t value1, int32_t value2) override;
    void OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent, int32_t value1,
                      int32_t value2) override;
    void Log(int code, const std::string& text) override;
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override;

    // The stop closed the connection: its record goes.
    void OnClosedAtStop(const TConnectionHandle& connection) override;

private:
    class TOwedAnswer;

    // Records (webserver.cpp). The record of the connection; null when it has none (gone).
    TWebRecord* Find(const TWebConnection& connection);
    // The one end of a connection's record, whatever ended it.
    void Drop(const TWebConnection& connection);
    bool IsUpgraded(const TWebConnection& connection) const;
    // A line for the operator's log.
    void Note(const std::string& text, int level);
    // A refusal's line, which a client can repeat per connection or request: once per burst
    // of that kind and the client's address, with a count.
    void NoteRefusal(const std::string& kind, const TWebConnection& connection, const std::string& text);

    // Flow (webserver_flow.cpp). Takes the connection's waiting bytes request by request while
    // it is owed no answer; holds its reading when it is (ReadLock held).
    void Pump(const TWebConnection& connection, TWebRecord& record);
    // Pump for a connection whose reading is held, once an owed answer was written or sent.
    void Resume(const TWebConnection& connection);
    // The connection waits for its answers before its next request (ReadLock held).
    bool OwesAnswers(const TWebConnection& connection, const TWebRecord& record) const;
    // A connection owed no answer and read again leaves the phase Answering; a request it has
    // begun meanwhile is held to the request limit from now (ReadLock held).
    void EndAnsweringWhenPaid(const TWebConnection& connection, TWebRecord& record);
    // Streamed answers of the connection whose source has not ended.
    uint32_t StreamsOf(const TWebConnection& connection) const;
    // A streamed answer's source ended (read to its end) or went unread.
    void StreamEnded(const TWebConnection& connection, bool ended);
    // A request handed to a request worker is answered, or dropped; the next request is taken
    // when it was answered with a final answer.
    void Settle(const TWebConnection& connection, uint64_t bytes, bool answered);
    // A complete request: served at once, or handed to a request worker (ReadLock held).
    void Dispatch(const TWebConnection& connection, TWebRecord& record, std::unique_ptr<THttpIncoming> request);
    // A request served on the socket thread; one answered with an interim answer only stays
    // owed till its final answer (ReadLock held).
    void ServeInPlace(const TWebConnection& connection, TWebRecord& record, THttpIncoming& request);
    // The answer to a request on a request worker.
    void ServeOnWorker(const TWebConnection& connection, THttpIncoming& request);
    // A message of an upgraded connection, at once or on a request worker.
    void DispatchText(const TWebConnection& connection, const std::string& text);

    // Admission (webserver_admission.cpp), ReadLock held. Counts the bytes the connection's
    // unfinished request holds now.
    void Account(const TWebConnection& connection, TWebRecord& record);
    // Answers 503 and closes a connection whose body arrives past the budget; true then.
    bool RefuseOverBudget(const TWebConnection& connection, TWebRecord& record);
    // rest gets the bytes behind a complete request, which are not read yet.
    void ReceiveHttp(const TWebConnection& connection, TWebRecord& record, const char* data, uint32_t length,
                     std::string& rest);
    // Closes the connection when its unfinished request head grows past MaxHeadBytes; true then.
    bool EnforceBounds(const TWebConnection& connection, TWebRecord& record);
    // Once the head of the connection's request is in (data holds the request so far): asks
    // the handler about a request with a body, then holds the body to the bound. False when
    // the request was refused.
    bool AdmitBody(const TWebConnection& connection, TWebRecord& record, const char* data, uint32_t length,
                   const THttpScan& scan);
    // The same for the request the detector holds unfinished.
    bool AdmitHeld(const TWebConnection& connection, TWebRecord& record);
    // The body bound of a request: the handler's word on its head; false when it refused.
    bool AdmitHead(const TWebConnection& connection, TWebRecord& record, const char* data, uint64_t bodyStart,
                   const THttpScan& scan, uint64_t& limit);
    // Answers and closes the connection; what it still sends is dropped.
    void Refuse(const TWebConnection& connection, TWebRecord& record, THttpOutgoingResponse& answer);
    // Answers 400 (or status) and closes: the request's body framing cannot be read.
    void RefuseFraming(const TWebConnection& connection, TWebRecord& record, const std::string& reason,
                       int32_t status = 400);
    // RefuseFraming for a held request whose framing the head reader refused; true then.
    bool RefuseHeldFraming(const TWebConnection& connection, TWebRecord& record);
    // The same for a held request whose head is complete but whose length is unreadable; true then.
    bool RefuseBadHead(const TWebConnection& connection, TWebRecord& record);
    // A TLS or SSL client hello is answered with eight zero bytes and the close.
    bool RefuseTls(const TWebConnection& connection, const char* data, uint32_t length);
    // A request line that the strict reader refused is answered 400 (no request line) or 501
    // (a method this server does not serve) and closed; true then.
    bool RefuseMethod(const TWebConnection& connection, TWebRecord& record);

    // WebSocket sessions (webserver_websocket.cpp). Frames of an upgraded connection (ReadLock).
    void ReceiveFrames(const TWebConnection& connection, TWebRecord& record, const char* data, uint32_t length);
    // Counts the control frames of a read; false when the connection went over the rate bound
    // and is being closed (1008).
    bool HoldControlRate(const TWebConnection& connection, TFrameWatch& watch, uint64_t controlFrames);
    // The opening handshake; true when the request is done (answered 101, refused version or
    // the handler's own answer).
    bool Upgrade(const TWebConnection& connection, THttpIncoming& request, THttpOutgoingResponse& answer);
    // Queues the 101 and lists the connection as a WebSocket in one step; false when it has gone.
    bool ListUpgraded(const TWebConnection& connection, const THttpOutgoingResponse& answer);
    // Frame to the connection while it is open and upgraded.
    bool SendToConnection(const TWebConnection& connection, const std::string& frame);

    // Answers (webserver_answer.cpp). Serves one request and writes its answer.
    void Answer(const TWebConnection& connection, THttpIncoming& request);
    // A HEAD request that the handler did not serve, served as GET (its answer's body is
    // dropped when written); false when that is not served either.
    bool ServeHeadAsGet(const TWebConnection& connection, THttpIncoming& request, THttpOutgoingResponse& answer);
    // Writes the answer; "Connection" tells whether the connection stays open.
    void WriteAnswer(const TWebConnection& connection, THttpOutgoingResponse& answer, bool close);
    // Writes the answer with send(close, bodiless) and notes it for the connection's request:
    // an interim answer (1xx) leaves it owed till its final one is written, and never closes
    // the connection: a close asked with it goes with the final answer. bodiless: the request
    // is a HEAD, whose answer goes without its body.
    template <typename Send>
    bool WriteNoted(const TWebConnection& connection, const HttpOutgoing& message, bool closeAfterSend, Send send);
    // A request of the connection is being served from now: nothing of its answer written yet.
    // A bodiless one (HEAD) gets every answer written for it without the body.
    void BeginAnswer(const TWebConnection& connection, bool bodiless);
    // The request of the connection being answered is bodiless (HEAD).
    bool AnswersBodiless(const TWebConnection& connection);
    // The work of the connection's request ended (answered: it ran); true when the request
    // stays owed for a final answer not written yet.
    bool AwaitsFinal(const TWebConnection& connection, bool answered);
    // The final answer of a request that awaited it was written: true once.
    bool TakeFinal(const TWebConnection& connection);

    TSQLWebHandler* Handler;
    // Guards the receive path (see the lock order); taken by the socket thread and by a
    // request worker that resumes its connection. Recursive: a request the workers refuse is
    // settled under it.
    mutable std::recursive_mutex ReadLock;
    // What was written of the answers (see the lock order); held while an answer is queued.
    std::mutex AnswerLock;
    mutable std::mutex RecordLock;
    std::map<TWebConnection, TWebRecord> Records;
    // Bytes held by requests being collected or on a request worker (ReadLock).
    uint64_t HeldBodyBytes = 0;
    std::atomic<uint64_t> BodyLimit{DefaultBodyLimit};
    // Reports ended WebSocket connections to the handler outside the connection lock.
    std::unique_ptr<TWebDropNotifier> DropNotifier;
    std::unique_ptr<TWebWorkers> Workers;
    // Refusal lines per kind and address; their counts are written at StopRequests.
    TBurstCount Refusals;
};
