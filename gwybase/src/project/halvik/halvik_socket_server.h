#pragma once
// THalvikSocketServer: the server on the station port on which the PMS calls back. Each
// call is one connection: one HTTP request, one answer, close. Requests are answered one at
// a time on the socket dispatcher thread. Callers outside the allow-list (loopback and the
// configured PMS hosts unless "System"/"StationCallers" names others) are refused at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/socket/socketserver.h"
#include "generic/string/xstring.h"
#include "project/automate/automate_numbers.h"

class THalvikCommunication;
class THalvikHost;
class THttpIncoming;
class THttpOutgoingResponse;
class THttpPacketDetector;

class THalvikSocketServer : public TSocketServer {
public:
    static constexpr uint32_t kChunkSize = 1024;
    // Longest wait for a locked automate before a dispatcher call is answered busy (scaled).
    static constexpr uint32_t kLockedWaitMs = 5000;
    static constexpr int32_t kLoginDelaySeconds = 1;
    static constexpr int32_t kKeyCodingAutomate = automate_number::kKeyCoding;
    static constexpr int32_t kKeyCodingMessage = 34;
    static constexpr const char* kStatusPath = "/status";

    explicit THalvikSocketServer(THalvikCommunication& link);
    ~THalvikSocketServer() override;

    // Reads the allow-list setting; the default holds the loopback addresses and the
    // ComServer and function server addresses of the link.
    void ReadAllowList();
    bool IsAllowedCaller(const xstring& address) const;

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
    void Log(int code, const std::string& text) override;
    bool ProcessReceived(int32_t id) override;

private:
    // POST on the SOAP path; false when nothing is to be written here.
    bool AnswerSoap(const THttpIncoming& request, int socket, THttpOutgoingResponse& answer);
    bool AnswerDispatcher(const THttpIncoming& request, const xstring& function, THttpOutgoingResponse& answer);
    // False when the key-coding automate took the call and answers it itself.
    bool AnswerCardData(const THttpIncoming& request, int socket, THttpOutgoingResponse& answer);
    void AnswerGet(const THttpIncoming& request, THttpOutgoingResponse& answer);

    THalvikCommunication& Link;
    THalvikHost& Host;
    std::unique_ptr<THttpPacketDetector> Detector;
    mutable std::mutex AllowLock;
    std::vector<xstring> AllowList;
};
