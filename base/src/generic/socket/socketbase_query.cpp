// TSocketBase: connection queries and socket options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "generic/socket/socketbase.h"
#include "generic/socket/sockettools.h"
#include "platform/socket_api.h"

namespace {

// SetKeepAlive raises any nonzero idle time below this to it: a request of 10 s becomes 30 s,
// while 45 s stays 45 s.
constexpr uint32_t ShortestKeepAliveSeconds = 30;
// Seconds between keep-alive probes once the idle time has passed; an int object, because
// setsockopt is given its address.
constexpr int KeepAliveIntervalSeconds = 1;

} // namespace

// Fills the peer address from getpeername on first use and caches it in the connection. It returns
// null when the number is not registered or getpeername fails; the known flag then stays false, so
// the next call tries again. It takes no lock itself, and each caller shown holds ConnectionsLock
// while it runs and while it reads the result.
const sockaddr_storage* TSocketBase::PeerAddressOf(int socket) const
{
    TSocketConnection* const connection = FindConnection(socket);
    if (!connection)
        return nullptr;
    if (!connection->PeerAddressKnown) {
        // In/out: tells getpeername how much room there is; a sockaddr_storage fits either family.
        socklen_t length = sizeof(connection->PeerAddress);
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&connection->PeerAddress), &length) != 0)
            return nullptr;
        connection->PeerAddressKnown = true;
    }
    return &connection->PeerAddress;
}

bool TSocketBase::ExistSocket(int socket) const
{
    // Locked so the look-up cannot race AddSocket or RemoveSocket changing the map.
    scope_lock lock(ConnectionsLock);
    return FindConnection(socket) != nullptr;
}

uint32_t TSocketBase::GetConnectionCount() const
{
    scope_lock lock(ConnectionsLock);
    // A null map counts as no connections.
    return Connections ? uint32_t(Connections->size()) : 0;
}

void TSocketBase::GetConnections(std::vector<TConnectionHandle>& list) const
{
    scope_lock lock(ConnectionsLock);
    // The list is replaced, not appended to. Its handles carry generations, so the handle
    // overloads can later tell a reused number apart.
    list.clear();
    if (Connections)
        for (const auto& entry : *Connections)
            list.push_back(entry.second->Handle());
}

void TSocketBase::GetSockets(std::vector<int>& list) const
{
    scope_lock lock(ConnectionsLock);
    list.clear();
    if (Connections)
        for (const auto& entry : *Connections)
            list.push_back(entry.first);
}

// The family is that of the peer address, so a socket whose peer is unknown gives 0. The system
// constant is mapped to the platform's own WS_AF_* values.
int TSocketBase::GetAddressFamily(int socket) const
{
    scope_lock lock(ConnectionsLock);
    const sockaddr_storage* const address = PeerAddressOf(socket);
    return address ? platform::FromSystemFamily(address->ss_family) : 0;
}

xstring TSocketBase::GetPeerAddress(int socket) const
{
    scope_lock lock(ConnectionsLock);
    const sockaddr_storage* const address = PeerAddressOf(socket);
    if (!address)
        return {};
    // 46 bytes hold the longest IPv6 text form, including an IPv4 tail, plus the terminating zero.
    char text[46];
    const void* bytes = nullptr;
    if (address->ss_family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->ss_family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // Any family other than IPv4 or IPv6, or a failed conversion, gives an empty string.
    if (!bytes || !AddressToText(platform::FromSystemFamily(address->ss_family), bytes, text, sizeof(text)))
        return {};
    return xstring(text);
}

int TSocketBase::GetPeerPort(int socket) const
{
    scope_lock lock(ConnectionsLock);
    const sockaddr_storage* const address = PeerAddressOf(socket);
    if (!address)
        return -1;
    if (address->ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return -1;
}

xstring TSocketBase::GetLocalAddress(int socket) const
{
    // The family comes from the peer, so a socket whose peer is unknown gives an empty string even
    // if it is bound. No lock is held here beyond GetAddressFamily's own.
    const int family = GetAddressFamily(socket);
    if (family == platform::WS_AF_INET) {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return {};
        return SockAddrToText(reinterpret_cast<const sockaddr*>(&local));
    }
    if (family == platform::WS_AF_INET6) {
        sockaddr_in6 local{};
        socklen_t length = sizeof(local);
        char text[46];
        // For IPv6 only the address bytes are converted; the port is left out.
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            !AddressToText(family, &local.sin6_addr, text, sizeof(text)))
            return {};
        return xstring(text);
    }
    return {};
}

bool TSocketBase::SetKeepAlive(int socket, uint32_t seconds)
{
    if (socket == -1)
        return false;
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
        return false;
    // Zero turns keep-alive on and keeps the system's idle time and interval.
    if (seconds == 0)
        return true;
    // The idle time is clamped before it is converted to int; if either TCP option fails,
    // SO_KEEPALIVE stays on and false is returned.
    const int idle = int(seconds >= ShortestKeepAliveSeconds ? seconds : ShortestKeepAliveSeconds);
    return setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
           setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalSeconds,
                      sizeof(KeepAliveIntervalSeconds)) == 0;
}

bool TSocketBase::SetLinger(int socket, uint16_t seconds)
{
    // The fields are l_onoff then l_linger. With seconds 0 a close resets the connection instead
    // of sending what is still buffered.
    const linger value{1, seconds};
    return setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) == 0;
}

// The handle forms: the connection's number only while it is that connection (the
// connections lock is held across, so the number cannot change hands in between).

bool TSocketBase::ExistSocket(const TConnectionHandle& connection) const
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection);
}

TConnectionPhase TSocketBase::GetPhase(const TConnectionHandle& connection) const
{
    scope_lock lock(ConnectionsLock);
    // The inner overloads take ConnectionsLock again on the same thread while this one holds it,
    // so the lock is taken recursively here.
    return IsCurrent(connection) ? GetPhase(connection.Socket) : TConnectionPhase::Unadmitted;
}

int TSocketBase::GetAddressFamily(const TConnectionHandle& connection) const
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) ? GetAddressFamily(connection.Socket) : 0;
}

xstring TSocketBase::GetPeerAddress(const TConnectionHandle& connection) const
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) ? GetPeerAddress(connection.Socket) : xstring();
}

int TSocketBase::GetPeerPort(const TConnectionHandle& connection) const
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) ? GetPeerPort(connection.Socket) : -1;
}

xstring TSocketBase::GetLocalAddress(const TConnectionHandle& connection) const
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) ? GetLocalAddress(connection.Socket) : xstring();
}

void TSocketBase::AddWorkerSocket(const TConnectionHandle& connection)
{
    {
        scope_lock lock(ConnectionsLock);
        // The inner block releases ConnectionsLock before AddWorkerSocket takes SendLock.
        if (!IsCurrent(connection))
            return;
    }
    // Added after the check: a number that changed hands meanwhile is only read (never
    // written or closed) till its own connection is registered.
    AddWorkerSocket(connection.Socket);
}

bool TSocketBase::SetKeepAlive(const TConnectionHandle& connection, uint32_t seconds)
{
    scope_lock lock(ConnectionsLock);
    // Checked and set under one lock hold, so the option cannot land on a number that has changed
    // hands.
    return IsCurrent(connection) && SetKeepAlive(connection.Socket, seconds);
}

bool TSocketBase::SetLinger(const TConnectionHandle& connection, uint16_t seconds)
{
    scope_lock lock(ConnectionsLock);
    return IsCurrent(connection) && SetLinger(connection.Socket, seconds);
}
