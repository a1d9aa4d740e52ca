#pragma once
// THalvikClient: the connection to the PMS for one hotel (client number), or with client
// number -1 to the function server. Every request is one HTTP POST on a TCP connection of
// its own; the answer goes to the automate that waits on that connection, or is handled
// here (log-in and log-out results). An automate has one request under way: a new one
// closes the connection of the earlier one first, and answers and ends carry the
// automate's request number, so that one of an earlier request is dropped.
//
// Lock order: link lock -> this object's lock (SendRequest, Login) -> pending lock. The
// socket hooks run on the worker thread without this object's lock and never wait for an
// automate, the link or the dispatcher: answers and server-id reports go to the watch thread
// of the pending requests, which calls out with no lock held. Stop refuses every later request, so a sender that still holds the
// client after the link dropped it gets false.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "generic/http/httpassembly.h"
#include "generic/socket/socketclient.h"
#include "generic/string/xstring.h"
#include "platform/event.h"
#include "project/halvik/pending_requests.h"
#include "project/halvik/server_address.h"

class TAutomate;
class THalvikCommunication;
class THalvikHost;
class THttpIncoming;
class XSOAP;
class XXML;

class THalvikClient : public TSocketClient {
public:
    static constexpr uint32_t kChunkSize = 1024;
    static constexpr int32_t kMaxSendBackoff = 10;
    static constexpr uint32_t kBackoffStepMs = 100;
    static constexpr uint32_t kNameRetryMs = 100;
    static constexpr uint16_t kLingerSeconds = 5;
    // A new log-in after a lost connection.
    static constexpr int64_t kReloginSeconds = 30;
    static constexpr uint32_t kTaskFlagsLost = 4;
    // Log-ins without an answer before the interface restarts.
    static constexpr int32_t kMaxUnansweredLogins = 5;
    static constexpr int64_t kRestartQuietSeconds = 7200;
    static constexpr int64_t kRestartDelaySeconds = 3;
    static constexpr uint32_t kRestartTaskFlags = 22;
    // Pauses around handing over a connection the log-in cannot use.
    static constexpr uint32_t kDropPauseMs = 50;
    static constexpr uint32_t kDropClosePauseMs = 150;

    THalvikClient(THalvikCommunication& link, int32_t client);
    ~THalvikClient() override;

    // A SOAP request: the root element's name is the action. No connection: a new one.
    bool SendRequest(const XXML* request, TAutomate* automate, const TConnectionHandle& connection = {});
    // Connects when there is no connection, registers the automate and writes the bytes.
    bool SendPacket(const xstring& bytes, const xstring& label, TAutomate* automate, const TServerAddress& address,
                    TConnectionHandle connection);
    // One log-in request, or the alive probe of the function-server connection.
    bool Login(bool inhouseCheck);
    // Handles one complete HTTP answer on the connection.
    void ProcessPacket(THttpIncoming* incoming, const TConnectionHandle& connection);
    // The server counts as lost; a log-in follows. Reported from the watch thread, so that
    // no sender calls the link or the dispatcher under this object's lock.
    void OnConnectionLost(const TServerAddress& address);
    // Appends the raw answer to the client's debug file (bounded).
    void WriteDebugLog(int socket, const THttpIncoming* incoming);
    // Forgets the waiting entries of that automate (the dispatcher removes it).
    void RemoveAutomate(int32_t number, int32_t automateClass);
    // Refuses later requests, stops the worker and wakes the automates still waiting.
    void Stop();

    int32_t GetClient() const { return Client; }
    int32_t GetSendBackoff() const { return SendBackoff; }
    int32_t GetUnansweredLogins() const { return UnansweredLogins; }
    size_t GetPendingCount() { return Pending.Count(); }
    // Set by a GWYLogoutResult.
    platform::TEvent& GetLogoutEvent() { return LogoutEvent; }

    // The debug file holds at most this many bytes; older text is dropped at the limit.
    static constexpr uint64_t kDebugLogLimit = 1 << 20;
    // At most this many bytes of one answer are copied into it.
    static constexpr uint32_t kDebugAnswerLimit = 16 * 1024;
    // Body bytes of one answer; past them the connection is closed as if it had ended.
    static constexpr uint64_t kAnswerBodyLimit = uint64_t(16) << 20;

protected:
    void OnDisconnect(const TConnectionHandle& connection) override;
    void OnSent(const TConnectionHandle& connection, uint32_t length, int32_t value1, int32_t value2) override;
    // Finds the waiting automate by the handle the bytes were written for: a stale write to
    // an earlier connection on the number never releases a later connection's automate.
    void OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent, int32_t value1,
                      int32_t value2) override;
    void OnClosedAtStop(const TConnectionHandle& connection) override;
    void OnStop() override;
    void Log(int code, const std::string& text) override;
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override;

private:
    void LogLine(const xstring& text, int32_t level);
    // Connect with the 11002 retry; invalid after logging the error.
    TConnectionHandle ConnectTo(const TServerAddress& address);
    // Tells the link that the PMS could not be reached and logs the error as a debug line.
    void NoteConnectFailure(const TServerAddress& address, int error);
    // Closes the connections of the automate's requests still waiting for an answer.
    void AbandonEarlierRequests(const TAutomate* automate);
    // The answer without a waiting automate.
    void HandleAction(XSOAP& answer, const THttpIncoming& incoming, const TConnectionHandle& connection);
    void HandleLoginResult(XSOAP& answer, const THttpIncoming& incoming, const TConnectionHandle& connection);
    // Releases the automate of a connection that ended; it is woken after the back-off.
    void ReleaseAutomate(const TConnectionHandle& connection, TPendingRequests::TEntry& entry);
    // The server of the client was detected; reported from the watch thread.
    void ReportDetected(const TConnectionHandle& connection);
    void ReportLost(const TServerAddress& address);
    // Hands a connection the log-in cannot use to the worker and closes it.
    void DropConnection(const TConnectionHandle& connection);
    // Takes back the count of a log-in that was not sent.
    void UncountLogin();
    // Acts on the count of unanswered log-ins including the one just sent; false when a recent
    // forced restart keeps this one quiet.
    bool CheckUnansweredLogins(int32_t unanswered);
    bool LoginFunctionServer();
    std::unique_ptr<XXML> MakeLoginRequest(bool inhouseCheck);

    THalvikCommunication& Link;
    THalvikHost& Instance;
    // The answer bytes of each connection so far (null for one closed over the bound, until it
    // is gone); worker thread only, and OnClosedAtStop once the worker has stopped.
    std::map<TConnectionHandle, std::unique_ptr<THttpAssembly>> Answers;
    platform::TEvent LogoutEvent;
    std::atomic<int32_t> SendBackoff{0};
    std::atomic<int32_t> UnansweredLogins{0};
    const int32_t Client;
    // Set by Stop; no request goes out and nothing is reported afterwards.
    std::atomic<bool> Stopped{false};
    // Last: its thread ends first, before the members it reads.
    TPendingRequests Pending;
};
