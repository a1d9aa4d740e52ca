/*
 * Sends SOAP requests over socket connections to the servers the link names, and routes their
 * answers back. SendRequest builds an HTTP POST; SendPacket connects when needed, registers the
 * connection in Pending with its automate and request number, and writes the bytes. The socket
 * hooks gather answer bytes per connection in Answers until an HTTP message is complete.
 * ProcessPacket then gives the SOAP document to the waiting automate, or handles log-in, log-out
 * and faults itself. Disconnects and failed sends release the automate after a growing back-off.
 * Lost servers are reported through Pending.Post and may schedule a new log-in, and Stopped makes
 * new sends close their connection at once.
 */
#include "project/halvik/halvik_client.h"

#include <algorithm>
#include <cstring>

#include "generic/callback/functor.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingrequest.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "generic/xml/xsoap.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"
#include "project/automate/automate.h"
#include "project/halvik/halvik_communication.h"
#include "project/halvik/halvik_host.h"
#include "project/halvik/halvik_settings.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr char kAlive[] = "Still Alive";
// The length leaves out the terminating zero, so only the text's bytes are compared.
constexpr uint32_t kAliveLength = sizeof(kAlive) - 1;

// " for automate: n.c" when an automate is named.
void AppendAutomate(xstream& line, const TPendingRequests::TEntry* entry)
{
    if (entry)
        line << " for automate: " << entry->Number << "." << entry->Class;
}

} // namespace

THalvikClient::THalvikClient(THalvikCommunication& link, int32_t client)
    : TSocketClient(kChunkSize, kChunkSize), Link(link), Instance(link.GetHost()), Client(client),
      Pending([this](const TPendingRequests::TEntry& entry) {
          xstream line;
          line << "halvik: no answer";
          if (entry.Number != 0)
              line << " for automate: " << entry.Number << "." << entry.Class;
          line << " over socket " << entry.Socket << ", connection closed";
          LogLine(line.str(), 4);
          CloseConnection(entry.Handle());
      })
{
}

THalvikClient::~THalvikClient()
{
    // Set before the join, so posted reports that still run see the stop and skip their work.
    Stopped = true;
    // Its hooks use the members: a worker that did not stop in time is waited for. The link
    // frees its clients without its own lock held.
    JoinWorker();
}

void THalvikClient::Stop()
{
    // Set first, so a send that starts after this closes its connection instead of registering it.
    Stopped = true;
    StopWorker();
}

void THalvikClient::LogLine(const xstring& text, int32_t level)
{
    Instance.Log(text, level);
}

bool THalvikClient::SendRequest(const XXML* request, TAutomate* automate, const TConnectionHandle& connection)
{
    scope_lock lock(*this);
    // A null request or a stopped client still closes the connection passed in, so the caller's
    // handle is not left open.
    if (Stopped || !request) {
        CloseConnection(connection);
        return false;
    }
    const xstring action = request->GetRootName();
    TServerAddress address;
    // The link fills the address from the client number and the request's root name, so the target
    // can differ per action.
    Link.GetServerAddress(Client, action, address);
    const THttpOutgoingRequest http(request, HTTP_POST, address.Path, address.IP, uint32_t(address.Port), "", 2);
    return SendPacket(http.Get(), action, automate, address, connection);
}

TConnectionHandle THalvikClient::ConnectTo(const TServerAddress& address)
{
    // Timeouts outside 1..kLongestConnectTimeout seconds, such as 0 or a negative value, fall back
    // to kDefaultConnectTimeout.
    const int32_t seconds = address.Timeout >= 1 && address.Timeout <= halvik::kLongestConnectTimeout
                                ? address.Timeout
                                : halvik::kDefaultConnectTimeout;
    // Clamped before the narrowing cast: e.g. 70000 becomes 65535 instead of wrapping.
    const uint16_t port = uint16_t(std::clamp(address.Port, 0, 65535));
    TConnectionHandle connection = Connect(address.IP, port, uint32_t(seconds));
    if (connection.IsValid()) {
        Link.NoteReach(address, 0);
        return connection;
    }
    int error = platform::WSAGetLastError();
    // Only WSATRY_AGAIN gets a second attempt, after the scaled kNameRetryMs pause.
    if (error == platform::WSATRY_AGAIN) {
        platform::Sleep(platform::ScaledMs(kNameRetryMs));
        connection = Connect(address.IP, port, uint32_t(seconds));
        if (connection.IsValid()) {
            Link.NoteReach(address, 0);
            return connection;
        }
        // The second attempt's own error is not read: the failure is reported as WSATRY_AGAIN.
        error = platform::WSATRY_AGAIN;
    }
    NoteConnectFailure(address, error);
    return {};
}

