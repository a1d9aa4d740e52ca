#pragma once
// TSocketBase: TCP listeners and connections served by one worker thread. Write queues a copy
// and returns; the worker sends, reads and accepts and reports every event through the
// virtual hooks. Received bytes go to OnReceive on the worker thread, or, with the default
// OnReceive, are queued for ProcessReceived on a dispatcher thread.
//
// Lock order: object lock -> connections lock -> send lock -> listener lock. The listener
// lock is a leaf: nothing else is taken and no hook is called while it is held. Write never
// takes the object lock, and it wakes the worker only after it has released the send lock;
// the wake-up connection is made under the listener lock alone. So Write (send lock) cannot
// wait for StopWorker (object lock, then send lock) and the inversion cannot deadlock.
// The connections, send and listener locks come after every lock of the program: Write and
// the queries are called under the program's locks, so no hook (which takes them) is called
// while one of these three is held.
//
// A subclass whose hooks use its own members calls JoinWorker first in its destructor: the
// worker may call a hook until then, and StopWorker alone leaves a worker that did not stop
// in time running.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "generic/http/datareceived.h"
#include "generic/socket/datasend.h"
#include "generic/socket/socketconnection.h"
#include "generic/socket/socketlistener.h"
#include "generic/string/xstring.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/socket_select.h"

class HttpOutgoing;
class TSocketWorker;
class TSocketDispatcher;
class XThread;

class TSocketBase : public TSharedLock {
public:
    static constexpr uint32_t MaxConnections = 63;
    static constexpr uint32_t WakeConnectSeconds = 2;
    // Connections of one peer address at most, once an admission is set: eight places always
    // stay for other addresses. Room enough for a browser with fifty pages open.
    static constexpr uint32_t MaxConnectionsPerAddress = MaxConnections - 8;

    ~TSocketBase() override;

    // Set-up (object lock). Listen: port 0 takes a free port; family 2 (IPv4), 23 (IPv6) or
    // other (either); -1 with WSAGetLastError on failure. Connect: IPv4 only; timeoutSeconds 0
    // connects blocking; the registered connection, invalid (WSAGetLastError) on failure.
    int Listen(uint16_t port, bool real = true, int family = 2);
    // Listens on one numeric local address only (IPv4 or IPv6), such as "127.0.0.1".
    int Listen(const std::string& address, uint16_t port);
    TConnectionHandle Connect(const std::string& host, uint16_t port, uint32_t timeoutSeconds);
    // Connect without registering: the connected descriptor, which the caller owns and this
    // object never knows; -1 (WSAGetLastError) on failure.
    int ConnectUnregistered(const std::string& host, uint16_t port, uint32_t timeoutSeconds);
    // Puts the connection into the worker's read set (when there is room) and wakes the worker;
    // a connection made by Connect is read from its first write on, or from this.
    void AddWorkerSocket(const TConnectionHandle& connection);
    // Socket options of that connection only; false when it has gone.
    bool SetKeepAlive(const TConnectionHandle& connection, uint32_t seconds);
    bool SetLinger(const TConnectionHandle& connection, uint16_t seconds);
    // Stops the worker and closes every socket without OnDisconnect or OnSendFailed; then
    // stops the thread that hands received pieces to ProcessReceived, so that no hook runs
    // once the caller's members go; then tells OnClosedAtStop of each connection it closed.
    void StopWorker();
    // StopWorker for a destructor: a worker or receive dispatcher that did not stop in time
    // (told to end, its connections shut down) is then waited for without end, so that no
    // hook runs once the caller's members go. Call it without locks that hooks take.
    void JoinWorker();
    // A connection's further bytes are read only while the bytes queued to go to it are below
    // this (flow control): a client that sends without reading holds at most about this much.
    static constexpr uint64_t FlowBoundBytes = uint64_t(1) << 20;
    // A connection answered with close (under admission) has its write side shut and is read
    // and dropped this long at most, and this many bytes at most, before it is closed: a
    // client still sending reads the answer instead of a reset. Not scaled: it is the time a
    // client has to take its answer, which a loaded machine stretches.
    static constexpr uint32_t DrainMs = 2000;
    static constexpr uint64_t DrainBytes = uint64_t(1) << 20;

