/*
 * Keeps the listener's console sessions in two maps. Telnet sessions, keyed by connection handle,
 * are made on connect or take-over and ended on disconnect or stop. Web sessions, keyed by id, are
 * made by CreateWebConsole and ended by RemoveConsole. Received telnet bytes pass the session's
 * input gate and run as queued work on the session's thread in Lines, as do lines posted by
 * PostWebConsoleInput, while WebConsoleInput runs a line on the caller's thread. Single removals
 * go through TakeSession and then EndSession, while DestroyAllConsoles empties both maps at once.
 * Shutdown interrupts and closes first, then stops the worker and the queue before waiting for
 * sockets to go.
 */
#include "project/admin/console/console_handler.h"

#include <algorithm>
#include <thread>

#include "platform/free_memory.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"

TConsolenHandler::TConsolenHandler(const xstring& name, TConsoleHost* instance, bool /*ssl*/,
                                   const xstring& accountsFolder)
    : TSocketServer(ReceiveChunk, SendChunk), Instance(instance), Name(name), AccountsFolder(accountsFolder)
{
    // Every listener starts with the 60-second log-in timeout; SetLoginTimeout changes it for
    // connections accepted later.
    SetLoginTimeout(DefaultLoginTimeoutSeconds);
}

void TConsolenHandler::SetLoginTimeout(uint32_t seconds)
{
    constexpr uint32_t Day = 86400;
    // Clamped to one day before converting to milliseconds, so 100000 s gives 86400000 ms, and the
    // product always fits in 32 bits. A value of 0 stays 0.
    SetAdmission(std::min(seconds, Day) * 1000);
}

void TConsolenHandler::SetStatementTimeLimit(uint32_t seconds)
{
    constexpr uint32_t Day = 86400;
    // 0 restores the default of 30 seconds instead of meaning "no limit".
    StatementLimitSeconds = seconds == 0 ? DefaultStatementLimitSeconds : std::min(seconds, Day);
}

// The stored seconds are scaled on every call, so a later SetStatementTimeLimit is seen at once.
uint32_t TConsolenHandler::GetStatementLimitMs() const { return platform::ScaledMs(StatementLimitSeconds.load() * 1000); }

TConsolenHandler::~TConsolenHandler()
{
    // The worker runs the sessions' lines: it has ended before they and the members go.
    JoinWorker();
    // Sessions here are only disconnected: nothing is logged and no memory give-back is posted,
    // unlike EndSession.
    DestroyAllConsoles();
}

int TConsolenHandler::Open(int port, const xstring& address)
{
    // Moves up only while the failure is "address in use". Port 0 is tried once, and GetListenPort
    // reports the port the system chose. Example: 8000 taken and 8001 free returns 8001. A
    // negative port or one above 65534 is never tried and gives -1.
    for (int next = port; next >= 0 && next <= HighestPort; ++next) {
        if (Listen(address, uint16_t(next)) >= 0)
            return GetListenPort();
        if (next == 0 || platform::WSAGetLastError() != platform::WSAEADDRINUSE)
            break;
    }
    return -1;
}

xstring TConsolenHandler::PortMoveLine(int asked, int port)
{
    // Empty when either port is not positive or nothing moved, so callers can skip the empty line.
    if (asked <= 0 || port <= 0 || port == asked)
        return xstring();
    return "console: service port " + std::to_string(asked) + " is taken, moved to " + std::to_string(port) +
           ", stored in the setting \"Debug\"/\"Port\": later starts keep it";
}

void TConsolenHandler::WriteLog(const xstring& text, int32_t level) const
{
    if (Instance)
        Instance->Log("console: " + text, level);
}

void TConsolenHandler::WriteBurstLog(const std::string& kind, const xstring& client, const xstring& text, int32_t level)
{
    // Bursts collects repeats and writes its lines back through WriteLog.
    Bursts.Add(kind, level, client, text);
}

// Messages of the socket server go to the log at level 7, whatever their code.
void TConsolenHandler::Log(int /*code*/, const std::string& text) { WriteLog(text, 7); }

std::shared_ptr<TConsole> TConsolenHandler::FindConsole(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = WebSessions.find(id);
    // The returned shared pointer keeps the session alive after the lock is released.
    return found == WebSessions.end() ? nullptr : found->second;
}

