#pragma once
// THalvikSocketServer: the server on the station port on which the PMS calls back. Each
// call is one connection: one HTTP request, one answer, close. Requests are answered one at
// a time on the socket dispatcher thread. Callers outside the allow-list (loopback and the
// configured PMS hosts unless "System"/"StationCallers" names others) are refused at once.
// A request is collected on the socket worker and reaches the dispatcher thread whole; one
// whose body is over "System"/"StationBodyLimit" bytes, or whose announced length is no
// number within it, is answered 413 and closed. A connection that does not complete its
// request within "System"/"StationRequestTimeout" seconds is closed; the configured PMS hosts
// keep room when one address has its cap (see TSocketBase::SetAdmission).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/socket/logburst.h"
#include "generic/socket/socketserver.h"
#include "generic/string/xstring.h"
#include "project/automate/automate_numbers.h"

class THalvikCommunication;
class THalvikHost;
class THttpAssembly;
class THttpIncoming;
class THttpOutgoingResponse;
class THttpPacketDetector;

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
    // Reads "System"/"StationBodyLimit" (bytes; empty or 0: the default).
    void ReadBodyLimit();
    uint64_t GetBodyLimit() const { return BodyLimit; }
    // Received pieces the dispatcher thread has processed (one per request and connection).
    uint64_t GetProcessedPieces() const { return ProcessedPieces; }
    // Bytes the collecting of requests has moved so far, buffer growth included.
    uint64_t GetAssembledBytes() const { return AssembledBytes; }

    // Answers one complete request on the connection.
    void ProcessPacket(THttpIncoming* request, int socket);
    // The status page for a GET of "/status"; false for another path.
    bool GetStatusPage(const THttpIncoming& request, xstring& page);

    // The fixed empty envelope.
    static std::string EmptyEnvelope();
    // A SOAP 1.1 fault document with the code and the text.
    static std::string FaultText(uint32_t code, const char* text);

protected:
    void OnConnect(int socket) override;
    void OnDisconnect(int socket) override;
    // Collects a connection's bytes until its request is complete (socket worker thread).
    void OnReceive(int socket, const char* data, uint32_t length) override;
    // Failures of the worker: the emergency shutdown.
    void Log(int code, const std::string& text) override;
    // Refusals and closings of admission: a level-4 line.
    void LogRoutine(int code, const std::string& text) override;
    bool ProcessReceived(int32_t id) override;

private:
    // POST on the SOAP path; false when nothing is to be written here.
    bool AnswerSoap(const THttpIncoming& request, int socket, THttpOutgoingResponse& answer);
    bool AnswerDispatcher(const THttpIncoming& request, int socket, const xstring& function,
                          THttpOutgoingResponse& answer);
    // False when the key-coding automate took the call and answers it itself.
    bool AnswerCardData(const THttpIncoming& request, int socket, THttpOutgoingResponse& answer);
    void AnswerGet(const THttpIncoming& request, THttpOutgoingResponse& answer);

    THalvikCommunication& Link;
    THalvikHost& Host;
    std::unique_ptr<THttpPacketDetector> Detector;
    // Answers 413 and closes the connection of a request over the body limit.
    void RefuseTooLarge(int socket);

    // Frees what the allocator holds after a request of that many bytes has gone.
    static void ReleaseLarge(uint64_t bytes);

    TLogBurst CallerRefusals;
    mutable std::mutex AllowLock;
    std::vector<xstring> AllowList;
    std::atomic<uint64_t> BodyLimit{kDefaultBodyLimit};
    // Requests being collected per connection; a refused connection keeps a null entry until
    // it is gone, so that its further bytes are dropped.
    std::mutex AssemblyLock;
    std::map<int, std::unique_ptr<THttpAssembly>> Assemblies;
    std::atomic<uint64_t> ProcessedPieces{0};
    std::atomic<uint64_t> AssembledBytes{0};
};
