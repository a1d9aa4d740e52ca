// TSocketBase: admission of accepted connections (per-address cap, pending time-out).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "generic/log/burst_count.h"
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

// The address bytes of the host; empty for another family.
std::string HostKey(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& bytes = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        return std::string(reinterpret_cast<const char*>(&bytes), sizeof(bytes));
    }
    if (address.ss_family == AF_INET6) {
        const auto& bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return std::string(reinterpret_cast<const char*>(&bytes), sizeof(bytes));
    }
    return std::string();
}

// Hosts whose churn is kept at most; past it the churn starts anew.
constexpr size_t MaxChurnHosts = 4096;

// The host key of address, an IPv4 host in an IPv6 address as the IPv4 one.
std::string PlainHostKey(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) {
        const in6_addr& bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&bytes))
            return std::string(reinterpret_cast<const char*>(&bytes) + 12, 4);
    }
    return HostKey(address);
}

// The host key of a numeric address; empty when it is none.
std::string PlainHostKey(const std::string& text)
{
    sockaddr_storage address{};
    if (::inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1)
        address.ss_family = AF_INET;
    else if (::inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6&>(address).sin6_addr) == 1)
        address.ss_family = AF_INET6;
    return PlainHostKey(address);
}

} // namespace

// Records the pending limit in milliseconds and turns on admission; until this is called, KeptFor
// returns 0, ChooseToClose returns None, AddressFull returns false and PendingDeadline gives no
// deadline. A limit of 0 keeps admission on but sets no pending deadline.
void TSocketBase::SetAdmission(uint32_t pendingMs)
{
    PendingMs = pendingMs;
    AdmissionSet = true;
}

// Keys are built before the lock is taken, so text parsing never holds ConnectionsLock. Entries
// that are not numeric IPv4 or IPv6 addresses, such as host names, are dropped without notice. The
// whole list is then replaced at once.
void TSocketBase::SetKeptHosts(const std::vector<std::string>& hosts)
{
    std::vector<std::string> keys;
    for (const std::string& host : hosts)
        if (std::string key = PlainHostKey(host); !key.empty())
            keys.push_back(std::move(key));
    scope_lock lock(ConnectionsLock);
    KeptHosts = std::move(keys);
}

// The key is computed outside the lock. An address of another family gives an empty key, and such
// an address is never kept.
bool TSocketBase::IsKept(const sockaddr_storage& address) const
{
    const std::string key = PlainHostKey(address);
    scope_lock lock(ConnectionsLock);
    return !key.empty() && std::find(KeptHosts.begin(), KeptHosts.end(), key) != KeptHosts.end();
}

// The inner scope releases ConnectionsLock before IsKept takes it again. The result is KeptPlaces
// only when admission is set, some hosts are kept and this address is not one of them; otherwise
// it is 0.
uint32_t TSocketBase::KeptFor(const sockaddr_storage& address) const
{
    {
        scope_lock lock(ConnectionsLock);
        if (!AdmissionSet || KeptHosts.empty())
            return 0;
    }
    return IsKept(address) ? 0 : KeptPlaces;
}

namespace {

// The rank of connections that have not been heard from yet (New, Greeted); MarkHeard moves them
// on to Head at their first data.
constexpr int SilentRank = 1;

// Place in the make-room order (see TConnectionPhase); -1: never closed to make room.
int RoomRank(TConnectionPhase phase)
{
    // A lower rank is closed first: Closing 0, silent 1, Head/Body/Idle 2, Upgraded 3. Answering
    // and Unadmitted are never chosen.
    switch (phase) {
    case TConnectionPhase::Closing: return 0;
    case TConnectionPhase::New:
    case TConnectionPhase::Greeted: return SilentRank;
    case TConnectionPhase::Head:
    case TConnectionPhase::Body:
    case TConnectionPhase::Idle: return 2;
    case TConnectionPhase::Upgraded: return 3;
    case TConnectionPhase::Answering:
    case TConnectionPhase::Unadmitted: break;
    }
    return -1;
}

// The connection may be closed to make room for a newcomer (of its own address only when
// sameAddress): it owes no queued bytes, and is of no kept host unless sameAddress.
bool MayMakeRoom(const TSocketConnection& candidate, bool sameAddress, const std::vector<int>& queued)
{
    // Each candidate takes a linear search of queued, so the cost grows with connections times
    // queued sockets.
    return (sameAddress || !candidate.Kept) &&
           std::find(queued.begin(), queued.end(), candidate.Socket) == queued.end();
}

// candidate goes before chosen among connections of one rank: heard from less recently, or
// as long ago (never, for those that sent nothing) and accepted earlier.
bool GoesFirst(const TSocketConnection& candidate, const TSocketConnection& chosen)
{
    // Example: LastHeard 500 goes before 800; when both are equal, the lower Generation (the one
    // accepted earlier) goes first.
    if (candidate.LastHeard != chosen.LastHeard)
        return candidate.LastHeard < chosen.LastHeard;
    return candidate.Generation < chosen.Generation;
}

} // namespace

