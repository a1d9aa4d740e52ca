// TSocketBase: admission of accepted connections (per-address cap, pending time-out).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "generic/socket/socketbase.h"
#include "platform/time_scale.h"

namespace {

// Both addresses name the same host (the port is not compared).
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

} // namespace

void TSocketBase::SetAdmission(uint32_t pendingMs)
{
    PendingMs = pendingMs;
    AdmissionSet = true;
}

void TSocketBase::MarkEstablished(int socket)
{
    scope_lock lock(ConnectionsLock);
    if (TSocketConnection* const connection = FindConnection(socket)) {
        connection->PendingUntil = 0;
        connection->Evictable = false;
    }
}

bool TSocketBase::OldestEvictable(int& socket, uint64_t& generation) const
{
    if (!AdmissionSet)
        return false;
    scope_lock lock(ConnectionsLock);
    if (!Connections)
        return false;
    const TSocketConnection* oldest = nullptr;
    for (const auto& entry : *Connections)
        if (entry.second->Evictable && (!oldest || entry.second->Generation < oldest->Generation))
            oldest = entry.second.get();
    if (!oldest)
        return false;
    socket = oldest->Socket;
    generation = oldest->Generation;
    return true;
}

bool TSocketBase::AddressFull(const sockaddr_storage& address) const
{
    if (!AdmissionSet)
        return false;
    scope_lock lock(ConnectionsLock);
    if (!Connections)
        return false;
    uint32_t count = 0;
    for (const auto& entry : *Connections)
        if (entry.second->PeerAddressKnown && SameHost(entry.second->PeerAddress, address))
            ++count;
    return count >= MaxConnectionsPerAddress;
}

uint64_t TSocketBase::PendingDeadline(uint64_t now) const
{
    const uint32_t limit = AdmissionSet ? PendingMs.load() : 0;
    return limit == 0 ? 0 : now + platform::ScaledMs(limit);
}

bool TSocketBase::IsOverdue(int socket, uint64_t generation, uint64_t now) const
{
    scope_lock lock(ConnectionsLock);
    const TSocketConnection* const connection = FindConnection(socket);
    return connection && connection->Generation == generation && connection->PendingUntil != 0 &&
           connection->PendingUntil <= now;
}
