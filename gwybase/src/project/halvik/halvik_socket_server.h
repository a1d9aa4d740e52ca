#pragma once
// THalvikSocketServer: the server on the station port on which the PMS calls back. Each
// call is one connection: one HTTP request, one answer, close. A request is its head and
// exactly its body (its Content-Length or its chunks, else none); bytes behind it go with the
// close. A request line or head that the strict reader refuses, and a chunk size over the
// bound, are answered (400, 501, 413) and closed at once. Callers outside the allow-list
// (loopback and the configured PMS hosts unless "System"/"StationCallers" names others) are
// refused at accept, before a byte of theirs is read. A request is collected on the socket
// worker; one whose body is over "System"/"StationBodyLimit" bytes, or whose announced length
// is no number within it, is answered 413 and closed. The bodies held across the connections
// of callers other than the PMS hosts are bounded by "System"/"StationBodyBudget": past it a
// caller gets 503 and the close. Complete requests of the PMS hosts are answered on a lane of
// their own, those of other callers on another, so a PMS call never waits behind another
// caller's. An answer is written only to the connection that sent its request. A connection
// that does not complete its request within "System"/"StationRequestTimeout" seconds is
// closed; an address at its cap makes room among its own connections (see
// TSocketBase::SetAdmission).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/log/burst_count.h"
#include "project/halvik/halvik_socket_server_lane.h"
#include "generic/socket/socketserver.h"
#include "generic/string/xstring.h"
#include "project/automate/automate_numbers.h"

class THalvikCommunication;
class THalvikHost;
class THttpAssembly;
class THttpIncoming;
class THttpOutgoingResponse;

class THalvikSocketServer : public TSocketServer {
public:
    static constexpr uint32_t kChunkSize = 1024;
    // Bytes read from a connection at a time: a large request in pieces of a chunk would cost
    // the worker a round per KiB over all connections.
    static constexpr uint32_t kReceiveSize = 64 * 1024;
    // Longest wait for a locked automate before a dispatcher call is answered busy (scaled).
    static constexpr uint32_t kLockedWaitMs = 5000;
    static constexpr int32_t kLoginDelaySeconds = 1;
    static constexpr int32_t kKeyCodingAutomate = automate_number::kKeyCoding;
    static constexpr int32_t kKeyCodingMessage = 34;
    static constexpr const char* kStatusPath = "/status";
    // Default bound of a request body, as that of an XML text.
    static constexpr uint64_t kDefaultBodyLimit = uint64_t(16) << 20;
    // Default bound of the bodies held across the connections of other callers than the PMS.
    static constexpr uint64_t kDefaultBodyBudget = uint64_t(64) << 20;
    // Default time for a connection to complete its request, head and body (scaled).
    static constexpr uint32_t kDefaultRequestTimeoutSeconds = 60;
    // Memory freed after a request of this many bytes goes back to the system.
    static constexpr uint64_t kTrimBytes = uint64_t(1) << 20;

    explicit THalvikSocketServer(THalvikCommunication& link);
    ~THalvikSocketServer() override;

    // Reads the allow-list setting; the default holds the loopback addresses and the
    // ComServer and function server addresses of the link. Reads the admission settings too.
    void ReadAllowList();
    // Reads "System"/"StationRequestTimeout" (seconds; empty or 0: the default) and keeps room
    // for the ComServer and function server addresses.
    void ReadAdmission();
    bool IsAllowedCaller(const xstring& address) const;
    // Reads "System"/"StationBodyLimit" and "System"/"StationBodyBudget" (bytes; empty or 0:
    // the default; the budget is at least the limit).
    void ReadBodyLimit();
    uint64_t GetBodyLimit() const { return BodyLimit; }
    uint64_t GetBodyBudget() const { return BodyBudget; }
    // Bytes that requests being collected or answered hold now.
    uint64_t GetHeldBytes() const { return HeldBytes; }
    // Complete requests the lanes have served (one per request and connection).
    uint64_t GetProcessedPieces() const { return ProcessedPieces; }
    // Bytes the collecting of requests has moved so far, buffer growth included.
    uint64_t GetAssembledBytes() const { return AssembledBytes; }

    // Answers one complete request on the connection that sent it.
    void ProcessPacket(THttpIncoming* request, const TConnectionHandle& connection);
    // The status page for a GET of "/status"; false for another path.
    bool GetStatusPage(const THttpIncoming& request, xstring& page);