// GetHandle supplies the socket's current generation, so the check in the overload below passes
// for whichever connection now holds the socket number.
void TSocketBase::SetPhase(int socket, TConnectionPhase phase) { SetPhase(GetHandle(socket), phase); }

void TSocketBase::SetPhase(const TConnectionHandle& handle, TConnectionPhase phase)
{
    bool nearer = false;
    {
        scope_lock lock(ConnectionsLock);
        TSocketConnection* const connection = FindConnection(handle.Socket);
        // A different generation means the socket number now belongs to a newer connection, so a
        // stale handle changes nothing.
        if (!connection || connection->Generation != handle.Generation)
            return;
        const TConnectionPhase now = connection->Phase;
        // Unadmitted and Closing are never left through SetPhase.
        if (now == TConnectionPhase::Unadmitted || now == TConnectionPhase::Closing)
            return;
        // While an answer is being made, the change is only recorded or, for Upgraded, applied by
        // FollowAnswer.
        if (now == TConnectionPhase::Answering) {
            FollowAnswer(*connection, phase);
            return;
        }
        if (now == phase)
            return;
        switch (phase) {
        case TConnectionPhase::Greeted:
            if (now == TConnectionPhase::New)
                connection->Phase = phase;
            return;
        case TConnectionPhase::Head:
        case TConnectionPhase::Body:
            // Phases move forward within a request: a Head report after Body is ignored, and an
            // upgraded connection never returns to request phases.
            if (now == TConnectionPhase::Upgraded || (phase == TConnectionPhase::Head && now == TConnectionPhase::Body))
                return;
            // A next request is held to the limit as the first one was.
            if (now == TConnectionPhase::Idle) {
                // PendingDeadline gives 0 when no limit applies, and then there is no one to wake.
                connection->Deadline = PendingDeadline(platform::GetTickCount64());
                nearer = connection->Deadline != 0;
            }
            connection->Phase = phase;
            break;
        case TConnectionPhase::Idle:
            connection->Phase = phase;
            connection->Deadline = 0;
            return;
        case TConnectionPhase::Answering:
            if (now == TConnectionPhase::Upgraded)
                return;
            // AfterAnswer set to Answering marks the answer as still being made; EndAnswering
            // replaces it, and EndSentAnswers then applies it.
            connection->AfterAnswer = TConnectionPhase::Answering;
            [[fallthrough]];
        case TConnectionPhase::Upgraded:
            connection->Phase = phase;
            connection->Deadline = 0;
            return;
        // New, Closing and Unadmitted cannot be set through this method.
        default: return;
        }
    }
    // A worker waiting in select learns of the new deadline.
    if (nearer)
        WakeWorker();
}

// Runs under ConnectionsLock from SetPhase. AfterAnswer holds the phase to take once the answer is
// sent, and the value Answering there means the answer is not yet made. While that is so, Head and
// Body are not recorded, and Head never replaces a recorded Body. Upgraded takes effect at once
// and clears the deadline.
void TSocketBase::FollowAnswer(TSocketConnection& connection, TConnectionPhase phase)
{
    switch (phase) {
    case TConnectionPhase::Answering:
        // A next answer is being made.
        connection.AfterAnswer = phase;
        return;
    case TConnectionPhase::Head:
    case TConnectionPhase::Body:
        // Only the answer made ends Answering (EndAnswering); a request begun meanwhile is
        // held to the limit once the answer is out.
        if (connection.AfterAnswer != TConnectionPhase::Answering &&
            !(phase == TConnectionPhase::Head && connection.AfterAnswer == TConnectionPhase::Body))
            connection.AfterAnswer = phase;
        return;
    case TConnectionPhase::Upgraded:
        connection.Phase = phase;
        connection.Deadline = 0;
        return;
    default: return;
    }
}

