/*
 * Runs one socket object's network loop on its own thread: each round copies the read set, the
 * owner's connections with their generations and deadlines, and the sockets with queued sends,
 * then waits in one select. Then it accepts on ready listeners with admission, drains the wake
 * socket, sends queued buffers without blocking, reads ready connections into one buffer for the
 * owner, and drops hung-up and overdue ones. Generations from the copy are rechecked before a
 * ready, hung-up or overdue connection is handled and before a buffer is sent. Sockets given to
 * CloseWhenEnded are closed when the loop ends.
 */
#include "generic/socket/socketworker.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "generic/socket/socketbase.h"
#include "generic/socket/sockettools.h"
#include "platform/socket_api.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"

namespace {

// Time-out of Probe's single-socket select.
constexpr uint32_t ProbeMs = 100;
// Bytes taken from the wake socket per ready round; its data only serves to end the select wait
// and is thrown away.
constexpr int WakeBytes = 16;
// Zero-byte sends in a row tolerated, 1 ms apart, before a buffer counts as failed; any progress
// resets the count.
constexpr int SendZeroTries = 9;
// Select failures with no error code retried quietly before the sockets get checked: the fifth in
// a row goes on to CheckSockets.
constexpr int QuietFailures = 4;
// Upper bound of the failure counter: a run of WSAENOTSOCK failures ends the worker on its tenth,
// a run of silent ones on its seventh, since the quiet retries and each check both count.
constexpr int CheckFailures = 9;
// Log codes for a failed worker, refusals, overdue closes and evictions.
constexpr int WorkerFailedCode = 22;
constexpr int RefusedCode = 23;
constexpr int OverdueCode = 24;
constexpr int EvictedCode = 25;
// Longest single wait of select while a pending limit is ahead.
constexpr uint64_t LongestWaitMs = 3600000;

// Shuts both directions, then closes; for sockets the worker drops itself rather than through the
// owner.
void ShutAndClose(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
    platform::closesocket(socket);
}

// The select time-out that wakes the worker at the deadline (0: none ahead).
uint32_t WaitUntil(uint64_t deadline)
{
    if (deadline == 0)
        return platform::INFINITE;
    // Example: deadline 5000 at tick 4200 gives an 800 ms wait, a passed deadline gives 0 so
    // select returns at once, and one more than an hour ahead gives LongestWaitMs, which also
    // keeps the difference within uint32_t.
    const uint64_t now = platform::GetTickCount64();
    return deadline <= now ? 0 : uint32_t(std::min(deadline - now, LongestWaitMs));
}

} // namespace

// ReceiveBuffer holds one recv of RxSize bytes and is reused for every connection; Bursts writes
// its lines through the owner's LogRoutine.
TSocketWorker::TSocketWorker(TSocketBase* owner, const std::string& tag)
    : Owner(owner), BusyEvent(std::make_shared<platform::TEvent>(false)), ReceiveBuffer(owner->RxSize),
      Bursts([owner](int code, const std::string& line) { owner->LogRoutine(code, line); })
{
    SetName("TSocketWorker " + tag);
}

TSocketWorker::~TSocketWorker()
{
    StopThread();
}

bool TSocketWorker::AddToReadSet(int socket)
{
    std::lock_guard<std::mutex> lock(ReadSetMutex);
    // A socket already present counts as added and takes no place.
    if (ReadSet.Contains(socket))
        return true;
    // Fails when the free places are used up (one stays kept for an absent wake socket) or the set
    // refuses it.
    if (!RoomLocked() || !ReadSet.Add(socket))
        return false;
    // Select is given HighestSocket + 1, so it must cover every socket put into either set.
    HighestSocket = std::max(HighestSocket, socket);
    return true;
}

void TSocketWorker::RemoveFromReadSet(int socket)
{
    std::lock_guard<std::mutex> lock(ReadSetMutex);
    ReadSet.Remove(socket);
    // With the wake socket gone from the set, connections again leave one place free for it.
    if (socket == WakeSocket)
        WakeInReadSet = false;
}

