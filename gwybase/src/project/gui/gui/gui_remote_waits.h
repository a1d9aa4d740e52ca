#pragma once
// TRemoteWaits: the HTTP requests that wait for the connector's answer. The connector is sent
// a number of this table (a counter, never a descriptor number) and names the request by it
// in its answer; the number maps to the waiting request's connection. An entry goes when its
// answer is taken, when its deadline passes or, past MaxWaits, the oldest first (both handed
// to the late callback, which answers them), and when its connection has gone (checked at
// every new wait and every sweep). Whichever of these takes an entry first has it alone.
//
// Lock order: the table's lock before the web server's (WhileWaiting writes under it).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "generic/sqlweb/webconnection.h"

// A request waiting for the connector: its connection, whether it asked for the close, and
// the tick (platform::GetTickCount64) from which it is late.
struct TRemoteWait {
    TWebConnection Connection;
    bool Close = false;
    uint64_t Deadline = 0;
};

class TRemoteWaits {
public:
    static constexpr size_t MaxWaits = 256;
    // Sweep's answer when no entry waits.
    static constexpr uint32_t NoDeadline = UINT32_MAX;

    using TGone = std::function<bool(const TWebConnection&)>;
    using TLate = std::function<void(const TRemoteWait&)>;

    // gone tells whether a connection has gone; late answers a wait that gave up. Both are
    // called without the table's lock.
    TRemoteWaits(TGone gone, TLate late) : Gone(std::move(gone)), Late(std::move(late)) {}

    // A new number (never 0) for a request of the connection, late after waitMs.
    uint32_t Add(const TWebConnection& connection, bool close, uint32_t waitMs);
    // The wait of the number, which is removed; an invalid connection when none.
    TRemoteWait Take(uint32_t number);
    // Runs work while the number waits, holding the table's lock: no Take, Sweep or Add ends
    // that wait meanwhile. work must not call this table; false when the number waits no more.
    bool WhileWaiting(uint32_t number, const std::function<void()>& work);
    // Drops the waits whose connection has gone and hands those past their deadline to the
    // late callback; the milliseconds till the next deadline, NoDeadline when none waits.
    uint32_t Sweep();
    size_t Count() const;

private:
    // Removes the entries whose connection has gone.
    void DropGone();

    const TGone Gone;
    const TLate Late;
    mutable std::mutex Lock;
    std::map<uint32_t, TRemoteWait> Waits;
    uint32_t Last = 0;
};