// Acts only on a connection that is still Answering with its answer not yet made. AfterAnswer
// becomes Idle, so a Head or Body reported afterwards can replace it through FollowAnswer.
void TSocketBase::EndAnswering(const TConnectionHandle& connection)
{
    {
        scope_lock lock(ConnectionsLock);
        TSocketConnection* const found = FindConnection(connection.Socket);
        if (!found || found->Generation != connection.Generation || found->Phase != TConnectionPhase::Answering ||
            found->AfterAnswer != TConnectionPhase::Answering)
            return;
        found->AfterAnswer = TConnectionPhase::Idle;
    }
    // The worker, which alone knows what of it is still being sent, ends it.
    WakeWorker();
}

// Moves every connection whose answer is made and has no bytes queued out of Answering into its
// recorded AfterAnswer. The sentinel is reset for the next answer. Idle gets no deadline. Head or
// Body gets now plus the scaled pending limit, so a request begun during the answer is timed from
// here.
void TSocketBase::EndSentAnswers()
{
    scope_lock lock(ConnectionsLock);
    if (!Connections)
        return;
    const auto made = [](const auto& entry) {
        return entry.second->Phase == TConnectionPhase::Answering &&
               entry.second->AfterAnswer != TConnectionPhase::Answering;
    };
    // Returning early avoids taking SendLock in QueuedSockets when there is nothing to move. When
    // QueuedSockets does run, SendLock is taken while ConnectionsLock is held.
    if (std::none_of(Connections->begin(), Connections->end(), made))
        return;
    const std::vector<int> queued = QueuedSockets();
    const uint64_t now = platform::GetTickCount64();
    for (const auto& entry : *Connections) {
        TSocketConnection& connection = *entry.second;
        // A connection that still owes bytes stays Answering until a later call finds its queue
        // empty.
        if (!made(entry) || std::find(queued.begin(), queued.end(), connection.Socket) != queued.end())
            continue;
        connection.Phase = connection.AfterAnswer;
        connection.AfterAnswer = TConnectionPhase::Answering;
        connection.Deadline = connection.Phase == TConnectionPhase::Idle ? 0 : PendingDeadline(now);
    }
}

// Lists each socket that has a buffer waiting in SendBuffer once, in the order its first buffer is
// found.
std::vector<int> TSocketBase::QueuedSockets() const
{
    std::vector<int> sockets;
    scope_lock lock(SendLock);
    if (SendBuffer)
        for (const auto& buffer : *SendBuffer)
            if (std::find(sockets.begin(), sockets.end(), buffer->Socket) == sockets.end())
                sockets.push_back(buffer->Socket);
    return sockets;
}

// An unknown socket is reported as Unadmitted.
TConnectionPhase TSocketBase::GetPhase(int socket) const
{
    scope_lock lock(ConnectionsLock);
    const TSocketConnection* const connection = FindConnection(socket);
    return connection ? connection->Phase : TConnectionPhase::Unadmitted;
}

// Returns false only for a Closing connection, whose reads are counted as drained; Drained adds
// each length, and drainedOut turns true once the total passes DrainBytes. An unknown socket
// returns true. New and Greeted move to Head and keep their deadline. Idle moves to Head with a
// fresh pending deadline, because a new request starts.
bool TSocketBase::MarkHeard(int socket, uint64_t now, uint32_t length, bool& drainedOut)
{
    // Set first so that callers read a defined value on every return path.
    drainedOut = false;
    scope_lock lock(ConnectionsLock);
    TSocketConnection* const connection = FindConnection(socket);
    if (!connection)
        return true;
    connection->LastHeard = now;
    switch (connection->Phase) {
    case TConnectionPhase::Closing:
        connection->Drained += length;
        drainedOut = connection->Drained > DrainBytes;
        return false;
    case TConnectionPhase::New:
    case TConnectionPhase::Greeted: connection->Phase = TConnectionPhase::Head; break;
    case TConnectionPhase::Idle:
        connection->Phase = TConnectionPhase::Head;
        connection->Deadline = PendingDeadline(now);
        break;
    default: break;
    }
    return true;
}

