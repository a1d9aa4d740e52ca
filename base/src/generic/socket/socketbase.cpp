#include "generic/socket/socketbase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <iostream>
#include <memory>
#include <vector>

#include "generic/socket/addrinfo.h"
#include "generic/socket/socketdispatcher.h"
#include "generic/socket/socketlibrary.h"
#include "generic/socket/socketworker.h"
#include "platform/socket_api.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"

namespace {

constexpr uint32_t ThreadStack = 0x10000;
// Room in the kernel's queue for a crowd of connections (the kernel caps it at its own
// limit): a full queue drops new connection requests unseen, so a crowd that comes back as
// soon as it is closed would keep others out although a full listener makes room.
constexpr int Backlog = SOMAXCONN;
constexpr uint32_t WorkerStopWaitMs = 250;
constexpr uint32_t WorkerTerminateMs = 1000;
constexpr uint32_t WorkerForceMs = 2000;
// How long StopWorker waits for the receive dispatcher to leave its current hook.
constexpr uint32_t DispatcherStopMs = 5000;
constexpr uint32_t WakeConnectPauseMs = 15;
// A thread that does not confirm its start in time is cancelled before it runs (a loaded
// machine); the object is started again this often before the start counts as failed.
constexpr uint32_t ThreadStartTries = 10;
constexpr int ThreadStartFailedCode = 22;

// getaddrinfo with the WinSock error set on failure; null then.
TAddrInfo Resolve(const char* node, const std::string& service, int flags, int family)
{
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(node, service.c_str(), &hints, &found);
    if (code != 0 || !found) {
        platform::WSASetLastError(platform::ResolverToWinSock(code, errno));
        return nullptr;
    }
    return TAddrInfo(found);
}

// A socket for the resolved address; -1 with the last socket error set on failure.
int OpenSocket(const addrinfo& address)
{
    const int socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket < 0)
        platform::WSASetLastErrorFromErrno();
    return socket;
}

// Closes socket and leaves error as the last socket error.
int FailClosed(int socket, int error)
{
    platform::closesocket(socket);
    platform::WSASetLastError(error);
    return -1;
}

// Connects socket to address; with a time-out the socket becomes non-blocking and stays so.
// A refused connection shows as writable with an error pending: reported at once with that
// error (WSAECONNREFUSED), not as success.
bool ConnectSocket(int socket, const sockaddr* address, socklen_t length, uint32_t timeoutSeconds)
{
    if (timeoutSeconds == 0) {
        if (::connect(socket, address, length) == 0)
            return true;
        platform::WSASetLastErrorFromErrno();
        return false;
    }
    if (platform::SetNonBlocking(socket, true) != 0)
        return false;
    if (::connect(socket, address, length) == 0)
        return true;
    const int error = platform::WSASetLastErrorFromErrno();
    if (error != platform::WSAEWOULDBLOCK && error != platform::WSAEINPROGRESS)
        return false;
    platform::TSocketSet writable;
    writable.Add(socket);
    const int ready = platform::Select(socket + 1, nullptr, &writable, nullptr, timeoutSeconds * 1000);
    if (ready <= 0 || !writable.Contains(socket)) {
        platform::WSASetLastError(platform::WSAETIMEDOUT);
        return false;
    }
    int pending = 0;
    socklen_t size = sizeof(pending);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
        platform::WSASetLastErrorFromErrno();
        return false;
    }
    if (pending != 0) {
        platform::WSASetLastError(platform::ErrnoToWinSock(pending));
        return false;
    }
    return true;
}

// Moves the threads of left that do not run on the thread self into taken.
template <typename Thread>
void TakeLeft(std::vector<std::unique_ptr<Thread>>& left, std::vector<std::unique_ptr<Thread>>& taken, uint32_t self)
{
    for (std::unique_ptr<Thread>& thread : left)
        if (thread->GetThreadId() != self)
            taken.push_back(std::move(thread));
    std::erase(left, nullptr);
}

} // namespace