    // Admission of accepted connections (off until set): at most MaxConnectionsPerAddress
    // from one peer address, each connection has a phase (TConnectionPhase) with its deadline
    // (pendingMs, scaled when the request starts, for a request's head and body; 0: no
    // limit), and a new connection to a full object, or from an address at its cap, takes
    // the place of the first in the phases' make-room order (among that address's own
    // connections at its cap), or is refused when it goes first itself. So a crowd of silent
    // connections cannot shut out a client that is sending its log-in or request, nor one
    // waiting silently from an address of its own, nor one address the others. Refusals and
    // closings are logged once per burst, through LogRoutine.
    void SetAdmission(uint32_t pendingMs);
    // Keeps room for the hosts (numeric addresses; empty: none) under admission: a new
    // connection from one of them is never the one refused to make room (room is made among
    // the others', which are closed for it by the make-room order), and connections of other
    // hosts never take the last KeptPlaces places (of the object and of its read set).
    void SetKeptHosts(const std::vector<std::string>& hosts);
    static constexpr uint32_t KeptPlaces = 4;
    // Moves an admitted connection on: New to Greeted; to Head (from Idle its deadline starts
    // again; nothing from Head, Body or Upgraded); to Body, Idle or Upgraded. Nothing for a
    // connection that is unadmitted or closing. The worker itself moves a connection that
    // sent nothing, or an idle one, to Head when bytes come. To Answering from any but
    // Upgraded; from Answering nothing but EndAnswering, Upgraded or the close (Head or Body
    // asked for once the answer is made is taken when its bytes are out). Nothing for a
    // connection that has gone.
    void SetPhase(const TConnectionHandle& connection, TConnectionPhase phase);
    // The answer of the connection is made (queued): Answering becomes Idle once its last
    // queued byte (a stream's included) is handed to the socket (nothing else changes).
    void EndAnswering(const TConnectionHandle& connection);
    // Unadmitted for a connection that has gone.
    TConnectionPhase GetPhase(const TConnectionHandle& connection) const;
    // Moves a registered connection to target without closing it (target gets OnTakeOver).
    bool HandOver(const TConnectionHandle& connection, TSocketBase* target);

    // Sending (any thread), for one connection only: queues a copy; false, and nothing queued,
    // when it has gone (its number may be another's by now), for null data or length 0, once
    // the worker has failed for good and once it was stopped (till the next Listen or Connect).
    // Bytes queued are dropped (OnSendFailed) when it goes before they are sent.
    bool Write(const TConnectionHandle& connection, const void* data, uint32_t length, bool closeAfterSend = false,
               int32_t value1 = 0, int32_t value2 = 0);
    bool Write(const TConnectionHandle& connection, const std::string& text, bool closeAfterSend = false,
               int32_t value1 = 0, int32_t value2 = 0);
    bool WriteHttp(const TConnectionHandle& connection, const HttpOutgoing* message, bool closeAfterSend = false,
                   int32_t value1 = 0, int32_t value2 = 0);

    // Queues a source that the worker reads piece by piece, each piece only once the one
    // before has gone out, behind what was queued for the connection before. A failed source
    // closes the connection. False, and the source dropped, when the connection has gone.
    bool WriteStream(const TConnectionHandle& connection, std::unique_ptr<TSendSource> source,
                     bool closeAfterSend = false);

    // Queries (any thread), of that connection only: false, empty, 0 or -1 once it has gone.
    bool ExistSocket(const TConnectionHandle& connection) const;
    uint32_t GetConnectionCount() const;
    void GetConnections(std::vector<TConnectionHandle>& list) const;
    int GetAddressFamily(const TConnectionHandle& connection) const;
    xstring GetPeerAddress(const TConnectionHandle& connection) const;
    int GetPeerPort(const TConnectionHandle& connection) const;
    xstring GetLocalAddress(const TConnectionHandle& connection) const;
    // Port of the first real listener; -1 when there is none.
    int GetListenPort() const;
    // Flow control of a server that owes a connection answers: a held connection is not read
    // (its bytes wait in the kernel) till it is let go. Nothing for a handle whose connection
    // is gone.
    void HoldReading(const TConnectionHandle& connection, bool held);

