#pragma once
// THalvikSocketServer: the server on the station port on which the PMS calls back. Until
// its request handling is built it only listens: a connection is accepted and closed
// when the caller has sent its request.
#include <cstdint>

#include "generic/socket/socketserver.h"

class THalvikSocketServer : public TSocketServer {
public:
    static constexpr uint32_t kChunkSize = 1024;

    THalvikSocketServer();
    ~THalvikSocketServer() override;

protected:
    void OnReceive(int socket, const char* data, uint32_t length) override;
};
