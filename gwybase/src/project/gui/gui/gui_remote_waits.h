#pragma once
// TRemoteWaits: the HTTP requests that wait for the connector's answer. The connector is sent
// a number of this table (a counter, never a descriptor number) and names the request by it
// in its answer; the number maps to the waiting request's connection. An entry goes when its
// answer is taken, when its connection has gone (checked at every new wait) and, past
// MaxWaits, the oldest first.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "generic/sqlweb/webconnection.h"

class TRemoteWaits {
public:
    static constexpr size_t MaxWaits = 256;

    // gone tells whether a connection has gone; it is called without the table's lock.
    explicit TRemoteWaits(std::function<bool(const TWebConnection&)> gone) : Gone(std::move(gone)) {}

    // A new number (never 0) for a request of the connection.
    uint32_t Add(const TWebConnection& connection);
    // The connection waiting on the number, which is removed; invalid when none.
    TWebConnection Take(uint32_t number);
    size_t Count() const;

private:
    // Removes the entries whose connection has gone.
    void DropGone();

    const std::function<bool(const TWebConnection&)> Gone;
    mutable std::mutex Lock;
    std::map<uint32_t, TWebConnection> Waits;
    uint32_t Last = 0;
};
