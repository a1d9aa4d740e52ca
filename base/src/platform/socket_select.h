#pragma once
// WinSock-style socket sets (a count and at most 64 handles) and select over them. Built on
// poll, so descriptor values above FD_SETSIZE are fine; a closed descriptor in a set fails the
// call with WSAENOTSOCK like select's EBADF, and signals do not interrupt the wait.
#include <cstdint>

namespace platform {

struct TSocketSet {
    static constexpr uint32_t Capacity = 64;

    uint32_t Count = 0;
    int Sockets[Capacity] = {};

    void Clear() { Count = 0; }
    bool Contains(int socket) const;
    // False when the set is full; true when the socket is (or already was) in the set.
    bool Add(int socket);
    void Remove(int socket);
    bool Full() const { return Count >= Capacity; }
};

// Waits until a socket of read is readable (data, end of stream, error or a pending accept)
// or one of write is writable; the sets are reduced to the ready sockets. Null sets are
// allowed; timeoutMs INFINITE waits forever. Returns the number of ready sockets, 0 on
// time-out, SOCKET_ERROR with the last socket error set on failure. highest is ignored, as
// by WinSock.
int Select(int highest, TSocketSet* read, TSocketSet* write, TSocketSet* except, uint32_t timeoutMs);
// As Select, with hangup: sockets that are not read but whose peer's end (its close, a reset or
// an error) is still noticed; reduced to those where it came. Linux: POLLRDHUP.
int Select(int highest, TSocketSet* read, TSocketSet* write, TSocketSet* except, TSocketSet* hangup,
           uint32_t timeoutMs);

} // namespace platform