// The wake socket (or -1) and its place in the read set.
void TSocketWorker::SetWakeSocket(int socket)
{
    std::lock_guard<std::mutex> lock(ReadSetMutex);
    // The earlier wake socket leaves the set; closing it is the caller's part.
    if (WakeSocket != -1) {
        ReadSet.Remove(WakeSocket);
        WakeInReadSet = false;
    }
    WakeSocket = socket;
    if (socket != -1) {
        // Stays false when the set is full, so RoomLocked keeps reserving a place.
        WakeInReadSet = ReadSet.Add(socket);
        HighestSocket = std::max(HighestSocket, socket);
    }
}

bool TSocketWorker::RoomLocked(uint32_t spare) const
{
    // Example with capacity C: without the wake socket in the set room is C-1, and with spare 2
    // there is room only while Count is at most C-4.
    const uint32_t room = WakeInReadSet ? platform::TSocketSet::Capacity : platform::TSocketSet::Capacity - 1;
    return ReadSet.Count + spare < room;
}

bool TSocketWorker::ReadSetHasRoom(uint32_t spare) const
{
    std::lock_guard<std::mutex> lock(ReadSetMutex);
    return RoomLocked(spare);
}

bool TSocketWorker::InReadSet(int socket) const
{
    std::lock_guard<std::mutex> lock(ReadSetMutex);
    return ReadSet.Contains(socket);
}

