// TSocketBase: admission of accepted connections (per-address cap, pending time-out).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "generic/socket/socketbase.h"
#include "platform/time_scale.h"
#include "platform/timing.h"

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

void TSocketBase::MarkIdle(int socket)
{
    scope_lock lock(ConnectionsLock);
    if (TSocketConnection* const connection = FindConnection(socket))
        connection->Idle = true;
}

void TSocketBase::MarkRequestBegun(int socket)
{
    {
        scope_lock lock(ConnectionsLock);
        TSocketConnection* const connection = FindConnection(socket);
        if (!connection || !connection->Idle)
            return;
        connection->Idle = false;
        connection->PendingUntil = PendingDeadline(platform::GetTickCount64());
    }
    // A worker waiting in select learns of the new deadline.
    WakeWorker();
}

void TSocketBase::SetKeptAddresses(const std::vector<std::string>& addresses)
{
    std::vector<sockaddr_storage> kept;
    for (const std::string& text : addresses) {
        sockaddr_storage address{};
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1)
            address.ss_family = AF_INET;
        else if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1)
            address.ss_family = AF_INET6;
        else
            continue;
        kept.push_back(address);
    }
    scope_lock lock(ConnectionsLock);
    KeptAddresses = std::move(kept);
}

bool TSocketBase::IsKeptAddress(const sockaddr_storage& address) const
{
    scope_lock lock(ConnectionsLock);
    for (const sockaddr_storage& kept : KeptAddresses)
        if (SameHost(kept, address))
            return true;
    return false;
}

void TSocketBase::MarkHeard(int socket, uint64_t now)
{
    scope_lock lock(ConnectionsLock);
    if (TSocketConnection* const connection = FindConnection(socket))
        connection->LastHeard = now;
}

bool TSocketBase::LeastRecentlyHeard(int& socket, uint64_t& generation, const sockaddr_storage* address,
                                     bool idle) const
{
    if (!AdmissionSet)
        return false;
    scope_lock lock(ConnectionsLock);
    if (!Connections)
        return false;
    const TSocketConnection* chosen = nullptr;
    for (const auto& entry : *Connections) {
        const TSocketConnection& candidate = *entry.second;
        const bool sameHost = address && candidate.PeerAddressKnown && SameHost(candidate.PeerAddress, *address);
        if (!(idle ? candidate.Idle : candidate.Evictable) || (address && !sameHost))
            continue;
        if (!chosen || candidate.LastHeard < chosen->LastHeard ||
            (candidate.LastHeard == chosen->LastHeard && candidate.Generation < chosen->Generation))
            chosen = &candidate;
    }
    if (!chosen)
        return false;
    socket = chosen->Socket;
    generation = chosen->Generation;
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