// Refuses a stale handle and an Unadmitted connection. A connection already Closing is accepted
// again, and its deadline is reset. The drain deadline is now plus DrainMs, which is not scaled,
// unlike PendingDeadline. The write side is shut while the lock is held. Queued sends are dropped
// after the lock is released.
bool TSocketBase::BeginClosing(int socket, uint64_t generation)
{
    {
        scope_lock lock(ConnectionsLock);
        TSocketConnection* const connection = FindConnection(socket);
        if (!connection || connection->Generation != generation || connection->Phase == TConnectionPhase::Unadmitted)
            return false;
        connection->Phase = TConnectionPhase::Closing;
        connection->Deadline = platform::GetTickCount64() + DrainMs;
        ::shutdown(socket, SHUT_WR);
    }
    // Nothing more goes out on it.
    DropQueuedSends(socket, false);
    return true;
}

// Picks the eligible connection of lowest RoomRank, and within that rank the one GoesFirst
// prefers. With sameAddress, only connections of the newcomer's host whose peer address is known
// qualify. When the best is silent and sameAddress is false, the choice is redone per host, and
// churn is counted. Newcomer means the new connection itself should give way. The output
// parameters are written only when the result is Connection.
TRoomChoice TSocketBase::ChooseToClose(const sockaddr_storage& address, bool sameAddress, int& socket,
                                       uint64_t& generation, TConnectionPhase& phase)
{
    if (!AdmissionSet)
        return TRoomChoice::None;
    scope_lock lock(ConnectionsLock);
    if (!Connections)
        return TRoomChoice::None;
    // Owed bytes are never dropped to make room (worker: none is being sent now).
    const std::vector<int> queued = QueuedSockets();
    // The first of the first rank present.
    int rank = -1;
    const TSocketConnection* chosen = nullptr;
    for (const auto& entry : *Connections) {
        const TSocketConnection& candidate = *entry.second;
        const int own = RoomRank(candidate.Phase);
        if (own < 0 || !MayMakeRoom(candidate, sameAddress, queued) ||
            (sameAddress && !(candidate.PeerAddressKnown && SameHost(candidate.PeerAddress, address))))
            continue;
        // The first eligible connection is always taken; after that, only a lower rank or a better
        // one of the same rank replaces it.
        if (!chosen || own < rank || (own == rank && GoesFirst(candidate, *chosen))) {
            rank = own;
            chosen = &candidate;
        }
    }
    // Silent connections cost nothing to lose one by one, so the choice falls to the host holding
    // the most of them rather than to the oldest.
    if (chosen && rank == SilentRank && !sameAddress) {
        const uint64_t now = platform::GetTickCount64();
        // The churn of an earlier burst of room-making is forgotten.
        if (now - LastChurn >= platform::ScaledMs(TBurstCount::WindowMs))
            Churn.clear();
        // LastChurn is updated on every such choice, so the churn is forgotten only after a gap of
        // at least the window between two of them.
        LastChurn = now;
        chosen = NewestSilentOfFullestHost(address, queued);
        // When no other connection outranks the newcomer, the churn is charged to the newcomer's
        // own host.
        AddChurn(chosen ? chosen->PeerAddress : address);
    }
    // Without a choice, rank is still SilentRank only when the per-host search returned nothing,
    // and the newcomer is then refused.
    if (!chosen)
        return rank == SilentRank ? TRoomChoice::Newcomer : TRoomChoice::None;
    socket = chosen->Socket;
    generation = chosen->Generation;
    phase = chosen->Phase;
    return TRoomChoice::Connection;
}