void TSocketWorker::Execute()
{
    // Opens the internal listener, on port 0 and not real, that the wake-up connection reaches;
    // ListenerCopy is taken once and used for every round's accepts.
    Owner->OpenListener(0, false, platform::WS_AF_INET);
    ListenerCopy = Owner->CopyListeners();
    for (const TSocketListener& listener : ListenerCopy)
        AddToReadSet(listener.Socket);

    // Select failures in a row; a served round resets it.
    int counter = 0;
    while (!TerminateFlag) {
        // Busy is reset before the sets are taken: a Write that comes later finds the worker
        // waiting and wakes it, one that came earlier is in the sets.
        BusyEvent->Reset();
        // Answers whose last bytes went out in the round before end their connection's Answering.
        Owner->EndSentAnswers();
        // The read set is copied under its mutex, so other threads may change it while select
        // waits.
        platform::TSocketSet readable;
        int highest = 0;
        {
            std::lock_guard<std::mutex> lock(ReadSetMutex);
            readable = ReadSet;
            highest = HighestSocket;
        }
        // Flow control: a connection whose answers wait is not read till they go out; its
        // peer's close is still noticed.
        std::vector<int> held;
        Owner->GetHeldSockets(held);
        platform::TSocketSet hungUp;
        // Held sockets leave the read copy; those that were in it are watched in hungUp, so a
        // peer's close still ends the wait.
        for (const int socket : held) {
            if (readable.Contains(socket))
                hungUp.Add(socket);
            readable.Remove(socket);
        }
        // Each connection is tagged with its generation under ConnectionsLock, and the earliest
        // non-zero deadline bounds the wait.
        TConnectionTags connections;
        uint64_t nextDeadline = 0;
        {
            scope_lock lock(Owner->ConnectionsLock);
            if (Owner->Connections)
                for (const auto& entry : *Owner->Connections) {
                    connections.emplace_back(entry.first, entry.second->Generation);
                    const uint64_t until = entry.second->Deadline;
                    if (until != 0 && (nextDeadline == 0 || until < nextDeadline))
                        nextDeadline = until;
                }
        }
        std::vector<int> sendList;
        platform::TSocketSet writable;
        // Writability is asked for only when some socket has queued sends.
        const bool sending = Owner->GetSendSockets(sendList, writable);
        // Checked again after the copies, so a stop request does not go into a long select.
        if (TerminateFlag)
            break;
        // Ends when a socket is ready (the wake socket included) or at the next deadline; INFINITE
        // when no deadline is ahead.
        const int result = platform::Select(highest + 1, &readable, sending ? &writable : nullptr, nullptr, &hungUp,
                                            WaitUntil(nextDeadline));
        // Busy is set as soon as select returns, before any serving.
        BusyEvent->Set();
        if (TerminateFlag)
            break;
        SuspendPoint();
        if (result != platform::SOCKET_ERROR) {
            // Without sends the writable set was not given to select and may still hold sockets,
            // so nothing is sent from it.
            if (!sending)
                writable.Clear();
            ServeReady(readable, writable, connections, sendList);
            DropHungUp(hungUp, connections);
            // Deadlines are checked only when some connection had one in the copy.
            if (nextDeadline != 0)
                CloseOverdue(connections);
            counter = 0;
            continue;
        }
        const int error = platform::WSAGetLastError();
        // No error code: a 1 ms pause and up to QuietFailures quiet retries before the sockets are
        // checked.
        if (error == 0) {
            platform::Sleep(1);
            if (++counter <= QuietFailures)
                continue;
        } else if (error != platform::WSAENOTSOCK) {
            Failed = true;
            Owner->Log(WorkerFailedCode, "socket worker failed, error: " + std::to_string(error));
            break;
        }
        // Light only for the first failure of a run (a WSAENOTSOCK one); later checks also probe
        // each socket of the read set.
        CheckSockets(counter == 0);
        platform::Sleep(10);
        if (++counter <= CheckFailures)
            continue;
        Failed = true;
        Owner->Log(WorkerFailedCode, "socket worker failed, error: " + std::to_string(error));
        break;
    }
    // Teardown: the read set is emptied and the wake socket closed once no select can use them.
    const int wake = WakeSocket;
    {
        std::lock_guard<std::mutex> lock(ReadSetMutex);
        ReadSet.Clear();
        WakeSocket = -1;
        WakeInReadSet = false;
    }
    if (wake != -1)
        ShutAndClose(wake);
    // Ended is set and the pending list taken in one locked step: a CloseWhenEnded before it has
    // its sockets closed here, one after it gets false and keeps them.
    std::vector<int> closing;
    {
        std::lock_guard<std::mutex> lock(EndMutex);
        Ended = true;
        closing.swap(CloseAtEnd);
    }
    for (const int socket : closing)
        ShutAndClose(socket);
    // Pending burst counts are written.
    Bursts.Stop();
    // Busy is left set once the thread has ended.
    BusyEvent->Set();
}

bool TSocketWorker::CloseWhenEnded(const std::vector<int>& sockets)
{
    std::lock_guard<std::mutex> lock(EndMutex);
    if (Ended)
        return false;
    // Sockets are appended as given and closed at the end in that order.
    CloseAtEnd.insert(CloseAtEnd.end(), sockets.begin(), sockets.end());
    return true;
}

