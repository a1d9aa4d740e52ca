#pragma once
// TConnectionHandle: names one connection of a socket object. The descriptor number alone
// may go to a later connection once this one has gone; with the generation it was registered
// with, a write or close for a connection that has gone does nothing.
#include <compare>
#include <cstdint>

struct TConnectionHandle {
    int Socket = -1;
    // 0: no registered connection.
    uint64_t Generation = 0;

    bool IsValid() const { return Socket != -1 && Generation != 0; }
    bool operator==(const TConnectionHandle&) const = default;
    // An order for maps and sets keyed by connection.
    auto operator<=>(const TConnectionHandle&) const = default;
};