std::shared_ptr<TConsole> TConsolenHandler::FindConsole(const TConnectionHandle& connection) const
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = TelnetSessions.find(connection);
    return found == TelnetSessions.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<TConsole>> TConsolenHandler::AliveTelnetSessions() const
{
    std::vector<std::shared_ptr<TConsole>> sessions;
    std::lock_guard<std::mutex> lock(Lock);
    // Copies the pointers under the lock so callers can call sessions without holding it.
    for (const auto& [connection, session] : TelnetSessions)
        if (session->IsAlive())
            sessions.push_back(session);
    return sessions;
}

template <typename TKey>
std::shared_ptr<TConsole> TConsolenHandler::TakeSession(std::map<TKey, std::shared_ptr<TConsole>>& sessions,
                                                        const TKey& key, const std::shared_ptr<TConsole>& only)
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = sessions.find(key);
    // With only given, a session is removed only if it is still that same object, so a session
    // made meanwhile under the same key stays in the map.
    if (found == sessions.end() || (only && found->second != only))
        return nullptr;
    std::shared_ptr<TConsole> session = std::move(found->second);
    sessions.erase(found);
    return session;
}

std::shared_ptr<TConsole> TConsolenHandler::CreateConsole(const TConnectionHandle& connection)
{
    if (!connection.IsValid())
        return nullptr;
    // First drops alive sessions whose socket the server no longer has. Passing alive to
    // TakeSession keeps a session that replaced it in the meantime.
    for (const std::shared_ptr<TConsole>& alive : AliveTelnetSessions()) {
        if (ExistSocket(alive->GetTelnetConnection()))
            continue;
        if (const std::shared_ptr<TConsole> dead = TakeSession(TelnetSessions, alive->GetTelnetConnection(), alive))
            dead->Disconnect();
    }
    const int socket = connection.Socket;
    // The telnet session's id is its socket number.
    auto session = std::make_shared<TConsole>(this, Instance, nullptr, uint32_t(socket), Name, WindowWidth,
                                              WindowHeight, connection);
    const xstring client = GetPeerAddress(connection);
    WriteBurstLog("create", client, "create '" + std::to_string(socket) + "@" + Name + "' (client: " + client + ")", 6);
    // The lock is taken only after logging, so no log call runs under it.
    std::lock_guard<std::mutex> lock(Lock);
    // An entry already kept under the same handle is replaced, not disconnected.
    TelnetSessions[connection] = session;
    return session;
}

void TConsolenHandler::DestroyConsole(const TConnectionHandle& connection)
{
    if (const std::shared_ptr<TConsole> session = TakeSession(TelnetSessions, connection))
        EndSession(session);
}

void TConsolenHandler::RemoveConsole(uint32_t id)
{
    if (const std::shared_ptr<TConsole> session = TakeSession(WebSessions, id))
        EndSession(session);
}

void TConsolenHandler::EndSession(const std::shared_ptr<TConsole>& session)
{
    // Disconnect runs first. The memory give-back carries 0 bytes, so it queues behind the
    // session's pending work.
    session->Disconnect();
    // What its output and its waiting lines held goes back to the system once they are freed,
    // on the session's thread after its last work.
    if (session->WasHeldByOutput())
        Lines.Post(session.get(), 0, [] { platform::GiveFreeMemoryBack(); });
    const std::string name = std::to_string(session->GetId()) + "@" + Name;
    // Web ends are logged one by one, while telnet ends go through the burst count under the peer
    // address.
    if (session->IsWebSession())
        WriteLog("destroy '" + name + "'", 6);
    else
        WriteBurstLog("destroy", GetPeerAddress(session->GetTelnetConnection()), "destroy '" + name + "'", 6);
}

void TConsolenHandler::DestroyAllConsoles()
{
    std::map<TConnectionHandle, std::shared_ptr<TConsole>> telnet;
    std::map<uint32_t, std::shared_ptr<TConsole>> web;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Swapping the maps out lets the disconnects run without the lock.
        telnet.swap(TelnetSessions);
        web.swap(WebSessions);
    }
    for (const auto& entry : telnet)
        entry.second->Disconnect();
    for (const auto& entry : web)
        entry.second->Disconnect();
}

