#pragma once
// TSocketServer: a socket object that listens for connections.
#include "generic/socket/socketbase.h"

class TSocketServer : public TSocketBase {
public:
    // Sizes of one recv and one send, each at least 128.
    TSocketServer(uint32_t rxSize, uint32_t txSize);
    ~TSocketServer() override;

    int GetType() const override { return 1; }
};
