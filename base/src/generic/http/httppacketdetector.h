#pragma once
// THttpPacketDetector: finds complete HTTP requests and responses in a connection's pieces.
#include "generic/http/httpincoming.h"
#include "generic/http/socketpacketdetector.h"

class THttpPacketDetector : public TSocketPacketDetector<THttpIncoming> {
public:
    // Bytes that one message of one connection may collect; beyond them it is dropped (2).
    static constexpr uint64_t MaxMessageBytes = uint64_t(64) << 20;

    int Process(int socket, std::unique_ptr<THttpIncoming>& message, int32_t& id) override;

private:
    int JoinPieces(int socket, const std::vector<TDataReceived*>& pieces,
                   std::unique_ptr<THttpIncoming>& message, int32_t& id);
};
