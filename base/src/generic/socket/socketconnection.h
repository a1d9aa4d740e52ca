#pragma once
// TSocketConnection: one registered connection of a socket object.
#include <sys/socket.h>

#include <cstdint>

struct TSocketConnection {
    explicit TSocketConnection(int socket) : Socket(socket) {}

    int Socket = -1;
    // Zero-filled; from accept, or from getpeername on first use.
    sockaddr_storage PeerAddress{};
    bool PeerAddressKnown = false;
    // Set when registered; differs for every registration, so buffers written for an earlier
    // connection on the same descriptor number are told apart.
    uint64_t Generation = 0;
    // Tick (ms) by which the connection must complete its log-in or request; 0: no limit.
    uint64_t PendingUntil = 0;
    // Accepted under admission and not yet established: may be closed to make room for a new
    // connection when the listener is full.
    bool Evictable = false;
    // Established, and nothing of its next request came yet: may be closed to make room when
    // no connection that is not established can be.
    bool Idle = false;
    // Tick (ms) of the last bytes read from it; 0 while none came.
    uint64_t LastHeard = 0;
};