    // The fixed empty envelope.
    static std::string EmptyEnvelope();
    // A SOAP 1.1 fault document with the code and the text.
    static std::string FaultText(uint32_t code, const char* text);

protected:
    // Refuses a caller not on the allow-list; one line per burst.
    bool AdmitCaller(const sockaddr_storage& address) override;
    void OnConnect(const TConnectionHandle& connection) override;
    void OnDisconnect(const TConnectionHandle& connection) override;
    void OnClosedAtStop(const TConnectionHandle& connection) override;
    // Collects a connection's bytes until its request is complete and hands it to its lane
    // (socket worker thread).
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override;
    // Failures of the worker: the emergency shutdown.
    void Log(int code, const std::string& text) override;
    // Refusals and closings of admission: a level-4 line.
    void LogRoutine(int code, const std::string& text) override;

private:
    // Where a connection's request is.
    enum class TCallPhase { COLLECTING, HANDED_OVER, REFUSED };
    // What became of a connection's bytes.
    enum class TCollected { WAITING, COMPLETE, TOO_LARGE, BAD_FRAMING, OVER_BUDGET, NO_REQUEST };
    struct TCall {
        // From a configured PMS host: its own lane, and the budget does not refuse it.
        bool Pms = false;
        TCallPhase Phase = TCallPhase::COLLECTING;
        std::unique_ptr<THttpAssembly> Assembly;
    };

    // Forgets the connection and gives back the bytes its request held; every way a
    // connection ends calls it (its close, the peer's, the stop or restart).
    void Drop(const TConnectionHandle& connection);
    // Adds the bytes to the connection's request (assembly lock held).
    TCollected Collect(TCall& call, const char* data, uint32_t length);
    // Serves one complete request (a lane's thread).
    void Serve(THalvikRequest& request);
    bool IsPmsHost(const xstring& address) const;
    // Gives back bytes no longer held.
    void Release(uint64_t bytes);
    // Writes the answer with close to the connection.
    void Answer(const TConnectionHandle& connection, const THttpOutgoingResponse& answer);
    // POST on the SOAP path; false when nothing is to be written here.
    bool AnswerSoap(const THttpIncoming& request, const TConnectionHandle& connection, THttpOutgoingResponse& answer);
    // A fault when the body holds no call element or one that is not the function named;
    // true when it is the function.
    bool CallMatches(const THttpIncoming& request, const TConnectionHandle& connection, const xstring& function,
                     THttpOutgoingResponse& answer);
    bool AnswerDispatcher(const THttpIncoming& request, const TConnectionHandle& connection, const xstring& function,
                          THttpOutgoingResponse& answer);
    // False when the key-coding automate took the call and answers it itself.
    bool AnswerCardData(const THttpIncoming& request, const TConnectionHandle& connection,
                        THttpOutgoingResponse& answer);
    void AnswerGet(const THttpIncoming& request, THttpOutgoingResponse& answer);

    THalvikCommunication& Link;
    THalvikHost& Host;
    // Answers 413 and closes the connection of a request over the body limit.
    void RefuseTooLarge(const TConnectionHandle& connection);
    // Answers 503 and closes the connection of a request past the budget; one line per burst.
    void RefuseOverBudget(const TConnectionHandle& connection);
    // Answers status (400, 501) and closes the connection of a request whose framing is refused.
    void RefuseFraming(const TConnectionHandle& connection, int32_t status);
    // Sets the dispatcher's hold event while a lane dispatches; cleared when none does.
    class THold;

    // Frees what the allocator holds after a request of that many bytes has gone.
    static void ReleaseLarge(uint64_t bytes);

    // Lines that a caller can repeat per connection or request (refusals, unknown or refused
    // calls): once per burst of the caller's address.
    TBurstCount Bursts;
    mutable std::mutex AllowLock;
    std::vector<xstring> AllowList;
    std::vector<xstring> PmsHosts;
    std::atomic<uint64_t> BodyLimit{kDefaultBodyLimit};
    std::atomic<uint64_t> BodyBudget{kDefaultBodyBudget};
    std::atomic<uint64_t> HeldBytes{0};
    // The connections and their requests; an entry lives from OnConnect to Drop.
    std::mutex AssemblyLock;
    std::map<TConnectionHandle, TCall> Calls;
    std::mutex HoldLock;
    int32_t Holders = 0;
    std::atomic<uint64_t> ProcessedPieces{0};
    std::atomic<uint64_t> AssembledBytes{0};
    // Last: their threads call the members above until they are stopped.
    THalvikRequestLane PmsLane;
    THalvikRequestLane OtherLane;
};
