/*
 * Counts the bytes handed to the socket layer for one connection that are not yet reported sent,
 * so a producer can block until that backlog falls under a bound. Write adds each accepted write's
 * size plus WriteCost to Unsent. Settle takes the same amount off when a completion carrying this
 * connection's generation comes back, then wakes any waiter. WaitForRoom holds reading on the
 * connection while it waits. Release and Close both end a wait; only Close also makes later writes
 * fail. Lock guards State, Unsent and Waits.
 */
#include "project/admin/console/connection_send.h"

#include <algorithm>

#include "generic/socket/socketbase.h"

namespace {

// A write carries its connection's generation in the two values the socket layer hands back.
int32_t LowHalf(uint64_t generation) { return int32_t(uint32_t(generation)); }
int32_t HighHalf(uint64_t generation) { return int32_t(uint32_t(generation >> 32)); }

} // namespace

TConnectionSend::TConnectionSend(TSocketBase* server, const TConnectionHandle& connection)
    : Server(server), Connection(connection)
{
}

bool TConnectionSend::Write(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (State == TState::Closed || !Server || bytes.empty())
        return false;
    if (!Server->Write(Connection, bytes.data(), uint32_t(bytes.size()), false, LowHalf(Connection.Generation),
                       HighHalf(Connection.Generation)))
        return false;
    Unsent += bytes.size() + WriteCost;
    return true;
}

void TConnectionSend::Settle(uint32_t length, int32_t value1, int32_t value2)
{
    // A completion whose two values don't match this connection's generation is ignored, so it
    // cannot lower this connection's count.
    if (value1 != LowHalf(Connection.Generation) || value2 != HighHalf(Connection.Generation))
        return;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Clamped at zero, so a length larger than the remaining count leaves Unsent at 0 instead
        // of wrapping.
        Unsent -= std::min<uint64_t>(Unsent, length + WriteCost);
    }
    Room.notify_all();
}

void TConnectionSend::WaitForRoom(uint64_t bound)
{
    const auto room = [&] { return State != TState::Open || Unsent < bound; };
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (room())
            return;
        ++Waits;
    }
    // Meanwhile its further lines wait in the kernel, not in the program.
    Server->HoldReading(Connection, true);
    {
        std::unique_lock<std::mutex> lock(Lock);
        Room.wait(lock, room);
    }
    Server->HoldReading(Connection, false);
}

bool TConnectionSend::HasWaited() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Waits > 0;
}

void TConnectionSend::Release()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (State == TState::Open)
            State = TState::Released;
    }
    Room.notify_all();
}

void TConnectionSend::Close()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        State = TState::Closed;
    }
    Room.notify_all();
}