void THalvikClient::NoteConnectFailure(const TServerAddress& address, int error)
{
    // An error of 0 is passed on as -1, so a failure is never noted with the 0 that a successful
    // connect reports.
    Link.NoteReach(address, error != 0 ? error : -1);
    xstream line;
    // Time-outs, refusals and unknown hosts are logged as ordinary network errors; every other
    // code is logged as unexpected.
    if (error == platform::WSAETIMEDOUT || error == platform::WSAECONNREFUSED || error == platform::WSAHOST_NOT_FOUND)
        line << "halvik: network error " << error;
    else
        line << "halvik: unexpected network error " << error;
    LogLine(line.str(), 7);
}

bool THalvikClient::SendPacket(const xstring& bytes, const xstring& label, TAutomate* automate,
                               const TServerAddress& address, TConnectionHandle connection)
{
    scope_lock lock(*this);
    if (Stopped) {
        CloseConnection(connection);
        return false;
    }
    // One request of an automate at a time: an earlier one's connection is closed first, so
    // that its answer cannot come any more.
    AbandonEarlierRequests(automate);
    // Without a given connection one is opened here; if that fails, the server is reported as
    // lost.
    if (!connection.IsValid()) {
        connection = ConnectTo(address);
        if (!connection.IsValid()) {
            OnConnectionLost(address);
            return false;
        }
    }
    const int socket = connection.Socket;
    xstream line;
    line << "halvik: send packet '" << label << "'";
    if (automate) {
        SetLinger(connection, kLingerSeconds);
        line << " for automate: " << automate->GetAutomateNumber() << "." << automate->GetAutomateClass();
    }
    line << " over socket " << socket;
    // Without an automate the request number stays 0.
    const uint64_t request = automate ? automate->AwaitNewRequest() : 0;
    // Registration fails while the connection is still registered; the new request number is
    // cancelled so that the automate does not wait for it.
    if (!Pending.Register(connection, automate, request)) {
        if (automate)
            automate->CancelRequest(request);
        line << ", failed (socket still registered)";
        LogLine(line.str(), 4);
        CloseConnection(connection);
        OnConnectionLost(address);
        return false;
    }
    LogLine(line.str(), 6);
    // On success the answer arrives later through OnReceive, and the entry stays in Pending until
    // then.
    if (Write(connection, bytes))
        return true;
    xstream failed;
    failed << "halvik: send request over socket " << socket << " failed, error " << platform::WSAGetLastError();
    LogLine(failed.str(), 4);
    // The caller learns of the failure from the result: the entry must not wait for an answer.
    Pending.Take(connection);
    if (automate)
        automate->CancelRequest(request);
    CloseConnection(connection);
    OnConnectionLost(address);
    return false;
}

void THalvikClient::AbandonEarlierRequests(const TAutomate* automate)
{
    // Abandon hands back the entries it removed for this automate; each one's connection is
    // closed, so a late answer finds no entry.
    for (const TPendingRequests::TEntry& earlier : Pending.Abandon(automate)) {
        xstream line;
        line << "halvik: earlier request for automate: " << automate->GetAutomateNumber() << "."
             << automate->GetAutomateClass() << " over socket " << earlier.Socket << " left, connection closed";
        LogLine(line.str(), 6);
        CloseConnection(earlier.Handle());
    }
}

void THalvikClient::OnConnectionLost(const TServerAddress& address)
{
    // SendPacket calls this with the client's lock held; the report is posted to run later instead
    // of inside that call.
    Pending.Post([this, address] { ReportLost(address); });
}

void THalvikClient::ReportDetected(const TConnectionHandle& connection)
{
    TServerAddress address;
    // The peer's address is copied into a value the posted call captures.
    address.IP = GetPeerAddress(connection);
    address.Port = GetPeerPort(connection);
    address.Client = Client;
    Pending.Post([this, address] {
        if (!Stopped)
            Link.SetServerIdState(true, address);
    });
}

void THalvikClient::ReportLost(const TServerAddress& address)
{
    // Checked again when the report runs, because Stop may come between posting and running.
    if (Stopped)
        return;
    Link.SetServerIdState(false, address);
    TScheduler* const scheduler = Instance.GetScheduler();
    // No log-in task is added while the instance stops or one is already scheduled within
    // kReloginSeconds, so repeated losses do not each add one.
    if (!scheduler || Instance.IsStopping() ||
        scheduler->ExistTaskBefore(THalvikCommunication::kLoginTask, kReloginSeconds))
        return;
    scheduler->AddTask(
        std::make_unique<FunctionPointer::TSimpleFunctor<THalvikCommunication>>(&Link, &THalvikCommunication::Login),
        kReloginSeconds, THalvikCommunication::kLoginTask, kTaskFlagsLost);
}

