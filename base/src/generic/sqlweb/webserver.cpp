// TWebServer: construction, the connections' records and the socket library's hooks.
#include "generic/sqlweb/webserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <iostream>

#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver_common.h"

using namespace webserver;

TWebServer::TWebServer(TSQLWebHandler* handler, bool /*ssl*/, const xstring& /*text*/)
    : TSocketServer(ReceiveSize, SendSize), Handler(handler),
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
    // The notifier thread starts with the server, so a connection ended at any time afterwards is
    // reported.
    DropNotifier->Create(TWebDropNotifier::StackSize);
    // Every server starts with the 30-second time-out.
    SetRequestTimeout(DefaultRequestTimeoutSeconds);
}

void TWebServer::SetRequestTimeout(uint32_t seconds)
{
    constexpr uint32_t Day = 86400;
    // The cap keeps the milliseconds within uint32_t: 86400 × 1000 = 86,400,000, while 5,000,000
    // seconds × 1000 would overflow.
    SetAdmission(std::min(seconds, Day) * 1000);
}

void TWebServer::SetDropPatience(uint32_t milliseconds)
{
    DropNotifier->SetPatience(milliseconds);
}

void TWebServer::SetBodyLimit(uint64_t bytes)
{
    // Example: 0 gives the 16 MiB default, and a value above MaxBodyLimit is clamped to it.
    BodyLimit = bytes == 0 ? DefaultBodyLimit : std::min(bytes, MaxBodyLimit);
}

TWebServer::~TWebServer()
{
    // The workers call the hooks below, which use the members: they have ended before they
    // go, also when they did not stop in time. The handler hears of no page once it is going.
    Workers->Stop();
    DropNotifier->Stop();
    JoinWorker();
    Refusals.Stop();
}

void TWebServer::StopRequests()
{
    // Stopping Refusals here writes the pending refusal counts.
    Workers->Stop();
    Refusals.Stop();
}

void TWebServer::StartRequests() { Workers->Start(); }

void TWebServer::OnConnect(const TConnectionHandle& connection)
{
    {
        // The same three locks in the same order as Drop, so a record appears and goes only under
        // all of them. try_emplace leaves an existing record of the same handle untouched.
        std::lock_guard<std::recursive_mutex> read(ReadLock);
        std::lock_guard<std::mutex> answers(AnswerLock);
        std::lock_guard<std::mutex> records(RecordLock);
        Records.try_emplace(connection);
    }
    const int on = 1;
    setsockopt(connection.Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void TWebServer::OnDisconnect(const TConnectionHandle& connection) { Drop(connection); }

void TWebServer::OnClosedAtStop(const TConnectionHandle& connection) { Drop(connection); }

void TWebServer::Drop(const TWebConnection& connection)
{
    // The record is taken out as a node under the locks and destroyed when this function returns.
    // Its logging and the notifier queueing run without the server's locks.
    std::map<TWebConnection, TWebRecord>::node_type gone;
    {
        std::lock_guard<std::recursive_mutex> read(ReadLock);
        std::lock_guard<std::mutex> answers(AnswerLock);
        std::lock_guard<std::mutex> records(RecordLock);
        gone = Records.extract(connection);
        if (gone)
            HeldBodyBytes -= gone.mapped().Flow.Collecting;
    }
    // A second end of the same connection, such as a disconnect after a close at stop, finds no
    // record and does nothing.
    if (!gone)
        return;
    const TWebRecord& record = gone.mapped();
    // The line is written only when more than one frame went unserved.
    if (record.Watch.Ignored() > 1)
        std::cerr << "opcode: " << int(record.Watch.FirstIgnored()) << " first of " << record.Watch.Ignored()
                  << " frames not served, connection ended" << std::endl;
    // Only upgraded connections are reported to the handler.
    if (record.Kind == TWebRecord::TKind::WebSocket)
        DropNotifier->Add(connection);
}

TWebRecord* TWebServer::Find(const TWebConnection& connection)
{
    std::lock_guard<std::mutex> lock(RecordLock);
    const auto found = Records.find(connection);
    // RecordLock is released on return, so the pointer stays valid only while the caller holds
    // ReadLock or AnswerLock.
    return found == Records.end() ? nullptr : &found->second;
}

bool TWebServer::IsUpgraded(const TWebConnection& connection) const
{
    std::lock_guard<std::mutex> lock(RecordLock);
    const auto found = Records.find(connection);
    return found != Records.end() && found->second.Kind == TWebRecord::TKind::WebSocket;
}

bool TWebServer::IsWebSocket(const TWebConnection& connection) const
{
    scope_lock lock(ConnectionsLock);
    // The connections lock spans both checks, so the connection cannot go or be reused between
    // IsCurrent and the kind test.
    return IsCurrent(connection) && IsUpgraded(connection);
}

void TWebServer::ReportPeerGone(const TWebConnection& connection)
{
    // Invalid handles are ignored.
    if (connection.IsValid())
        DropNotifier->Add(connection);
}

void TWebServer::OnSent(const TConnectionHandle& connection, uint32_t /*length*/, int32_t /*value1*/,
                        int32_t /*value2*/)
{
    // Each completed send may free a connection whose reading was held for queued bytes.
    Resume(connection);
}

void TWebServer::OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent, int32_t value1,
                              int32_t value2)
{
    // The handler hears of the failure before the connection resumes.
    if (Handler)
        Handler->OnSendFailed(connection, length, sent, value1, value2);
    // Bytes that will not go out are owed no more.
    Resume(connection);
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

void TWebServer::NoteRefusal(const std::string& kind, const TWebConnection& connection, const std::string& text)
{
    // The address is looked up once and serves as the burst key and in the line.
    const std::string client = GetPeerAddress(connection);
    Refusals.Add(kind, RefusalLogLevel, client, text + " (client: " + client + ")");
}
