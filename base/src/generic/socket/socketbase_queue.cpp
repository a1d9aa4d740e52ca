// TSocketBase: connections, the send queue and the receive queue.
#include <sys/socket.h>

#include <iostream>
#include <map>

#include "generic/http/httpoutgoing.h"
#include "generic/socket/socketbase.h"
#include "generic/socket/socketdispatcher.h"
#include "generic/socket/socketworker.h"
#include "platform/socket_api.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"

namespace {

// OnSocketError grows a buffer only while its size is at most this; the largest size it sets is
// 64510 + 1024 = 65534.
constexpr int LargestGrownBuffer = 64510;
// Bytes added to a kernel buffer per would-block error.
constexpr int BufferGrowth = 1024;

} // namespace

// Registers a connection under its descriptor number with a fresh generation. It refuses a null
// connection, descriptor -1, and a number already registered, which is reported on stderr.
// Ownership moves into the map only on success; on refusal the object is destroyed with the
// parameter, but this code does not close its descriptor. The handle is stored in added before
// OnConnect runs, and OnConnect runs with no lock held.
bool TSocketBase::AddSocket(std::unique_ptr<TSocketConnection> connection, bool silent, TConnectionHandle* added)
{
    if (!connection || connection->Socket == -1)
        return false;
    const int socket = connection->Socket;
    TConnectionHandle handle;
    {
        scope_lock lock(ConnectionsLock);
        XCHECK(Connections);
        if (Connections->count(socket)) {
            std::cerr << "socket: " << socket << " still exists" << std::endl;
            return false;
        }
        // Pre-incremented, so the first registration gets 1 and generation 0 is never given out; 0
        // is what GetGeneration returns for an unregistered number and what RemoveSocket takes as
        // any generation.
        connection->Generation = ++LastGeneration;
        handle = connection->Handle();
        Connections->emplace(socket, std::move(connection));
    }
    if (added)
        *added = handle;
    if (!silent)
        OnConnect(handle);
    return true;
}

// A generation of 0 removes whatever connection holds the number; a nonzero one removes only that
// registration. OnDisconnect runs even for an unregistered number, with generation 0. Such a
// number is then neither erased nor closed, whatever close says. Queued sends are dropped with
// OnSendFailed hooks before the entry is erased.
void TSocketBase::RemoveSocket(int socket, bool close, bool dropQueued, uint64_t generation)
{
    if (socket == -1)
        return;
    TConnectionHandle handle{socket, 0};
    {
        scope_lock lock(ConnectionsLock);
        XCHECK(Connections);
        const TSocketConnection* const connection = FindConnection(socket);
        // Another connection on that descriptor by now: not the one meant.
        if (generation != 0 && (!connection || connection->Generation != generation))
            return;
        if (connection)
            handle = connection->Handle();
    }
    // The handle keeps generation 0 when no connection was found.
    const bool registered = handle.IsValid();
    // The hooks run without the connections and send locks (see the lock order).
    OnDisconnect(handle);
    if (!registered)
        return;
    if (dropQueued)
        DropQueuedSends(socket, false);
    {
        // Unregistered before it is closed, so that CloseOwnSocket closes it at once.
        scope_lock lock(ConnectionsLock);
        if (Connections)
            Connections->erase(socket);
    }
    if (close)
        CloseOwnSocket(socket);
}

// Takes the whole map in one swap, which leaves Connections empty but not null. It then closes
// each descriptor with no lock held. Because they are no longer registered, CloseOwnSocket shuts
// them down and closes them at once. No OnDisconnect runs and no queued sends are dropped. The
// handles come back in ascending descriptor order, the map's order.
std::vector<TConnectionHandle> TSocketBase::CloseAllConnections()
{
    std::map<int, std::unique_ptr<TSocketConnection>> closing;
    {
        scope_lock lock(ConnectionsLock);
        if (Connections)
            closing.swap(*Connections);
    }
    std::vector<TConnectionHandle> closed;
    for (const auto& entry : closing) {
        CloseOwnSocket(entry.first);
        closed.push_back(entry.second->Handle());
    }
    return closed;
}

