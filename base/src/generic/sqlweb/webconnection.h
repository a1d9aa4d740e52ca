#pragma once
// TWebConnection: one connection of the web server. The socket number alone may be reused
// by a later client; the generation tells the connections on one number apart.
#include <cstdint>

struct TWebConnection {
    int Socket = -1;
    uint64_t Generation = 0; // 0: no connection

    bool IsValid() const { return Socket != -1 && Generation != 0; }
    bool operator==(const TWebConnection&) const = default;
};
