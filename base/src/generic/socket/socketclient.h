#pragma once
// TSocketClient: a socket object that connects to servers.
#include "generic/socket/socketbase.h"

class TSocketClient : public TSocketBase {
public:
    // Sizes of one recv and one send, each at least 128.
    TSocketClient(uint32_t rxSize, uint32_t txSize);
    ~TSocketClient() override;

    int GetType() const override { return 2; }
};