uint64_t TSocketBase::GetGeneration(int socket) const
{
    scope_lock lock(ConnectionsLock);
    const TSocketConnection* const connection = FindConnection(socket);
    // 0 for an unregistered number, since no registration gets 0.
    return connection ? connection->Generation : 0;
}

TConnectionHandle TSocketBase::GetHandle(int socket) const
{
    scope_lock lock(ConnectionsLock);
    const TSocketConnection* const connection = FindConnection(socket);
    return connection ? connection->Handle() : TConnectionHandle{};
}

// Takes no lock; callers hold ConnectionsLock, and both the number and the generation must match.
bool TSocketBase::IsCurrent(const TConnectionHandle& connection) const
{
    if (!connection.IsValid())
        return false;
    const TSocketConnection* const found = FindConnection(connection.Socket);
    return found && found->Generation == connection.Generation;
}

// Caller holds ConnectionsLock. The pointer is owned by the map and stays valid only while the
// lock is held and the entry is not erased.
TSocketConnection* TSocketBase::FindConnection(int socket) const
{
    if (!Connections)
        return nullptr;
    const auto found = Connections->find(socket);
    return found == Connections->end() ? nullptr : found->second.get();
}

// Only a worker that exists, has neither failed nor terminated, and is running or suspended will
// reach a select that takes a re-added socket. Worker is guarded by SendLock.
bool TSocketBase::WorkerServing() const
{
    scope_lock lock(SendLock);
    if (!Worker || Worker->HasFailed() || Worker->IsTerminated())
        return false;
    const int32_t state = Worker->GetState();
    return state == XThread::STATE_RUNNING || state == XThread::STATE_SUSPENDED;
}

void TSocketBase::CloseSocket(int socket)
{
    if (socket == -1)
        return;
    {
        // Shut down under the lock: while it is registered, the number is this connection's.
        scope_lock lock(ConnectionsLock);
        // An unregistered number is left alone: it may already be closed or belong to someone
        // else.
        if (!FindConnection(socket))
            return;
        ::shutdown(socket, SHUT_RDWR);
    }
    // Closing does not wake a select here: shut down, it reads as ended, and the worker
    // unregisters and closes it; StopWorker closes those left.
    if (WorkerServing())
        AddWorkerSocket(socket);
}

void TSocketBase::CloseOwnSocket(int socket)
{
    if (socket == -1)
        return;
    // A registered number is only shut down here; the worker closes it after unregistering it. An
    // unregistered one is shut down and closed right away.
    if (ExistSocket(socket)) {
        CloseSocket(socket);
        return;
    }
    ::shutdown(socket, SHUT_RDWR);
    platform::closesocket(socket);
}

void TSocketBase::CloseConnection(const TConnectionHandle& connection)
{
    {
        // Its descriptor stays open while it is registered: shut down under the lock, it
        // cannot be another's.
        scope_lock lock(ConnectionsLock);
        const TSocketConnection* const found = FindConnection(connection.Socket);
        // The same number under a later generation is another connection and is left alone.
        if (!found || found->Generation != connection.Generation)
            return;
        ::shutdown(connection.Socket, SHUT_RDWR);
    }
    if (WorkerServing())
        AddWorkerSocket(connection.Socket);
}

bool TSocketBase::CloseByNumber(int socket)
{
    // The current handle is resolved first; CloseConnection checks its generation again under the
    // lock.
    const TConnectionHandle connection = GetHandle(socket);
    if (!connection.IsValid())
        return false;
    CloseConnection(connection);
    return true;
}

void TSocketBase::AddWorkerSocket(int socket)
{
    if (socket == -1)
        return;
    {
        scope_lock lock(SendLock);
        // Without a worker there is no read set to add to, and nothing is woken.
        if (!Worker)
            return;
        Worker->AddToReadSet(socket);
    }
    WakeWorker();
}

bool TSocketBase::Write(int socket, const void* data, uint32_t length, bool closeAfterSend, int32_t value1,
                        int32_t value2)
{
    // The generation is looked up at write time. An unregistered number gets 0, and the buffer is
    // still queued with that 0.
    return Write(socket, GetGeneration(socket), data, length, closeAfterSend, value1, value2);
}

