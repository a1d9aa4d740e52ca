#pragma once
// TConnectionSend: the way out to one telnet connection of the console listener. It writes to
// the connection it was made for only (its descriptor and generation), so that nothing reaches
// a later connection on the same descriptor; the listener closes it when it drops the
// connection, and what a session writes after that is dropped.
//
// It counts the bytes queued and not yet gone out (flow control): the session takes its next
// line only while they are under a bound, so a client that reads nothing holds at most about
// that much of the program.
//
// Lock: held for one write or count and taken before the socket layer's send lock; the
// listener closes it and counts sent bytes without holding a lock of the socket layer.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "generic/socket/connectionhandle.h"

class TSocketBase;

class TConnectionSend {
public:
    // What one queued write costs beside its bytes (the socket layer's record of it), counted
    // with them: a session that writes many small pieces is held as well.
    static constexpr uint64_t WriteCost = 256;

    TConnectionSend(TSocketBase* server, const TConnectionHandle& connection);
    TConnectionSend(const TConnectionSend&) = delete;
    TConnectionSend& operator=(const TConnectionSend&) = delete;

    // Queues a copy; false once closed, for empty data or when the socket layer refuses.
    bool Write(const std::string& bytes);
    // The socket layer sent or dropped one write of length bytes; value1 and value2 are those
    // that write was queued with. Writes of another connection are no concern of this one.
    void Settle(uint32_t length, int32_t value1, int32_t value2);
    // Waits while the bytes not yet gone out, with the cost of their writes, reach bound, until
    // the connection closes or the waits are released; the connection is not read meanwhile.
    void WaitForRoom(uint64_t bound);
    // A wait for room has held the session at least once.
    bool HasWaited() const;
    // Writes still go; no wait for room holds any more (the session is stopping).
    void Release();
    void Close();

private:
    enum class TState { Open, Released, Closed };

    mutable std::mutex Lock;
    std::condition_variable Room;
    TSocketBase* const Server;
    const TConnectionHandle Connection;
    TState State = TState::Open;
    uint64_t Unsent = 0;
    uint64_t Waits = 0;
};
