#pragma once
// Where a PMS request goes.
#include <cstdint>

#include "generic/string/xstring.h"

struct TServerAddress {
    xstring IP;
    xstring Path;
    int32_t Port = -1;
    // Seconds for the connect.
    int32_t Timeout = 0;
    // The client number of the request for the ComServer, -1 for the function server.
    int32_t Client = 0;

    // IP not empty and port not 0.
    bool IsConfigured() const { return !IP.empty() && Port != 0; }
};