void THalvikClient::RemoveAutomate(int32_t number, int32_t automateClass)
{
    Pending.RemoveAutomate(number, automateClass);
}

// ---------------------------------------------------------------- socket hooks

void THalvikClient::OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length)
{
    const int socket = connection.Socket;
    // Only client -1 takes this text as a presence signal, and only when the piece is exactly that
    // text.
    if (Client == -1 && length == kAliveLength && std::memcmp(data, kAlive, kAliveLength) == 0) {
        ReportDetected(connection);
        return;
    }
    // A null assembly kept in Answers marks a connection whose answer went over the bound.
    const auto found = Answers.find(connection);
    if (found != Answers.end() && !found->second)
        return; // over the bound and closing: what it still sends goes nowhere
    // The first piece of an answer creates the assembly, which is bounded by kAnswerBodyLimit.
    std::unique_ptr<THttpAssembly>& assembly = Answers[connection];
    if (!assembly)
        assembly = std::make_unique<THttpAssembly>(kAnswerBodyLimit);
    xstream line;
    switch (assembly->Add(data, length)) {
    case THttpAssembly::COMPLETE: {
        THttpIncoming message(assembly->Data(), assembly->Length());
        // The entry is erased before processing, so the next answer on this connection starts a
        // fresh assembly.
        Answers.erase(connection);
        ProcessPacket(&message, connection);
        return;
    }
    case THttpAssembly::WAITING:
        // Once per answer: when its first piece leaves it incomplete.
        if (assembly->Length() != length)
            return;
        line << "halvik: incompleted packet for socket: " << socket << " detected (pending data)";
        break;
    case THttpAssembly::TOO_LARGE:
        line << "halvik: answer over " << kAnswerBodyLimit << " bytes over socket " << socket
             << ", connection closed";
        // Leaves a null entry, so that later bytes are dropped at the check above until the
        // disconnect erases it.
        assembly.reset();
        LogLine(line.str(), 4);
        // Its automate is released as for a connection that ended: retried after the back-off.
        CloseConnection(connection);
        return;
    case THttpAssembly::BAD_FRAMING: {
        // An answer whose chunks break their framing is unusable; nothing more is read of it.
        THttpIncoming message(assembly->Data(), assembly->Length());
        // The null entry also ignores whatever comes before the close.
        assembly.reset();
        ProcessPacket(&message, connection);
        CloseConnection(connection);
        return;
    }
    default:
        // Any other result drops the gathered bytes, so the next piece starts a new assembly.
        Answers.erase(connection);
        line << "halvik: drop packet for socket: " << socket;
        break;
    }
    // The size logged is that of this piece alone, e.g. " (+512 bytes)".
    line << " (+" << length << " bytes)";
    LogLine(line.str(), 7);
}

void THalvikClient::ProcessPacket(THttpIncoming* incoming, const TConnectionHandle& connection)
{
    const int socket = connection.Socket;
    if (!incoming)
        throw TMyException("Incoming", __FILE__, __LINE__, "ProcessPacket");
    // The result says whether the framing can be read; an unreadable answer in state
    // DECODE_INVALID still goes on, with an empty document.
    const bool readable = incoming->Decode(true, false);
    // Any status other than 200, or an unreadable answer in any other state, is logged and dropped
    // without touching Pending, so its entry stays registered.
    if (incoming->StatusCode != 200 || (!readable && incoming->State != THttpIncoming::DECODE_INVALID)) {
        xstream line;
        line << "halvik: received response status code: " << incoming->StatusCode << " for socket " << socket;
        LogLine(line.str(), 4);
        WriteDebugLog(socket, incoming);
        return;
    }
    // An answer whose framing cannot be read holds no document: its automate takes it as
    // unusable.
    if (readable) {
        incoming->UnpackChunkedBody();
    } else {
        xstream line;
        line << "halvik: answer with a framing that cannot be read over socket " << socket;
        LogLine(line.str(), 7);
        WriteDebugLog(socket, incoming);
    }
    auto answer = std::make_unique<XSOAP>(readable ? std::string(incoming->GetBody(false)) : std::string());
    // Take removes the connection's entry: an entry with an automate receives the document, and
    // any other answer is handled as an action here.
    TPendingRequests::TDelivery delivery = Pending.Take(connection);
    if (delivery.Automate()) {
        xtime registered = delivery.Entry().Registered;
        xstream line;
        line << "halvik: received packet for automate: " << delivery.Entry().Number << "." << delivery.Entry().Class
             << " over socket " << socket << " after " << registered.FormatDuration();
        if (Client == -1)
            line << " (function server)";
        LogLine(line.str(), 6);
        Pending.Deliver(std::move(delivery), std::move(answer));
        return;
    }
    HandleAction(*answer, *incoming, connection);
}