bool TSocketBase::Write(const TConnectionHandle& connection, const void* data, uint32_t length, bool closeAfterSend,
                        int32_t value1, int32_t value2)
{
    // Gone or replaced: nothing is queued for a descriptor number that may be closed or another's.
    if (!connection.IsValid() || GetGeneration(connection.Socket) != connection.Generation)
        return false;
    return Write(connection.Socket, connection.Generation, data, length, closeAfterSend, value1, value2);
}

bool TSocketBase::Write(const TConnectionHandle& connection, const std::string& text, bool closeAfterSend,
                        int32_t value1, int32_t value2)
{
    // Empty text is refused before anything else is looked up.
    return !text.empty() && Write(connection, text.data(), uint32_t(text.size()), closeAfterSend, value1, value2);
}

bool TSocketBase::WriteHttp(const TConnectionHandle& connection, const HttpOutgoing* message, bool closeAfterSend,
                            int32_t value1, int32_t value2)
{
    // A null message is refused; otherwise its Get() text goes through the text overload,
    // including its generation check.
    return message && Write(connection, message->Get(), closeAfterSend, value1, value2);
}

bool TSocketBase::Write(int socket, uint64_t generation, const void* data, uint32_t length, bool closeAfterSend,
                        int32_t value1, int32_t value2)
{
    // Null data, descriptor -1 and zero length are refused before any lock is taken.
    if (!data || socket == -1 || length == 0)
        return false;
    {
        scope_lock lock(SendLock);
        // A hook of a worker that did not stop in time may still write: refused.
        if (!Worker && WorkerStopped)
            return false;
        // Past the stopped check, a missing worker or send queue fails the check instead of
        // returning false.
        XCHECK(Worker);
        XCHECK(SendBuffer);
        if (Worker->HasFailed())
            return false;
        // Appended at the back; GetNextToSend takes the first match, so buffers for one socket go
        // out in the order written. value1 and value2 travel with the buffer to OnSendFailed.
        SendBuffer->push_back(
            std::make_unique<TDataSend>(socket, data, length, closeAfterSend, value1, value2, generation));
    }
    // Woken after the send lock is released (see the lock order in the header).
    WakeWorker();
    return true;
}

bool TSocketBase::Write(int socket, const std::string& text, bool closeAfterSend, int32_t value1, int32_t value2)
{
    if (text.empty())
        return false;
    return Write(socket, text.data(), uint32_t(text.size()), closeAfterSend, value1, value2);
}


bool TSocketBase::WriteStream(const TConnectionHandle& connection, std::unique_ptr<TSendSource> source,
                              bool closeAfterSend)
{
    // Gone or replaced: nothing is queued (the source goes with the caller's call, under no
    // lock); queued with its generation, it never reaches a later connection on the number.
    if (!source || !connection.IsValid() || GetGeneration(connection.Socket) != connection.Generation)
        return false;
    return WriteStream(connection.Socket, connection.Generation, std::move(source), closeAfterSend);
}

bool TSocketBase::WriteStream(int socket, uint64_t generation, std::unique_ptr<TSendSource> source,
                              bool closeAfterSend)
{
    {
        scope_lock lock(SendLock);
        // A hook of a worker that did not stop in time may still write: refused.
        if (!Worker && WorkerStopped)
            return false;
        XCHECK(Worker);
        XCHECK(SendBuffer);
        if (Worker->HasFailed())
            return false;
        // Queued like Write's buffers, at the back, so a stream and byte writes to one socket keep
        // their order.
        SendBuffer->push_back(std::make_unique<TDataSend>(socket, std::move(source), closeAfterSend, generation));
    }
    WakeWorker();
    return true;
}

void TSocketBase::RequeueFirst(std::unique_ptr<TDataSend> buffer)
{
    // The worker takes the send sets again before it waits: no wake-up needed.
    scope_lock lock(SendLock);
    XCHECK(SendBuffer);
    // Put back at the front, so this buffer is again the first GetNextToSend finds for its socket,
    // ahead of later writes.
    SendBuffer->push_front(std::move(buffer));
}