    // Receive queue of the default OnReceive.
    TDataReceived* GetReceived(int32_t id, bool take);
    void DeleteReceived(int32_t id);

    virtual int GetType() const = 0;
    // Closes a registered connection of this object: it is only shut down, and the worker reads
    // its end, unregisters it (OnDisconnect) and closes it, so its descriptor number is not
    // reused while it is still registered. Nothing when it has gone (never closes a descriptor
    // number by itself).
    void CloseConnection(const TConnectionHandle& connection);
    // The operator's "kill socket N": closes the connection registered on that descriptor
    // number now, as CloseConnection; false when there is none. Nothing else names a
    // connection by its number.
    bool CloseByNumber(int socket);

protected:
    TSocketBase(uint32_t rxSize, uint32_t txSize);

    // The hooks name the connection by its handle: an answer or close made with it reaches
    // that connection only. OnDisconnect gets the handle of the connection that ends (its
    // generation 0 when the socket was not registered); OnSent and OnSendFailed that of the
    // connection the bytes were written for, which may have gone.
    virtual void OnConnect(const TConnectionHandle& /*connection*/) {}
    virtual void OnDisconnect(const TConnectionHandle& /*connection*/) {}
    virtual void OnSent(const TConnectionHandle& /*connection*/, uint32_t /*length*/, int32_t /*value1*/,
                        int32_t /*value2*/)
    {
    }
    virtual void OnSendFailed(const TConnectionHandle& /*connection*/, uint32_t /*length*/, uint32_t /*sent*/,
                              int32_t /*value1*/, int32_t /*value2*/)
    {
    }
    virtual void OnTakeOver(const TConnectionHandle& /*connection*/) {}
    // A connection that StopWorker closed, once no other hook runs (on the caller's thread,
    // without the object's locks): what the object keeps about it goes. Not called from the
    // base destructor.
    virtual void OnClosedAtStop(const TConnectionHandle& /*connection*/) {}
    virtual void OnStop() {}
    // Whether a new connection from address may be taken; asked at accept (worker thread),
    // before any byte is read or room made. A refused one is closed without OnConnect.
    virtual bool AdmitCaller(const sockaddr_storage& /*address*/) { return true; }
    virtual void Log(int /*code*/, const std::string& /*text*/) {}
    // Routine events of admission (refusals, closings to make room or on time-out); Log by
    // default.
    virtual void LogRoutine(int code, const std::string& text) { Log(code, text); }
    virtual void OnSocketError(int socket, int option, int error, int tries);
    virtual void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length);
    virtual bool ProcessReceived(int32_t id);

    // Internal operations.
    void InitLists();
    bool AddSocket(const TSocketListener& listener);
    // added gets the handle of the registered connection.
    bool AddSocket(std::unique_ptr<TSocketConnection> connection, bool silent, TConnectionHandle* added = nullptr);
    // Unregisters the connection (when generation is given: only while it is that one).
    void RemoveSocket(int socket, bool close, bool dropQueued, uint64_t generation = 0);
    bool GetNextToSend(int socket, std::unique_ptr<TDataSend>& buffer);
    // Puts a streamed or partly sent buffer back at the head of the queue, before the
    // socket's later writes (worker).
    void RequeueFirst(std::unique_ptr<TDataSend> buffer);
    void DropQueuedSends(int socket, bool silent);
    void DropAllQueuedSends(bool silent);
    // The connection is the one registered on its socket now (connections lock held).
    bool IsCurrent(const TConnectionHandle& connection) const;
    // Bytes queued to go to the connection, a stream's piece read included.
    uint64_t QueuedBytes(const TConnectionHandle& connection) const;
    bool GetSendSockets(std::vector<int>& list, platform::TSocketSet& set);
    bool GetNextReceived(int32_t& id);
    void WakeWorker();
    // Closes every registered connection without a hook; the handles of those closed.
    std::vector<TConnectionHandle> CloseAllConnections();

    mutable platform::TCriticalSection ConnectionsLock;
    mutable platform::TCriticalSection SendLock;
    mutable platform::TCriticalSection ReceiveLock;
    // Guards the listener list and the wake-up connection; a leaf lock.
    mutable platform::TCriticalSection ListenerLock;
    platform::TEvent ReceiveEvent{false};
    std::unique_ptr<std::list<std::unique_ptr<TDataReceived>>> ReceiveQueue;
    std::unique_ptr<TSocketDispatcher> Dispatcher;
    std::unique_ptr<std::vector<TSocketListener>> Listeners;
    std::unique_ptr<std::map<int, std::unique_ptr<TSocketConnection>>> Connections;
    std::unique_ptr<std::list<std::unique_ptr<TDataSend>>> SendBuffer;
    std::unique_ptr<TSocketWorker> Worker;
    const uint32_t RxSize;
    const uint32_t TxSize;