void THalvikClient::HandleAction(XSOAP& answer, const THttpIncoming& incoming, const TConnectionHandle& connection)
{
    xstream line;
    if (!answer.SelectMethod()) {
        line << "client: " << Client << " received unknown action, or invalid data";
        LogLine(line.str(), 4);
        return;
    }
    const xstring action = answer.GetCurrentName();
    line << "client: " << Client << " handle action '" << action << "' for socket " << connection.Socket;
    LogLine(line.str(), 6);
    if (action == "GWYLoginResult") {
        // A log-in answer resets the back-off and the count of unanswered log-ins, so the next
        // release waits one step again.
        SendBackoff = 0;
        UnansweredLogins = 0;
        HandleLoginResult(answer, incoming, connection);
    } else if (action == "GWYLogoutResult") {
        LogoutEvent.Set();
    } else if (action != "DispatchSOAPCallResult" && answer.IsFault()) {
        xstream fault;
        fault << "client: " << Client << " received soap fault code: " << answer.GetFaultCode()
              << " info: " << answer.GetFaultString();
        LogLine(fault.str(), 4);
    }
}

void THalvikClient::HandleLoginResult(XSOAP& answer, const THttpIncoming& incoming,
                                      const TConnectionHandle& connection)
{
    const XXML document(incoming.GetBody(false));
    XNode* result = nullptr;
    xstring release;
    // Without that node the release stays empty, and the empty value is stored when it differs
    // from the stored version.
    if (document.FindNode(answer.GetBodyPath(), "GWYLoginResult", &result))
        release = document.GetAttr(result, "Release");
    if (TSQLConfig* const config = Instance.GetConfig())
        if (release != config->GetHalvikVersion())
            config->SetValue("System", "HalvikVersion", release);
    // A log-in answer marks the server as present, just as the presence text does for client -1.
    ReportDetected(connection);
}

void THalvikClient::OnDisconnect(const TConnectionHandle& connection)
{
    const int socket = connection.Socket;
    // A partly gathered answer goes with its connection.
    Answers.erase(connection);
    // Disconnects are logged only while log-ins are still unanswered.
    if (UnansweredLogins != 0) {
        xstream line;
        line << "halvik: socket " << socket << " disconnected";
        LogLine(line.str(), 7);
    }
    TPendingRequests::TEntry entry;
    if (Pending.Find(connection, entry))
        ReleaseAutomate(connection, entry);
    else
        // A request without automate (a log-in): its entry goes with its connection.
        Pending.Release(connection, 0, entry);
}

void THalvikClient::OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent,
                                 int32_t /*value1*/, int32_t /*value2*/)
{
    TPendingRequests::TEntry entry;
    const bool waiting = Pending.Find(connection, entry);
    xstream line;
    line << "halvik: send " << length << " bytes";
    AppendAutomate(line, waiting ? &entry : nullptr);
    line << " over socket " << connection.Socket << " failed, only " << sent << " bytes written";
    LogLine(line.str(), 4);
    if (waiting)
        ReleaseAutomate(connection, entry);
}

// The automate is woken after the back-off, on the watch thread: this socket thread goes on
// serving the other connections.
void THalvikClient::ReleaseAutomate(const TConnectionHandle& connection, TPendingRequests::TEntry& entry)
{
    int32_t backoff = SendBackoff;
    // SendBackoff grows by one on each release up to kMaxSendBackoff, and a log-in answer resets
    // it: e.g. the third release in a row waits 3 * kBackoffStepMs, scaled.
    if (backoff < kMaxSendBackoff)
        SendBackoff = ++backoff;
    Pending.Release(connection, platform::ScaledMs(uint32_t(backoff) * kBackoffStepMs), entry);
}

void THalvikClient::OnSent(const TConnectionHandle& connection, uint32_t length, int32_t /*value1*/,
                           int32_t /*value2*/)
{
    TPendingRequests::TEntry entry;
    const bool waiting = Pending.Find(connection, entry);
    xstream line;
    line << "halvik: send " << length << " bytes";
    AppendAutomate(line, waiting ? &entry : nullptr);
    line << " successful over socket " << connection.Socket;
    LogLine(line.str(), 7);
}

// Every automate was woken at the stop (OnStop): only the answer bytes are left.
void THalvikClient::OnClosedAtStop(const TConnectionHandle& connection) { Answers.erase(connection); }

// Automates that still wait are woken: their answers cannot come any more.
void THalvikClient::OnStop()
{
    Pending.WakeAll();
}

// Any error passed to this hook shuts the instance down, with the text given as the reason.
void THalvikClient::Log(int /*code*/, const std::string& text)
{
    Instance.EmergencyShutdown("exception halvik client: " + text);
}
