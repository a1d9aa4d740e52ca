#pragma once
// TAddrInfo: owner of a getaddrinfo result list.
#include <netdb.h>

#include <memory>

struct TAddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using TAddrInfo = std::unique_ptr<addrinfo, TAddrInfoFree>;
