#pragma once
// TSocketWorker: the thread of a socket object; one select over its listeners, its wake-up
// connection and its connections, then accepts, sends and reads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "generic/log/burst_count.h"
#include "generic/socket/socketconnection.h"
#include "generic/socket/socketlistener.h"
#include "generic/thread/thread.h"
#include "platform/event.h"
#include "platform/socket_select.h"

class TSocketBase;
class TDataSend;

class TSocketWorker : public XThread {
public:
    // Name: "TSocketWorker " followed by the port (or another tag) given.
    TSocketWorker(TSocketBase* owner, const std::string& tag);
    ~TSocketWorker() override;

    // Set while the worker is not waiting in select.
    const std::shared_ptr<platform::TEvent>& GetBusyEvent() const { return BusyEvent; }
    // The worker ended on a select failure and serves nothing any more.
    bool HasFailed() const { return Failed; }

    // Read set, shared with other threads. Connections leave one place free for the wake
    // socket while it is not in the set, so that a full set still gets woken.
    bool AddToReadSet(int socket);
    void RemoveFromReadSet(int socket);
    bool InReadSet(int socket) const;
    // The read set takes one more connection and keeps spare places beside it.
    bool ReadSetHasRoom(uint32_t spare = 0) const;
    // Closes the sockets when the thread ends; false (nothing kept) when it has ended already.
    bool CloseWhenEnded(const std::vector<int>& sockets);

protected:
    void Execute() override;
    void OnFatalError(int signal, const std::string& text) override;

private:
    using TConnectionTags = std::vector<std::pair<int, uint64_t>>;

    void Accept(const TSocketListener& listener);
    // Closes a connection that may not be registered; refusals are logged once per burst of
    // the address.
    void Refuse(int socket, const struct sockaddr_storage& address, const std::string& reason);
    // Why a new connection from address cannot be taken; empty when it can (room made when
    // needed).
    std::string Admit(const struct sockaddr_storage& address);
    // A full object (or address) under admission: closes the first connection in the
    // make-room order (of that address only when sameAddress), unless none may go or the new
    // connection goes first.
    TRoomChoice MakeRoom(const struct sockaddr_storage& address, bool sameAddress);
    bool RoomLocked(uint32_t spare = 0) const;
    // Closes the connections whose deadline has passed; one log line for those that were not
    // closing anyway.
    void CloseOverdue(const TConnectionTags& connections);
    void AcceptWakeUp(int socket, const struct sockaddr_storage& address);
    int Receive(const TConnectionHandle& connection);
    enum class TSent { All, Blocked, Failed };
    void SendNext(int socket);
    // Sends the buffer's bytes from its offset on, without waiting: Blocked when the socket
    // takes no more now.
    TSent SendBytes(int socket, TDataSend& buffer, bool& dropRest);
    // After a buffer with close: drains an admitted connection before its close, or closes.
    void Finish(int socket, uint64_t generation, bool dropRest);
    void CheckSockets(bool light);
    // Connections whose reading is held and whose peer has closed go as a read end does.
    void DropHungUp(const platform::TSocketSet& hungUp, const TConnectionTags& connections);
    // Drops the wake socket after its connection ended.
    void DropWakeSocket();
    void SetWakeSocket(int socket);
    void ServeReady(const platform::TSocketSet& readable, const platform::TSocketSet& writable,
                    const TConnectionTags& connections, const std::vector<int>& sendList);
    static bool Probe(int socket);

    TSocketBase* const Owner;
    std::vector<TSocketListener> ListenerCopy;
    mutable std::mutex ReadSetMutex;
    platform::TSocketSet ReadSet;
    bool WakeInReadSet = false;
    int HighestSocket = -1;
    int WakeSocket = -1;
    const std::shared_ptr<platform::TEvent> BusyEvent;
    std::atomic<bool> Failed{false};
    std::vector<char> ReceiveBuffer;
    std::mutex EndMutex;
    bool Ended = false;
    std::vector<int> CloseAtEnd;
    // Refusals and room-making, per newcomer's address; the counts are written when the thread
    // ends.
    TBurstCount Bursts;
};