// Pairs of (silent connections of the host, churn) are compared first by count and then by churn.
// The newcomer's host counts itself plus one. Example: the newcomer's host A has 2 silent
// connections and churn 0, giving {3,0}. A silent one of host B, with 3 silent and churn 1, gives
// {3,1} and is chosen. One of host A ties at {3,0} and is not chosen, because nothing is chosen
// yet. The caller holds ConnectionsLock and has checked Connections.
const TSocketConnection* TSocketBase::NewestSilentOfFullestHost(const sockaddr_storage& address,
                                                                const std::vector<int>& queued) const
{
    // The new connection is newer than any: another goes before it only with more. One of a
    // kept host never goes first.
    const TSocketConnection* chosen = nullptr;
    const std::string key = PlainHostKey(address);
    const bool kept = !key.empty() && std::find(KeptHosts.begin(), KeptHosts.end(), key) != KeptHosts.end();
    // A kept newcomer starts at {0,0}, so any eligible silent connection outranks it.
    std::pair<uint32_t, uint32_t> most{kept ? 0 : CountOfHost(address, true) + 1, kept ? 0 : ChurnOf(address)};
    for (const auto& entry : *Connections) {
        const TSocketConnection& candidate = *entry.second;
        // MayMakeRoom with sameAddress false skips connections of kept hosts.
        if (RoomRank(candidate.Phase) != SilentRank || !candidate.PeerAddressKnown ||
            !MayMakeRoom(candidate, false, queued))
            continue;
        const std::pair<uint32_t, uint32_t> own{
            CountOfHost(candidate.PeerAddress, true) + (SameHost(candidate.PeerAddress, address) ? 1 : 0),
            ChurnOf(candidate.PeerAddress)};
        // Among equal pairs, the later-accepted connection, with the higher Generation, wins.
        if (own > most || (own == most && chosen && candidate.Generation > chosen->Generation)) {
            most = own;
            chosen = &candidate;
        }
    }
    return chosen;
}

// Keys come from HostKey, not PlainHostKey, so an IPv4-mapped IPv6 peer has a count separate from
// its plain IPv4 form.
uint32_t TSocketBase::ChurnOf(const sockaddr_storage& address) const
{
    const auto found = Churn.find(HostKey(address));
    return found == Churn.end() ? 0 : found->second;
}

// When the map already holds MaxChurnHosts hosts and this host is new, every count is cleared
// first. Example: at 4096 hosts, a 4097th clears the map and starts with 1.
void TSocketBase::AddChurn(const sockaddr_storage& address)
{
    std::string key = HostKey(address);
    if (Churn.size() >= MaxChurnHosts && Churn.find(key) == Churn.end())
        Churn.clear();
    ++Churn[std::move(key)];
}

// Reads Connections without locking; every caller here holds ConnectionsLock and has checked
// Connections. With silent, only connections of rank SilentRank are counted.
uint32_t TSocketBase::CountOfHost(const sockaddr_storage& address, bool silent) const
{
    uint32_t count = 0;
    for (const auto& entry : *Connections)
        if (entry.second->PeerAddressKnown && SameHost(entry.second->PeerAddress, address) &&
            (!silent || RoomRank(entry.second->Phase) == SilentRank))
            ++count;
    return count;
}

// Connections in every phase count, Closing included. Example: with MaxConnectionsPerAddress 8,
// the eighth connection of a host makes this true.
bool TSocketBase::AddressFull(const sockaddr_storage& address) const
{
    if (!AdmissionSet)
        return false;
    scope_lock lock(ConnectionsLock);
    return Connections && CountOfHost(address) >= MaxConnectionsPerAddress;
}

// A result of 0 means no deadline, and IsOverdue never reports such a connection as overdue.
uint64_t TSocketBase::PendingDeadline(uint64_t now) const
{
    const uint32_t limit = AdmissionSet ? PendingMs.load() : 0;
    return limit == 0 ? 0 : now + platform::ScaledMs(limit);
}

// A deadline equal to now already counts as overdue. closing is written only when the result is
// true.
bool TSocketBase::IsOverdue(int socket, uint64_t generation, uint64_t now, bool& closing) const
{
    scope_lock lock(ConnectionsLock);
    const TSocketConnection* const connection = FindConnection(socket);
    if (!connection || connection->Generation != generation || connection->Deadline == 0 ||
        connection->Deadline > now)
        return false;
    closing = connection->Phase == TConnectionPhase::Closing;
    return true;
}