std::shared_ptr<TConsole> TConsolenHandler::CreateWebConsole(TSocketBase* webServer, uint32_t id,
                                                            const TConnectionHandle& peer, bool sqlWrite)
{
    // Ids at or below WebIdBound are never web sessions. A new session returns null, while an
    // existing one is returned unchanged.
    if (id <= TConsole::WebIdBound || !webServer)
        return nullptr;
    if (std::shared_ptr<TConsole> existing = FindConsole(id))
        return existing;
    auto session = std::make_shared<TConsole>(this, Instance, webServer, id, Name, WindowWidth, WindowHeight, peer);
    session->SetSqlWrite(sqlWrite);
    {
        std::lock_guard<std::mutex> lock(Lock);
        // A session made meanwhile by another thread stays.
        if (!WebSessions.emplace(id, session).second)
            return WebSessions[id];
    }
    WriteLog("create '" + std::to_string(id) + "@" + Name + "' (client: " + webServer->GetPeerAddress(peer) +
                 ")",
             6);
    return nullptr;
}

namespace {

// One line through the web session's protocol layer; its rendered output.
xstring RunWebLine(TConsole& session, xstring line)
{
    // The input mutex serialises lines of one session between WebConsoleInput on the caller's
    // thread and posted lines.
    std::lock_guard<std::mutex> running(session.GetInputMutex());
    // "\r" ends the line for the protocol. The output is read and then cleared, so the next line
    // starts with empty output.
    line += "\r";
    session.GetProtocol().Input(line.data(), uint32_t(line.size()));
    xstring output = session.GetOutput().GetText();
    session.GetOutput().Clear();
    return output;
}

} // namespace

void TConsolenHandler::WebConsoleInput(uint32_t id, xstring& text)
{
    const std::shared_ptr<TConsole> session = id > TConsole::WebIdBound ? FindConsole(id) : nullptr;
    text = session ? RunWebLine(*session, text) : xstring();
}

bool TConsolenHandler::PostWebConsoleInput(uint32_t id, const xstring& line,
                                           std::function<void(const xstring&)> answer)
{
    const std::shared_ptr<TConsole> session = id > TConsole::WebIdBound ? FindConsole(id) : nullptr;
    if (!session)
        return false;
    // The closure holds the session, so RemoveConsole while the line waits cannot free it. The
    // line's size counts against MaxWaitingInput, and only a Queued result means answer will be
    // called later on the session's thread.
    const auto posted = Lines.Post(session.get(), line.size(), [session, line, answer = std::move(answer)] {
        answer(RunWebLine(*session, line));
    });
    return posted == TSessionThreads::TPosted::Queued;
}

void TConsolenHandler::InterruptWebConsoles(const TConnectionHandle& peer)
{
    if (!peer.IsValid())
        return;
    // Works on a snapshot, so no lock is held while Interrupt runs.
    for (const std::shared_ptr<TConsole>& session : GetSessions())
        if (session->IsWebSession() && session->GetWebConnection() == peer)
            session->Interrupt();
}

bool TConsolenHandler::HasLiveSessions() const
{
    // A session counts only while the server still has its socket; a session marked alive with a
    // gone socket does not.
    for (const std::shared_ptr<TConsole>& session : AliveTelnetSessions())
        if (ExistSocket(session->GetTelnetConnection()))
            return true;
    return false;
}

void TConsolenHandler::Shutdown()
{
    // A statement that runs holds the database, which the instance wants back.
    for (const std::shared_ptr<TConsole>& session : GetSessions())
        session->Interrupt();
    for (const std::shared_ptr<TConsole>& session : AliveTelnetSessions())
        CloseConnection(session->GetTelnetConnection());
    // Yields so the socket worker can process the closes before the join.
    std::this_thread::yield();
    // The instance frees what the lines use after this: a line still running is waited for.
    JoinWorker();
    Lines.Stop();
    // Waits at most 249 steps of 100 ms scaled, about 25 s unscaled, for the sockets to go. Bursts
    // stops last so it can write its remaining counts.
    for (int wait = 0; wait < ShutdownWaits && HasLiveSessions(); ++wait)
        platform::Sleep(platform::ScaledMs(ShutdownWaitMs));
    Bursts.Stop();
}