TSocketBase::TSocketBase(uint32_t rxSize, uint32_t txSize)
    : RxSize(rxSize), TxSize(txSize)
{
    if (!TSocketLibrary::Instance().IsStarted())
        throw TMyException("WinSock failed", __FILE__, __LINE__, __func__);
    XCHECK(RxSize>=128);
    XCHECK(TxSize>=128);
}

TSocketBase::~TSocketBase()
{
    StopWorker();
    // Workers that did not stop in time end before what they use goes; one that runs this
    // destructor itself cannot be waited for.
    for (std::unique_ptr<TSocketWorker>& worker : LeftWorkers)
        if (worker->GetThreadId() == platform::GetCurrentThreadId())
            static_cast<void>(worker.release());
    LeftWorkers.clear();
    {
        scope_lock lock(SendLock);
        SendBuffer.reset();
    }
    {
        scope_lock lock(ConnectionsLock);
        Connections.reset();
    }
    {
        scope_lock lock(ListenerLock);
        Listeners.reset();
    }
    if (Dispatcher) {
        Dispatcher->Terminate(1000, &ReceiveEvent);
        Dispatcher.reset();
    }
    for (std::unique_ptr<TSocketDispatcher>& dispatcher : LeftDispatchers) {
        if (dispatcher->GetThreadId() == platform::GetCurrentThreadId())
            static_cast<void>(dispatcher.release());
        else
            dispatcher->Terminate(1000, &ReceiveEvent);
    }
    LeftDispatchers.clear();
    scope_lock lock(ReceiveLock);
    ReceiveQueue.reset();
}

void TSocketBase::InitLists()
{
    {
        scope_lock lock(ListenerLock);
        if (!Listeners)
            Listeners = std::make_unique<std::vector<TSocketListener>>();
    }
    {
        scope_lock lock(ConnectionsLock);
        if (!Connections)
            Connections = std::make_unique<std::map<int, std::unique_ptr<TSocketConnection>>>();
    }
    {
        scope_lock lock(SendLock);
        if (!SendBuffer)
            SendBuffer = std::make_unique<std::list<std::unique_ptr<TDataSend>>>();
    }
    CloseAllConnections();
}

int TSocketBase::Listen(uint16_t port, bool real, int family) { return StartListener(port, real, family, {}); }

int TSocketBase::Listen(const std::string& address, uint16_t port) { return StartListener(port, true, 0, address); }

int TSocketBase::StartListener(uint16_t port, bool real, int family, const std::string& address)
{
    scope_lock lock(*this);
    const int socket = OpenListener(port, real, family, address);
    if (socket < 0)
        return -1;
    StartWorker(std::to_string(port));
    return socket;
}