private:
    friend class TSocketWorker;
    friend class TSocketDispatcher;

    // By descriptor number, inside the socket layer only: what is registered on it now.
    void AddWorkerSocket(int socket);
    bool SetKeepAlive(int socket, uint32_t seconds);
    bool SetLinger(int socket, uint16_t seconds);
    void SetPhase(int socket, TConnectionPhase phase);
    TConnectionPhase GetPhase(int socket) const;
    bool Write(int socket, const void* data, uint32_t length, bool closeAfterSend = false, int32_t value1 = 0,
               int32_t value2 = 0);
    bool Write(int socket, const std::string& text, bool closeAfterSend = false, int32_t value1 = 0,
               int32_t value2 = 0);
    // Queues the source for the connection of that generation.
    bool WriteStream(int socket, uint64_t generation, std::unique_ptr<TSendSource> source, bool closeAfterSend);
    bool ExistSocket(int socket) const;
    void GetSockets(std::vector<int>& list) const;
    int GetAddressFamily(int socket) const;
    xstring GetPeerAddress(int socket) const;
    int GetPeerPort(int socket) const;
    xstring GetLocalAddress(int socket) const;
    // Generation of the connection registered on socket; 0 when none. A reused descriptor
    // number gets a new generation.
    uint64_t GetGeneration(int socket) const;
    // The connection registered on socket now; invalid when none.
    TConnectionHandle GetHandle(int socket) const;
    void CloseSocket(int socket);

    // Listen without the object lock (the worker opens its wake-up listener with it).
    int StartListener(uint16_t port, bool real, int family, const std::string& address);
    // A non-empty address binds that numeric address only.
    int OpenListener(uint16_t port, bool real, int family, const std::string& address = std::string());
    // Resolves and connects (steps shared by Connect and the wake-up connection).
    static int OpenConnection(const std::string& host, uint16_t port, uint32_t timeoutSeconds);
    // Queues a copy of the bytes for the connection of that generation.
    bool Write(int socket, uint64_t generation, const void* data, uint32_t length, bool closeAfterSend,
               int32_t value1, int32_t value2);
    // Makes and starts the worker when there is none (object lock held).
    void StartWorker(const std::string& name);
    // Starts the worker or the receive dispatcher (what names it in the log line when it
    // never started).
    void StartThread(XThread& thread, const char* what);
    // The wake-up connection to the internal listener, from 127.0.0.1 (listener lock held).
    int ConnectWakeUp(uint16_t port);
    // True for the peer address of the wake-up connection this object made last.
    bool IsWakeUpPeer(const sockaddr_storage& address) const;
    // Closes the connecting ends of the wake-up connection.
    void ResetWakeClients();
    // Shuts the listeners down (which ends a select waiting on them) and sends a wake byte.
    void WakeForStop();
    // Closes the listeners; those a worker that did not stop (running) may still select on
    // are only shut down, and closed when it ends.
    void CloseListeners(TSocketWorker* running = nullptr);
    std::vector<TSocketListener> CopyListeners() const;
    // The worker serves its sockets (not failed, not told to stop).
    bool WorkerServing() const;
    // A descriptor this object made: a registered connection as CloseSocket; any other (a
    // listener, a wake-up socket, a connection already unregistered) shut down and closed.
    void CloseOwnSocket(int socket);
    TSocketConnection* FindConnection(int socket) const;
    // Fills the stored peer address on first use; null when unknown.
    const sockaddr_storage* PeerAddressOf(int socket) const;
    // Admission (worker): refused for a full address; the pending limit of a new connection.
    bool AddressFull(const sockaddr_storage& address) const;
    uint64_t PendingDeadline(uint64_t now) const;
    bool AdmissionOn() const { return AdmissionSet; }
    // A new connection from address is of a host room is kept for; the places not to give to
    // one of another host (0 for a kept one).
    bool IsKept(const sockaddr_storage& address) const;
    uint32_t KeptFor(const sockaddr_storage& address) const;
    // Answering connections whose answer is made and whose queued bytes are out take their
    // next phase (worker).
    void EndSentAnswers();
    // Sockets with bytes queued to them, a stream's included (send lock taken).
    std::vector<int> QueuedSockets() const;
    // What goes first in the make-room order for a new connection from address (among that
    // address's own connections only, at its cap); for a registered connection, its socket,
    // generation and phase. A silent connection closed, or the new one refused, counts as
    // churn of its host.
    TRoomChoice ChooseToClose(const sockaddr_storage& address, bool sameAddress, int& socket, uint64_t& generation,
                              TConnectionPhase& phase);
    // Registered connections of the host of address, or those of them that sent nothing
    // (connections lock).
    uint32_t CountOfHost(const sockaddr_storage& address, bool silent = false) const;
    // Among the connections that sent nothing and a new one from address: of the host holding
    // the most of them (the new one counted with its own; a client's finished or upgraded
    // connections, or one it closed that is not read yet, do not count), of those that hold
    // as many the one churned most, the newest; null for the new one (connections lock).
    const TSocketConnection* NewestSilentOfFullestHost(const sockaddr_storage& address,
                                                       const std::vector<int>& queued) const;
    // SetPhase of an Answering connection (connections lock).
    static void FollowAnswer(TSocketConnection& connection, TConnectionPhase phase);
    uint32_t ChurnOf(const sockaddr_storage& address) const;
    // Counts a closing or refusal of the host to make room (connections lock).
    void AddChurn(const sockaddr_storage& address);
    // length bytes came from the connection at tick now: false when they are to be dropped
    // (closing); drainedOut then tells that it dropped more than DrainBytes.
    bool MarkHeard(int socket, uint64_t now, uint32_t length, bool& drainedOut);
    // The admitted connection answered with close: its write side is shut and it drains till
    // its deadline. False (nothing done) for an unadmitted one or another generation.
    bool BeginClosing(int socket, uint64_t generation);
    // The connection is still that one and its deadline has passed; closing tells whether it
    // was draining (connections lock).
    bool IsOverdue(int socket, uint64_t generation, uint64_t now, bool& closing) const;
    // Sockets not to read now: those whose reading is held (HoldReading) and those whose queued
    // bytes reach FlowBoundBytes, till they go out.
    void GetHeldSockets(std::vector<int>& held) const;

    // A worker ran and StopWorker took it: Write refuses instead of throwing as before the
    // first worker. A new worker clears it (send lock).
    bool WorkerStopped = false;
    // Workers that StopWorker could not stop in time (object lock).
    std::vector<std::unique_ptr<TSocketWorker>> LeftWorkers;
    // The body of StopWorker under the object lock.
    // The handles of the connections it closed.
    std::vector<TConnectionHandle> StopWorkerLocked();
    // Stops the receive dispatcher; called without the object lock, which its hooks take.
    void StopReceiveDispatcher();
    // Receive dispatchers that did not stop in time, or that stopped themselves (receive lock).
    std::vector<std::unique_ptr<TSocketDispatcher>> LeftDispatchers;
    uint64_t LastGeneration = 0;
    int ExpectedWakePort = -1;
    // Per host (its address bytes): its silent connections closed and new ones refused to make
    // room in this burst of them (connections lock). So among addresses that hold as many, a
    // crowd that reconnects goes before a client that arrives.
    std::map<std::string, uint32_t> Churn;
    // Tick of the last room made among silent connections: after a burst's window the
    // churn is forgotten.
    uint64_t LastChurn = 0;
    // Host keys of the hosts room is kept for (connections lock).
    std::vector<std::string> KeptHosts;
    std::atomic<bool> AdmissionSet{false};
    std::atomic<uint32_t> PendingMs{0};
};