void TSocketWorker::ServeReady(const platform::TSocketSet& readable, const platform::TSocketSet& writable,
                               const TConnectionTags& connections, const std::vector<int>& sendList)
{
    // Listeners are served before the wake socket, sends and reads.
    for (const TSocketListener& listener : ListenerCopy)
        if (readable.Contains(listener.Socket))
            Accept(listener);
    if (WakeSocket != -1 && readable.Contains(WakeSocket)) {
        char bytes[WakeBytes];
        // Read without waiting to empty the wake bytes; 0 (peer closed) or a real error drops the
        // wake socket, while EAGAIN only means nothing is left.
        const ssize_t n = ::recv(WakeSocket, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            DropWakeSocket();
    }
    // Each socket with queued sends that select found writable gets one buffer step.
    for (const int socket : sendList)
        if (writable.Contains(socket))
            SendNext(socket);
    for (const auto& [socket, generation] : connections) {
        if (!readable.Contains(socket))
            continue;
        // Unregistered (or registered anew) since the sets were taken: not this connection.
        if (Owner->GetGeneration(socket) != generation)
            continue;
        // 0 or less covers the peer's close, a recv error and a closing connection that sent too
        // much; each ends the connection.
        if (Receive({socket, generation}) <= 0) {
            RemoveFromReadSet(socket);
            Owner->RemoveSocket(socket, true, true, generation);
        }
    }
}

void TSocketWorker::DropHungUp(const platform::TSocketSet& hungUp, const TConnectionTags& connections)
{
    for (const auto& [socket, generation] : connections) {
        // hungUp holds only held sockets; a changed generation means the connection was replaced
        // since the copy.
        if (!hungUp.Contains(socket) || Owner->GetGeneration(socket) != generation)
            continue;
        RemoveFromReadSet(socket);
        Owner->RemoveSocket(socket, true, true, generation);
    }
}

void TSocketWorker::DropWakeSocket()
{
    // The owner hears first, then the socket leaves the read set and is closed.
    Owner->ResetWakeClients();
    const int socket = WakeSocket;
    SetWakeSocket(-1);
    ShutAndClose(socket);
}

void TSocketWorker::Accept(const TSocketListener& listener)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // A failed accept is ignored for this round.
    const int socket = ::accept(listener.Socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (socket < 0)
        return;
    // The internal listener only yields wake-up candidates; they never become connections.
    if (!listener.Real) {
        AcceptWakeUp(socket, address);
        return;
    }
    // The caller list first: a refused caller is never read and makes no room.
    if (!Owner->AdmitCaller(address)) {
        ShutAndClose(socket);
        return;
    }
    const std::string refusal = Admit(address);
    if (!refusal.empty()) {
        Refuse(socket, address, refusal);
        return;
    }
    // Sends still queued under this descriptor number are dropped before the new connection takes
    // it.
    Owner->DropQueuedSends(socket, false);
    auto connection = std::make_unique<TSocketConnection>(socket);
    connection->PeerAddress = address;
    connection->PeerAddressKnown = true;
    connection->Kept = Owner->IsKept(address);
    // Under admission the connection starts New with a deadline from now, which CloseOverdue
    // enforces.
    if (Owner->AdmissionOn()) {
        connection->Phase = TConnectionPhase::New;
        connection->Deadline = Owner->PendingDeadline(platform::GetTickCount64());
    }
    // When registration fails, the socket is the worker's to close.
    if (!Owner->AddSocket(std::move(connection), false)) {
        ShutAndClose(socket);
        return;
    }
    // Under admission a connection that is not read is refused, not left waiting for its
    // deadline (another thread may have taken the last place meanwhile). Without, it is read
    // once a place comes free.
    if (!AddToReadSet(socket) && Owner->AdmissionOn()) {
        // The generation read now is that of the connection just registered, so RemoveSocket
        // removes this one.
        const uint64_t generation = Owner->GetGeneration(socket);
        Owner->RemoveSocket(socket, false, true, generation);
        Refuse(socket, address, "no room to read it");
    }
}

std::string TSocketWorker::Admit(const sockaddr_storage& address)
{
    // An address at its cap makes room among its own connections, as a full object does.
    if (Owner->AddressFull(address) && MakeRoom(address, true) != TRoomChoice::Connection)
        return std::to_string(TSocketBase::MaxConnectionsPerAddress) + " connections of that address open";
    // The last places of an object that keeps room for some hosts are theirs.
    const uint32_t spare = Owner->KeptFor(address);
    const uint32_t count = Owner->GetConnectionCount();
    // Example, were MaxConnections 100: with 98 open and 2 places kept for other hosts, this
    // address finds the object full and is taken only if room is made for it.
    const bool full = count + spare >= TSocketBase::MaxConnections;
    // Under admission a connection that would not be read counts as one too many as well.
    if (!full && !(Owner->AdmissionOn() && !ReadSetHasRoom(spare)))
        return std::string();
    // Built only when the connection cannot simply be taken, e.g. "98 connections open, the last 2
    // places kept for other hosts".
    const std::string open =
        std::to_string(count) + " connections open" +
        (full ? (spare != 0 ? ", the last " + std::to_string(spare) + " places kept for other hosts" : std::string())
              : std::string(", no room to read another"));
    // Connection: one was closed for it; Newcomer: the newcomer is the one to go and is refused;
    // None: nothing may be closed for it.
    switch (MakeRoom(address, false)) {
    case TRoomChoice::Connection: return std::string();
    case TRoomChoice::Newcomer: return open + ", and its address holds as many as any that sent nothing";
    case TRoomChoice::None: break;
    }
    // A host room is kept for, when no other's connection may go, makes room among its own.
    if (Owner->IsKept(address) && MakeRoom(address, true) == TRoomChoice::Connection)
        return std::string();
    return open;
}

TRoomChoice TSocketWorker::MakeRoom(const sockaddr_storage& address, bool sameAddress)
{
    int socket = -1;
    uint64_t generation = 0;
    TConnectionPhase phase = TConnectionPhase::Unadmitted;
    const TRoomChoice choice = Owner->ChooseToClose(address, sameAddress, socket, generation, phase);
    if (choice != TRoomChoice::Connection)
        return choice;
    // The evicted peer's text is read while its connection is still registered.
    const xstring evicted = Owner->GetPeerAddress(socket);
    RemoveFromReadSet(socket);
    Owner->RemoveSocket(socket, true, true, generation);
    const char* what = nullptr;
    const char* kind = nullptr;
    switch (phase) {
    // A connection already closing is removed without a log line.
    case TConnectionPhase::Closing: return choice; // closing anyway
    case TConnectionPhase::New:
    case TConnectionPhase::Greeted:
        what = sameAddress ? "the connection accepted first among those that sent nothing"
                           : "the newest connection that sent nothing of the address holding the most";
        kind = "silent";
        break;
    case TConnectionPhase::Upgraded:
        what = "the upgraded connection heard from least recently";
        kind = "upgraded";
        break;
    default:
        what = "the connection heard from least recently with an unfinished or no next request";
        kind = "heard";
        break;
    }
    const xstring newcomer = SockAddrToText(reinterpret_cast<const sockaddr*>(&address));
    // Logged per newcomer address through Bursts, as refusals are.
    Bursts.Add(kind, EvictedCode, newcomer,
               std::string("closed ") + what + " (client: " + evicted + ") to make room for one from " + newcomer);
    return choice;
}

void TSocketWorker::Refuse(int socket, const sockaddr_storage& address, const std::string& reason)
{
    // Closed first; the log goes by the client's address text.
    ShutAndClose(socket);
    const xstring client = SockAddrToText(reinterpret_cast<const sockaddr*>(&address));
    Bursts.Add("refused", RefusedCode, client, "refused connection from " + client + ": " + reason);
}

void TSocketWorker::CloseOverdue(const TConnectionTags& connections)
{
    const uint64_t now = platform::GetTickCount64();
    // Connections closed in this round, by client.
    std::map<std::string, uint32_t> closed;
    // IsOverdue and the peer address are read under one lock, so the address is that of the
    // connection found overdue.
    for (const auto& [socket, generation] : connections) {
        bool closing = false;
        std::string client;
        {
            scope_lock lock(Owner->ConnectionsLock);
            if (!Owner->IsOverdue(socket, generation, now, closing))
                continue;
            if (!closing)
                client = Owner->GetPeerAddress(socket);
        }
        RemoveFromReadSet(socket);
        Owner->RemoveSocket(socket, true, true, generation);
        // Connections already closing are removed but not counted. Example: five overdue
        // connections of one client give one line "closed 5 connection(s) ...".
        if (!closing)
            ++closed[client];
    }
    // A client can repeat this with every connection: once per burst.
    for (const auto& [client, count] : closed)
        Bursts.Add("overdue", OverdueCode, client,
                   "closed " + std::to_string(count) +
                       " connection(s) that completed no log-in or request in time (client: " + client + ")");
}

void TSocketWorker::AcceptWakeUp(int socket, const sockaddr_storage& address)
{
    // Only the connection this object made to itself becomes the wake socket.
    if (!Owner->IsWakeUpPeer(address)) {
        ShutAndClose(socket);
        return;
    }
    // The new wake socket replaces the earlier one in the set before that one is closed.
    const int earlier = WakeSocket;
    SetWakeSocket(socket);
    if (earlier != -1)
        ShutAndClose(earlier);
}

int TSocketWorker::Receive(const TConnectionHandle& connection)
{
    const int socket = connection.Socket;
    // One recv of at most RxSize bytes; 0 or less is handed back unchanged for the caller to end
    // the connection.
    const ssize_t result = ::recv(socket, ReceiveBuffer.data(), ReceiveBuffer.size(), 0);
    if (result <= 0)
        return int(result);
    bool drainedOut = false;
    // MarkHeard notes the time and byte count; the data reach OnReceive only when it returns true.
    if (Owner->MarkHeard(socket, platform::GetTickCount64(), uint32_t(result), drainedOut))
        Owner->OnReceive(connection, ReceiveBuffer.data(), uint32_t(result));
    // A closing connection that sent more than it may drain is closed at once.
    return drainedOut ? 0 : int(result);
}

void TSocketWorker::SendNext(int socket)
{
    {
        std::lock_guard<std::mutex> lock(ReadSetMutex);
        // Raised so the next select's bound covers this socket even when it is not in the read
        // set.
        HighestSocket = std::max(HighestSocket, socket);
    }
    std::unique_ptr<TDataSend> buffer;
    // Nothing queued for this socket now.
    if (!Owner->GetNextToSend(socket, buffer))
        return;
    // Written for a connection that has gone (or for no connection of this object): its
    // descriptor number may belong to a new peer.
    if (buffer->Generation == 0 || buffer->Generation != Owner->GetGeneration(socket)) {
        // Reported as a failure with 0 bytes sent.
        Owner->OnSendFailed(buffer->Connection(), buffer->Length, 0, buffer->Value1, buffer->Value2);
        return;
    }
    // A connection that stays open keeps being read while it is sent to.
    if (!buffer->CloseAfterSend)
        AddToReadSet(socket);
    // A source buffer whose current piece is all sent loads the next; NextPiece false means the
    // end or a failure.
    if (buffer->Source && buffer->Offset >= buffer->Length && !buffer->NextPiece()) {
        // The end of the source, or a source that failed: a broken answer ends the connection.
        if (buffer->Failed || buffer->CloseAfterSend)
            Finish(socket, buffer->Generation, buffer->Failed);
        return;
    }
    bool dropRest = false;
    const TSent sent = SendBytes(socket, *buffer, dropRest);
    // Offset keeps what went out, and RequeueFirst puts the buffer back to go on from there.
    if (sent == TSent::Blocked) {
        // The rest once the socket takes more; the worker serves the others meanwhile.
        Owner->RequeueFirst(std::move(buffer));
        return;
    }
    // OnSent for a complete buffer (each piece of a source); otherwise OnSendFailed with the bytes
    // that did go out.
    if (sent == TSent::All)
        Owner->OnSent(buffer->Connection(), buffer->Length, buffer->Value1, buffer->Value2);
    else
        Owner->OnSendFailed(buffer->Connection(), buffer->Length, buffer->Offset, buffer->Value1, buffer->Value2);
    if (buffer->Source) {
        if (sent == TSent::All) {
            // The next piece is read once the socket takes more.
            Owner->RequeueFirst(std::move(buffer));
            return;
        }
        // A failed piece of a source closes the connection without draining.
        buffer->CloseAfterSend = true;
        dropRest = true;
    }
    if (buffer->CloseAfterSend)
        Finish(socket, buffer->Generation, dropRest);
}

void TSocketWorker::Finish(int socket, uint64_t generation, bool dropRest)
{
    // When BeginClosing accepts, the connection drains before its close, so it stays in the read
    // set.
    if (!dropRest && Owner->BeginClosing(socket, generation)) {
        AddToReadSet(socket);
        return;
    }
    RemoveFromReadSet(socket);
    Owner->RemoveSocket(socket, true, dropRest, generation);
}

TSocketWorker::TSent TSocketWorker::SendBytes(int socket, TDataSend& buffer, bool& dropRest)
{
    int tries = 0;
    while (buffer.Offset < buffer.Length) {
        // Example with TxSize 4096: 10000 bytes go out as send calls of 4096, 4096 and 1808, or
        // more calls when the kernel takes less.
        const size_t chunk = std::min<uint32_t>(Owner->TxSize, buffer.Length - buffer.Offset);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT keeps the worker
        // from blocking.
        const ssize_t n = ::send(socket, buffer.Data.get() + buffer.Offset, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            buffer.Offset += uint32_t(n);
            tries = 0;
            continue;
        }
        if (n == 0) {
            if (++tries > SendZeroTries)
                return TSent::Failed;
            platform::Sleep(1);
            continue;
        }
        const int error = platform::WSASetLastErrorFromErrno();
        // Blocked keeps Offset, so the next try resumes where this one stopped.
        if (error == platform::WSAEWOULDBLOCK || error == platform::WSAEINPROGRESS)
            return TSent::Blocked;
        // A reset peer takes no more: close, dropping what is left.
        if (error == platform::WSAECONNRESET) {
            buffer.CloseAfterSend = true;
            dropRest = true;
        }
        return TSent::Failed;
    }
    return TSent::All;
}

bool TSocketWorker::Probe(int socket)
{
    platform::TSocketSet set;
    set.Add(socket);
    // Only a select error counts as dead; readiness and a time-out both pass, after up to ProbeMs.
    return platform::Select(socket + 1, &set, nullptr, nullptr, ProbeMs) != platform::SOCKET_ERROR;
}

void TSocketWorker::CheckSockets(bool light)
{
    // Each registered connection is probed; live ones are put back in the read set, dead ones
    // removed without a generation check.
    std::vector<int> connections;
    Owner->GetSockets(connections);
    for (const int socket : connections) {
        if (!Probe(socket)) {
            RemoveFromReadSet(socket);
            Owner->RemoveSocket(socket, false, true);
        } else {
            AddToReadSet(socket);
        }
    }
    // A dead wake socket leaves the set and the owner resets its wake clients.
    if (WakeSocket != -1 && !Probe(WakeSocket)) {
        SetWakeSocket(-1);
        Owner->ResetWakeClients();
    }
    // The full check also probes every socket of the read set copy, listeners and wake socket
    // included.
    if (!light) {
        platform::TSocketSet copy;
        {
            std::lock_guard<std::mutex> lock(ReadSetMutex);
            copy = ReadSet;
        }
        for (uint32_t i = 0; i < copy.Count; ++i)
            if (!Probe(copy.Sockets[i]))
                RemoveFromReadSet(copy.Sockets[i]);
    }
    std::vector<int> sendList;
    platform::TSocketSet sendSet;
    Owner->GetSendSockets(sendList, sendSet);
    // Sends queued for sockets that no longer exist are dropped.
    for (uint32_t i = 0; i < sendSet.Count; ++i)
        if (!Owner->ExistSocket(sendSet.Sockets[i]))
            Owner->DropQueuedSends(sendSet.Sockets[i], true);
}

void TSocketWorker::OnFatalError(int signal, const std::string& text)
{
    // Logged through the owner before the thread's own fatal handling.
    Owner->Log(signal, text);
    XThread::OnFatalError(signal, text);
}
