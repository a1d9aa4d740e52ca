/*
 * Emulates WinSock select over poll. The socket sets are merged into one pollfd array, each
 * descriptor appearing once with the events of every set it is in. poll then waits, and each set
 * is cut down to its ready sockets. TSocketSet keeps insertion order without duplicates.
 */
#include "platform/socket_select.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/socket_api.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"

namespace platform {

bool TSocketSet::Contains(int socket) const
{
    for (uint32_t i = 0; i < Count; ++i)
        if (Sockets[i] == socket)
            return true;
    return false;
}

bool TSocketSet::Add(int socket)
{
    // A duplicate counts as added, so callers need not check first; only a new socket needs room.
    if (Contains(socket))
        return true;
    if (Full())
        return false;
    Sockets[Count++] = socket;
    return true;
}

void TSocketSet::Remove(int socket)
{
    // Later entries shift down one place, keeping the order of the rest.
    for (uint32_t i = 0; i < Count; ++i) {
        if (Sockets[i] == socket) {
            for (uint32_t j = i + 1; j < Count; ++j)
                Sockets[j - 1] = Sockets[j];
            --Count;
            return;
        }
    }
}

namespace {

// What select counts as readable, writable and exceptional.
constexpr short ReadEvents = POLLIN | POLLPRI | POLLHUP | POLLERR;
// poll reports POLLHUP and POLLERR even when they were not asked for, so the read mask counts them
// as readable, as select does, and the hangup mask counts them as the peer's end.
constexpr short WriteEvents = POLLOUT | POLLERR;
constexpr short ExceptEvents = POLLPRI;
constexpr short HangupEvents = POLLRDHUP | POLLHUP | POLLERR;

void AddEntries(std::vector<pollfd>& entries, const TSocketSet* set, short events)
{
    if (!set)
        return;
    for (uint32_t i = 0; i < set->Count; ++i) {
        const int socket = set->Sockets[i];
        bool found = false;
        // A socket in several sets gets one entry whose events are the union, so its single
        // revents serves every set.
        for (pollfd& entry : entries) {
            if (entry.fd == socket) {
                entry.events |= events;
                found = true;
            }
        }
        if (!found)
            entries.push_back(pollfd{socket, events, 0});
    }
}

// Keeps the sockets whose returned events hit mask; counts them.
int Reduce(const std::vector<pollfd>& entries, TSocketSet* set, short mask)
{
    if (!set)
        return 0;
    TSocketSet ready;
    // Walks the set rather than the entries, so the reduced set keeps its original order.
    for (uint32_t i = 0; i < set->Count; ++i)
        for (const pollfd& entry : entries)
            if (entry.fd == set->Sockets[i] && (entry.revents & mask))
                ready.Add(entry.fd);
    *set = ready;
    return static_cast<int>(ready.Count);
}

} // namespace

int Select(int highest, TSocketSet* read, TSocketSet* write, TSocketSet* except, uint32_t timeoutMs)
{
    return Select(highest, read, write, except, nullptr, timeoutMs);
}

int Select(int /*highest*/, TSocketSet* read, TSocketSet* write, TSocketSet* except, TSocketSet* hangup,
           uint32_t timeoutMs)
{
    std::vector<pollfd> entries;
    AddEntries(entries, read, POLLIN | POLLPRI);
    AddEntries(entries, write, POLLOUT);
    AddEntries(entries, except, POLLPRI);
    AddEntries(entries, hangup, POLLRDHUP);
    for (const pollfd& entry : entries) {
        // poll skips negative descriptors silently, so they are refused here instead.
        if (entry.fd < 0) {
            WSASetLastError(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
    }
    // Example: timeoutMs 500 at tick 1000 gives deadline 1500; an EINTR at tick 1300 retries with
    // 200 ms left.
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    int result = 0;
    for (;;) {
        int wait = -1;
        if (timeoutMs != INFINITE) {
            const uint64_t now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        result = ::poll(entries.data(), entries.size(), wait);
        if (result >= 0 || errno != EINTR)
            break;
    }
    if (result < 0) {
        WSASetLastErrorFromErrno();
        return SOCKET_ERROR;
    }
    for (const pollfd& entry : entries) {
        // POLLNVAL marks a descriptor that is not open, such as a socket already closed.
        if (entry.revents & POLLNVAL) {
            WSASetLastError(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
    }
    if (result == 0) {
        if (read)
            read->Clear();
        if (write)
            write->Clear();
        if (except)
            except->Clear();
        if (hangup)
            hangup->Clear();
        return 0;
    }
    // A socket ready in two sets counts once for each set.
    return Reduce(entries, read, ReadEvents) + Reduce(entries, write, WriteEvents) +
           Reduce(entries, except, ExceptEvents) + Reduce(entries, hangup, HangupEvents);
}

} // namespace platform
