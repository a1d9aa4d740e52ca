#pragma once
// TSocketConnection: one registered connection of a socket object, and its phase.
#include <sys/socket.h>

#include <cstdint>

#include "generic/socket/connectionhandle.h"

// Where a connection stands. Each phase has one deadline and one place in the order in which
// a full listener, or an address at its cap, closes a connection to make room for a new one
// (TSocketBase::SetAdmission):
//   1. Closing: answered with close and draining anyway;
//   2. New, Greeted (sent nothing): at a full listener, among these and the new connection, of
//      the address holding the most connections (the new one counted with its own; of those
//      holding as many, the one whose connections made room most often in this burst) the
//      newest, which may be the new connection itself: it is then refused. So a crowd that
//      reconnects as soon as it is closed churns its own addresses, and a client from an
//      address of its own keeps its place until its own deadline. At an address's cap: the
//      one accepted first;
//   3. Head, Body, Idle: the one heard from least recently (a stalled request, or a kept-alive
//      connection between requests or at the start of its next one);
//   4. Upgraded: the one heard from least recently.
// In a listener whose clients log in (the console), Head is the log-in under way: it goes
// only after every connection that sent nothing. Unadmitted and Answering connections, those
// with bytes still queued to them (a stream's included), and, for a newcomer of another
// host, those of a host the object keeps room for are never closed to make room.
enum class TConnectionPhase : uint8_t {
    // Made by Connect, or accepted while admission is off: no deadline.
    Unadmitted,
    // Accepted; nothing came yet. Deadline: the request limit from the accept.
    New,
    // As New, and the server has sent its greeting (a prompt).
    Greeted,
    // Bytes of a request head, or of a log-in, came. Deadline: that of the request (from the
    // accept, or from the first bytes of a next request).
    Head,
    // The head is in, its body is arriving. Deadline: that of the request.
    Body,
    // A request was completed and nothing of the next one came yet. No deadline.
    Idle,
    // A request is complete and its answer is being made or going out (the caller waits for
    // it): never closed to make room, whatever comes meanwhile. No deadline: the server that
    // makes the answer bounds its work. Once the answer is made (EndAnswering) and its last
    // queued byte is handed to the socket the connection is Idle (or Head, Body when its next
    // request has begun meanwhile); with the answer that closes it, Closing.
    Answering,
    // A WebSocket, or a session that logged in. No deadline.
    Upgraded,
    // Answered with close: the write side is shut and what still comes is read and dropped,
    // for a short bounded time and number of bytes, before the close.
    Closing,
};

// What makes room for a new connection.
enum class TRoomChoice : uint8_t {
    // Nothing may go: the new connection is refused.
    None,
    // A registered connection is closed.
    Connection,
    // The new connection itself goes first: it is refused.
    Newcomer,
};

struct TSocketConnection {
    explicit TSocketConnection(int socket) : Socket(socket) {}

    int Socket = -1;
    TConnectionHandle Handle() const { return {Socket, Generation}; }

    // Zero-filled; from accept, or from getpeername on first use.
    sockaddr_storage PeerAddress{};
    bool PeerAddressKnown = false;
    // Set when registered; differs for every registration, so buffers written for an earlier
    // connection on the same descriptor number are told apart.
    uint64_t Generation = 0;
    TConnectionPhase Phase = TConnectionPhase::Unadmitted;
    // Tick (ms) by which the phase must end, else the connection is closed; 0: none.
    uint64_t Deadline = 0;
    // Tick (ms) of the last bytes read from it; 0 while none came.
    uint64_t LastHeard = 0;
    // Bytes read and dropped while closing.
    uint64_t Drained = 0;
    // Not read till its server lets it go (TSocketBase::HoldReading).
    bool ReadingHeld = false;
    // From a host the object keeps room for (TSocketBase::SetKeptHosts).
    bool Kept = false;
    // While Answering: Answering while the answer is being made; once it is made, the phase
    // the connection takes when its queued bytes are out.
    TConnectionPhase AfterAnswer = TConnectionPhase::Answering;
};