std::vector<std::shared_ptr<TConsole>> TConsolenHandler::GetSessions() const
{
    std::vector<std::shared_ptr<TConsole>> sessions;
    {
        std::lock_guard<std::mutex> lock(Lock);
        for (const auto& entry : TelnetSessions)
            sessions.push_back(entry.second);
        for (const auto& entry : WebSessions)
            sessions.push_back(entry.second);
    }
    // The stable sort keeps telnet sessions before web sessions when ids are equal.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& one, const auto& other) { return one->GetId() < other->GetId(); });
    return sessions;
}

void TConsolenHandler::OnConnect(const TConnectionHandle& connection)
{
    // A second connect for a handle that already has a session does nothing; the phase is set only
    // when a session was made.
    if (FindConsole(connection))
        return;
    if (const std::shared_ptr<TConsole> session = CreateConsole(connection)) {
        session->RestartLogin();
        SetPhase(connection, TConnectionPhase::Greeted);
    }
}

void TConsolenHandler::OnDisconnect(const TConnectionHandle& connection)
{
    DestroyConsole(connection);
}

void TConsolenHandler::OnClosedAtStop(const TConnectionHandle& connection) { DestroyConsole(connection); }

void TConsolenHandler::OnTakeOver(const TConnectionHandle& connection)
{
    // Makes the session if it is missing, then marks it alive and starts the log-in with empty
    // input.
    std::shared_ptr<TConsole> session = FindConsole(connection);
    if (!session)
        session = CreateConsole(connection);
    if (!session)
        return;
    session->SetAlive(true);
    session->ProcessLogin(xstring());
}

void TConsolenHandler::OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length)
{
    const std::shared_ptr<TConsole> session = FindConsole(connection);
    if (!session || length == 0)
        return;
    TInputGate& gate = session->GetInputGate();
    // Whole lines of one read go to the session as one piece of work, so that a read of many
    // short lines costs the queue little more than its bytes; a part that does not end its line
    // goes at once, before the gate reads on.
    std::string lines;
    // last remembers the part whose bytes were appended last, which the gate judges when a post is
    // refused.
    TInputGate::TPart last;
    const auto post = [&] {
        if (lines.empty())
            return;
        const size_t bytes = lines.size();
        const auto posted = Lines.Post(session.get(), bytes, [session, text = std::move(lines)] {
            session->GetProtocol().Input(text.data(), uint32_t(text.size()));
        });
        lines.clear();
        // After a refused post, a drop notice follows only when the gate's Refused, given the last
        // part, returns true.
        if (posted != TSessionThreads::TPosted::Queued && gate.Refused(last))
            PostDroppedLine(session, gate.GetReason());
    };
    std::string_view rest(data, length);
    while (!rest.empty()) {
        // The second argument is true only when no device is attached to the session.
        const TInputGate::TPart part = gate.Next(rest, session->GetAttachedDevice() == 0);
        if (part.Kind == TInputGate::TKind::LineDropped) {
            // Lines gathered so far are posted before the drop notice, so the notice comes after
            // them.
            post();
            PostDroppedLine(session, gate.GetReason());
        }
        // Parts of other kinds, and empty passes, add nothing.
        if (part.Kind != TInputGate::TKind::Pass || part.Bytes.empty())
            continue;
        lines.append(part.Bytes);
        last = part;
        if (!part.LineEnd)
            post();
    }
    // Posts whatever complete lines remain from this read.
    post();
}

void TConsolenHandler::OnSent(const TConnectionHandle& connection, uint32_t length, int32_t value1, int32_t value2)
{
    // Send failures settle the session's output the same way, ignoring how much was sent.
    if (const std::shared_ptr<TConsole> session = FindConsole(connection))
        session->SettleOutput(length, value1, value2);
}

void TConsolenHandler::OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t /*sent*/,
                                    int32_t value1, int32_t value2)
{
    OnSent(connection, length, value1, value2);
}

void TConsolenHandler::PostDroppedLine(const std::shared_ptr<TConsole>& session, TInputGate::TReason reason)
{
    // One notice waits at most, for every line dropped until it runs.
    if (!session->QueueDropNotice())
        return;
    // Carries no bytes: it always finds room.
    Lines.Post(session.get(), 0, [session, reason] { session->DropLine(reason); });
}