int TSocketBase::OpenListener(uint16_t port, bool real, int family, const std::string& address)
{
    // The wake-up listener takes connections from this machine only.
    const TAddrInfo result =
        !real             ? Resolve("127.0.0.1", std::to_string(port), AI_NUMERICHOST, AF_INET)
        : address.empty() ? Resolve(nullptr, std::to_string(port), AI_PASSIVE, platform::ToSystemFamily(family))
                          : Resolve(address.c_str(), std::to_string(port), AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC);
    const int socket = result ? OpenSocket(*result) : -1;
    if (socket < 0)
        return -1;
    // A restarted server binds its port again while old connections linger in TIME_WAIT.
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (result->ai_family == AF_INET6)
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    if (::bind(socket, result->ai_addr, result->ai_addrlen) != 0 || ::listen(socket, Backlog) != 0) {
        const int error = platform::WSASetLastErrorFromErrno();
        CloseOwnSocket(socket);
        platform::WSASetLastError(error);
        return -1;
    }
    uint16_t bound = port;
    if (port == 0) {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        bound = ntohs(result->ai_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    if (!Listeners || !Connections)
        InitLists();
    AddSocket(TSocketListener{socket, bound, real, -1});
    return socket;
}

int TSocketBase::OpenConnection(const std::string& host, uint16_t port, uint32_t timeoutSeconds)
{
    const TAddrInfo result = Resolve(host.c_str(), std::to_string(port), 0, AF_INET);
    const int socket = result ? OpenSocket(*result) : -1;
    if (socket < 0)
        return -1;
    if (!ConnectSocket(socket, result->ai_addr, result->ai_addrlen, timeoutSeconds))
        return FailClosed(socket, platform::WSAGetLastError());
    return socket;
}

int TSocketBase::ConnectUnregistered(const std::string& host, uint16_t port, uint32_t timeoutSeconds)
{
    scope_lock lock(*this);
    return OpenConnection(host, port, timeoutSeconds);
}

TConnectionHandle TSocketBase::Connect(const std::string& host, uint16_t port, uint32_t timeoutSeconds)
{
    scope_lock lock(*this);
    const int socket = OpenConnection(host, port, timeoutSeconds);
    if (socket < 0)
        return {};
    if (!Listeners || !Connections)
        InitLists();
    if (Worker)
        WakeWorker();
    else
        StartWorker(std::to_string(port));
    TConnectionHandle connection;
    if (!AddSocket(std::make_unique<TSocketConnection>(socket), false, &connection))
        platform::closesocket(socket);
    return connection;
}

void TSocketBase::StartWorker(const std::string& name)
{
    if (Worker)
        return;
    auto worker = std::make_unique<TSocketWorker>(this, name);
    TSocketWorker* const started = worker.get();
    {
        scope_lock lock(SendLock);
        Worker = std::move(worker);
        WorkerStopped = false;
    }
    // A listener whose worker never runs takes connections that nobody accepts.
    StartThread(*started, "worker");
}

void TSocketBase::StartThread(XThread& thread, const char* what)
{
    for (uint32_t attempt = 0; attempt < ThreadStartTries; ++attempt)
        if (thread.Create(ThreadStack))
            return;
    Log(ThreadStartFailedCode, std::string("socket ") + what + " did not start");
}

void TSocketBase::StopWorker()
{
    const std::vector<TConnectionHandle> closed = StopWorkerLocked();
    StopReceiveDispatcher();
    // No hook runs any more: what the object keeps about them goes with them.
    for (const TConnectionHandle& connection : closed)
        OnClosedAtStop(connection);
}

void TSocketBase::JoinWorker()
{
    StopWorker();
    // One that runs this call itself ends when its hook returns; the destructor leaves it.
    const uint32_t self = platform::GetCurrentThreadId();
    std::vector<std::unique_ptr<TSocketWorker>> workers;
    {
        scope_lock lock(*this);
        TakeLeft(LeftWorkers, workers, self);
    }
    for (const std::unique_ptr<TSocketWorker>& worker : workers)
        if (const platform::TThread* thread = worker->GetThreadHandle())
            thread->Wait(platform::INFINITE);
    // A late hook of such a worker may have queued a piece and started a receive dispatcher.
    if (!workers.empty())
        StopReceiveDispatcher();
    std::vector<std::unique_ptr<TSocketDispatcher>> dispatchers;
    {
        scope_lock lock(ReceiveLock);
        TakeLeft(LeftDispatchers, dispatchers, self);
    }
    if (!dispatchers.empty())
        ReceiveEvent.Set();
    for (const std::unique_ptr<TSocketDispatcher>& dispatcher : dispatchers)
        if (const platform::TThread* thread = dispatcher->GetThreadHandle())
            thread->Wait(platform::INFINITE);
}

void TSocketBase::StopReceiveDispatcher()
{
    std::unique_ptr<TSocketDispatcher> dispatcher;
    {
        scope_lock lock(ReceiveLock);
        dispatcher = std::move(Dispatcher);
    }
    if (!dispatcher)
        return;
    // Called from a hook on the dispatcher itself: it ends when the hook returns.
    const bool own = dispatcher->GetThreadId() == platform::GetCurrentThreadId();
    if (!dispatcher->Terminate(own ? 0 : DispatcherStopMs, &ReceiveEvent) || own) {
        scope_lock lock(ReceiveLock);
        LeftDispatchers.push_back(std::move(dispatcher));
    }
}

std::vector<TConnectionHandle> TSocketBase::StopWorkerLocked()
{
    scope_lock lock(*this);
    OnStop();
    TSocketWorker* const worker = Worker.get();
    const auto running = [worker] {
        const int32_t state = worker->GetState();
        return state == XThread::STATE_RUNNING || state == XThread::STATE_SUSPENDED;
    };
    // Called from a hook on the worker itself: it cannot be waited for; it ends when the hook
    // returns and is left to itself.
    bool stuck = worker && worker->GetThreadId() == platform::GetCurrentThreadId();
    if (stuck) {
        worker->Terminate(0);
        WakeForStop();
    } else if (worker) {
        if (running())
            worker->Terminate(0);
        // Closing a descriptor does not end a select waiting on it here; shutting the
        // listeners down and the wake byte do.
        WakeForStop();
        worker->GetStoppedEvent().Wait(WorkerStopWaitMs);
        if (running() && !worker->Terminate(WorkerTerminateMs)) {
            std::cerr << "worker still busy, force shutdown" << std::endl;
            std::vector<int> sockets;
            GetSockets(sockets);
            for (const int socket : sockets)
                CloseOwnSocket(socket);
            if (!worker->Terminate(WorkerForceMs)) {
                std::cerr << "worker shutdown failed" << std::endl;
                stuck = true;
            }
        }
    }
    CloseListeners(stuck ? worker : nullptr);
    std::unique_ptr<TSocketWorker> old;
    {
        scope_lock sendLock(SendLock);
        WorkerStopped = WorkerStopped || Worker;
        old = std::move(Worker);
    }
    // A worker that does not end is not waited for without end here; it still runs on this
    // object, so the destructor waits for it.
    if (stuck)
        LeftWorkers.push_back(std::move(old));
    old.reset();
    DropAllQueuedSends(true);
    if (!stuck)
        return CloseAllConnections();
    // The worker may still read them: shut down now, closed once it has ended, so that their
    // numbers do not go to new sockets while it runs.
    std::map<int, std::unique_ptr<TSocketConnection>> closing;
    {
        scope_lock connectionsLock(ConnectionsLock);
        if (Connections)
            closing.swap(*Connections);
    }
    std::vector<int> sockets;
    std::vector<TConnectionHandle> closed;
    for (const auto& entry : closing) {
        ::shutdown(entry.first, SHUT_RDWR);
        sockets.push_back(entry.first);
        closed.push_back(entry.second->Handle());
    }
    if (!LeftWorkers.back()->CloseWhenEnded(sockets))
        for (const int socket : sockets)
            platform::closesocket(socket);
    return closed;
}

void TSocketBase::WakeForStop()
{
    scope_lock lock(ListenerLock);
    if (!Listeners)
        return;
    for (const TSocketListener& listener : *Listeners) {
        ::shutdown(listener.Socket, SHUT_RDWR);
        if (listener.ClientSocket != -1) {
            const char wake = 0;
            ::send(listener.ClientSocket, &wake, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

void TSocketBase::CloseListeners(TSocketWorker* running)
{
    std::vector<TSocketListener> listeners;
    {
        scope_lock lock(ListenerLock);
        if (!Listeners)
            return;
        listeners.swap(*Listeners);
        ExpectedWakePort = -1;
    }
    std::vector<int> selected;
    for (const TSocketListener& listener : listeners) {
        CloseOwnSocket(listener.ClientSocket);
        selected.push_back(listener.Socket);
    }
    // A worker that did not stop may still select on them: closed once it has ended, so that
    // their numbers do not go to new sockets while it runs.
    if (running && running->CloseWhenEnded(selected))
        return;
    for (const int socket : selected)
        CloseOwnSocket(socket);
}

std::vector<TSocketListener> TSocketBase::CopyListeners() const
{
    scope_lock lock(ListenerLock);
    return Listeners ? *Listeners : std::vector<TSocketListener>();
}

bool TSocketBase::AddSocket(const TSocketListener& listener)
{
    scope_lock lock(ListenerLock);
    XCHECK(Listeners);
    Listeners->push_back(listener);
    return true;
}

int TSocketBase::GetListenPort() const
{
    scope_lock lock(ListenerLock);
    if (Listeners)
        for (const TSocketListener& listener : *Listeners)
            if (listener.Real)
                return listener.Port;
    return -1;
}

void TSocketBase::WakeWorker()
{
    std::shared_ptr<platform::TEvent> busy;
    {
        scope_lock lock(SendLock);
        if (!Worker)
            return;
        busy = Worker->GetBusyEvent();
    }
    if (busy->IsSet())
        return;
    {
        scope_lock lock(ListenerLock);
        if (!Listeners)
            return;
        TSocketListener* internal = nullptr;
        for (TSocketListener& listener : *Listeners)
            if (!listener.Real && !internal)
                internal = &listener;
        if (!internal)
            return;
        if (internal->ClientSocket != -1) {
            const char wake = 0;
            const ssize_t sent = ::send(internal->ClientSocket, &wake, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full buffer still holds bytes that wake the worker.
            if (sent >= 1 || (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                return;
            platform::closesocket(internal->ClientSocket);
        }
        // Made here, not through Connect: Connect takes the object lock (see the lock order).
        internal->ClientSocket = ConnectWakeUp(internal->Port);
    }
    platform::Sleep(WakeConnectPauseMs);
}

int TSocketBase::ConnectWakeUp(uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) {
        platform::WSASetLastErrorFromErrno();
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Bound first, so that the worker knows the peer port to accept before connect runs.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return FailClosed(socket, platform::WSASetLastErrorFromErrno());
    ExpectedWakePort = ntohs(address.sin_port);
    address.sin_port = htons(port);
    if (!ConnectSocket(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address), WakeConnectSeconds))
        return FailClosed(socket, platform::WSAGetLastError());
    return socket;
}

bool TSocketBase::IsWakeUpPeer(const sockaddr_storage& address) const
{
    if (address.ss_family != AF_INET)
        return false;
    const auto& peer = reinterpret_cast<const sockaddr_in&>(address);
    scope_lock lock(ListenerLock);
    return peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && int(ntohs(peer.sin_port)) == ExpectedWakePort;
}

void TSocketBase::ResetWakeClients()
{
    scope_lock lock(ListenerLock);
    if (!Listeners)
        return;
    for (TSocketListener& listener : *Listeners) {
        if (!listener.Real && listener.ClientSocket != -1) {
            platform::closesocket(listener.ClientSocket);
            listener.ClientSocket = -1;
        }
    }
}

bool TSocketBase::HandOver(const TConnectionHandle& connection, TSocketBase* target)
{
    if (target == this)
        return true;
    const int socket = connection.Socket;
    if (!connection.IsValid() || !target)
        return false;
    std::unique_ptr<TSocketConnection> record;
    {
        scope_lock lock(ConnectionsLock);
        if (!Connections)
            return false;
        const auto found = Connections->find(socket);
        if (found == Connections->end() || found->second->Generation != connection.Generation)
            return false;
        record = std::move(found->second);
        Connections->erase(found);
    }
    DropQueuedSends(socket, true);
    {
        scope_lock lock(SendLock);
        if (Worker)
            Worker->RemoveFromReadSet(socket);
    }
    {
        scope_lock lock(*target);
        if (!target->Listeners || !target->Connections)
            target->InitLists();
        target->StartWorker("passiv");
    }
    target->AddSocket(std::move(record), true);
    target->OnTakeOver(target->GetHandle(socket));
    return true;
}