// The first queued buffer for the socket moves to the caller, who then owns it; false when none is
// queued.
bool TSocketBase::GetNextToSend(int socket, std::unique_ptr<TDataSend>& buffer)
{
    scope_lock lock(SendLock);
    XCHECK(SendBuffer);
    for (auto it = SendBuffer->begin(); it != SendBuffer->end(); ++it) {
        if ((*it)->Socket == socket) {
            buffer = std::move(*it);
            SendBuffer->erase(it);
            return true;
        }
    }
    return false;
}

void TSocketBase::DropQueuedSends(int socket, bool silent)
{
    // The matching nodes are spliced out under SendLock, so the hooks later run with no lock held.
    std::list<std::unique_ptr<TDataSend>> dropped;
    {
        scope_lock lock(SendLock);
        if (!SendBuffer)
            return;
        for (auto it = SendBuffer->begin(); it != SendBuffer->end();) {
            // The next position is taken first, because splice moves the node into dropped and
            // stepping from it would walk that list.
            const auto next = std::next(it);
            if ((*it)->Socket == socket)
                dropped.splice(dropped.end(), *SendBuffer, it);
            it = next;
        }
    }
    if (!silent)
        for (const auto& buffer : dropped)
            OnSendFailed(buffer->Connection(), buffer->Length, 0, buffer->Value1, buffer->Value2);
}

void TSocketBase::DropAllQueuedSends(bool silent)
{
    std::list<std::unique_ptr<TDataSend>> dropped;
    {
        scope_lock lock(SendLock);
        if (!SendBuffer)
            return;
        // The whole queue is taken at once; SendBuffer is left empty but not null.
        dropped.swap(*SendBuffer);
    }
    if (!silent)
        for (const auto& buffer : dropped)
            OnSendFailed(buffer->Connection(), buffer->Length, 0, buffer->Value1, buffer->Value2);
}

bool TSocketBase::GetSendSockets(std::vector<int>& list, platform::TSocketSet& set)
{
    scope_lock lock(SendLock);
    list.clear();
    set.Clear();
    if (!SendBuffer)
        return false;
    // There is one list entry per queued buffer, so duplicates occur: buffers for 7, 7 and 9 give
    // the list {7, 7, 9} and the set {7, 9}.
    for (const auto& buffer : *SendBuffer) {
        set.Add(buffer->Socket);
        list.push_back(buffer->Socket);
    }
    return !SendBuffer->empty();
}

void TSocketBase::HoldReading(const TConnectionHandle& connection, bool held)
{
    {
        scope_lock lock(ConnectionsLock);
        TSocketConnection* const found = FindConnection(connection.Socket);
        // A stale handle, or a flag already as asked, changes nothing and wakes nothing.
        if (!found || found->Generation != connection.Generation || found->ReadingHeld == held)
            return;
        found->ReadingHeld = held;
    }
    // A worker waiting in select takes the new read set.
    if (held)
        WakeWorker();
    else
        AddWorkerSocket(connection.Socket);
}

// Sums Waiting() over the queued buffers whose Connection() equals the handle; 0 when none match
// or there is no queue.
uint64_t TSocketBase::QueuedBytes(const TConnectionHandle& connection) const
{
    uint64_t bytes = 0;
    scope_lock lock(SendLock);
    if (SendBuffer)
        for (const auto& buffer : *SendBuffer)
            if (buffer->Connection() == connection)
                bytes += buffer->Waiting();
    return bytes;
}

// Lists sockets not to read: those held by their server, and those whose queued bytes reach
// FlowBoundBytes. The two locks are taken one after the other, never together. A socket can appear
// twice if it is both held and over the bound.
void TSocketBase::GetHeldSockets(std::vector<int>& held) const
{
    held.clear();
    {
        scope_lock lock(ConnectionsLock);
        if (Connections)
            for (const auto& [socket, connection] : *Connections)
                if (connection->ReadingHeld)
                    held.push_back(socket);
    }
    std::map<int, uint64_t> waiting;
    scope_lock lock(SendLock);
    if (!SendBuffer)
        return;
    for (const auto& buffer : *SendBuffer) {
        uint64_t& bytes = waiting[buffer->Socket];
        const bool below = bytes < FlowBoundBytes;
        bytes += buffer->Waiting();
        // Pushed only when the running total first crosses the bound. With a bound of 100, buffers
        // of 60 then 50 push the socket once, at 110; a third buffer finds below false and does
        // not push it again.
        if (below && bytes >= FlowBoundBytes)
            held.push_back(buffer->Socket);
    }
}

// On a would-block or in-progress error for a buffer option the platform maps, it grows that
// kernel buffer by 1024 bytes, for example from 8192 to 9216, and returns without pausing. If the
// size cannot be read, is out of range or cannot be set, or the error is any other, it sleeps 10
// ms.
void TSocketBase::OnSocketError(int socket, int option, int error, int /*tries*/)
{
    // -1 when the option is not a buffer option with a system equivalent.
    const int systemOption = platform::ToSystemBufferOption(option);
    if ((error == platform::WSAEWOULDBLOCK || error == platform::WSAEINPROGRESS) && systemOption != -1) {
        int size = 0;
        socklen_t length = sizeof(size);
        if (getsockopt(socket, SOL_SOCKET, systemOption, &size, &length) == 0 && size >= 1 &&
            size <= LargestGrownBuffer) {
            const int grown = size + BufferGrowth;
            if (setsockopt(socket, SOL_SOCKET, systemOption, &grown, sizeof(grown)) == 0)
                return;
        }
    }
    platform::Sleep(10);
}

// On the first piece it creates the receive queue and starts the dispatcher thread, both while
// ReceiveLock is held. Only the socket number is stored with the piece, not the generation.
// Setting the event lets the dispatcher's wait return.
void TSocketBase::OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length)
{
    scope_lock lock(ReceiveLock);
    if (!ReceiveQueue)
        ReceiveQueue = std::make_unique<std::list<std::unique_ptr<TDataReceived>>>();
    if (!Dispatcher) {
        Dispatcher = std::make_unique<TSocketDispatcher>(this);
        StartThread(*Dispatcher, "receive dispatcher");
    }
    ReceiveQueue->push_back(std::make_unique<TDataReceived>(connection.Socket, data, length));
    ReceiveEvent.Set();
}

bool TSocketBase::ProcessReceived(int32_t id)
{
    // By default a piece is discarded as soon as it is offered. An override that returns false
    // keeps it queued, and the dispatcher sleeps 1 ms before asking again.
    DeleteReceived(id);
    return true;
}

bool TSocketBase::GetNextReceived(int32_t& id)
{
    scope_lock lock(ReceiveLock);
    if (ReceiveQueue)
        for (const auto& piece : *ReceiveQueue)
            if (piece->State == 0) {
                // The event stays set while an untaken piece is queued: a piece that
                // ProcessReceived refused is offered again after the dispatcher's pause.
                id = piece->Id;
                return true;
            }
    // Reset only when no untaken piece is left, so the dispatcher blocks until OnReceive sets it
    // again.
    ReceiveEvent.Reset();
    return false;
}

TDataReceived* TSocketBase::GetReceived(int32_t id, bool take)
{
    scope_lock lock(ReceiveLock);
    if (!ReceiveQueue)
        return nullptr;
    for (const auto& piece : *ReceiveQueue) {
        // Returns the first piece in queue order whose Id is at least id: with ids 3, 4, 7 and id
        // 5 it returns piece 7. The queue keeps ownership; the pointer lasts until DeleteReceived
        // removes that piece.
        if (piece->Id >= id) {
            if (take)
                piece->State = 1;
            return piece.get();
        }
    }
    return nullptr;
}

void TSocketBase::DeleteReceived(int32_t id)
{
    scope_lock lock(ReceiveLock);
    if (!ReceiveQueue)
        return;
    // Only an exact Id match is erased; an unknown id is ignored.
    for (auto it = ReceiveQueue->begin(); it != ReceiveQueue->end(); ++it) {
        if ((*it)->Id == id) {
            ReceiveQueue->erase(it);
            return;
        }
    }
}
