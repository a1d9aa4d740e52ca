// Fuzz target for THttpIncoming::Decode through the packet detector: the input, cut into pieces
// by its first byte, goes through Append and Process; every message handed out must be complete
// and readable, and the detector's state of growing bytes must match a fresh decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "generic/http/httpincoming.h"
#include "generic/http/httppacketdetector.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadMessage(THttpIncoming& message)
{
    Check(message.State == 0);
    Check(message.Decode(true, false));
    Check(message.ContentLength >= 0);
    message.GetBody(false);
    message.GetBody(true);
    message.GetChunkedBody();
    message.GetHeader("Content-length:");
    message.GetCookie();
    message.IsCompressed();
    message.IsConnectionClose();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    THttpPacketDetector detector;
    THttpScan scan;
    std::string grown;
    for (size_t at = 0; at < length; at += step) {
        const size_t piece = std::min(step, length - at);
        detector.Append(1 + int(at / step) % 2, bytes + at, uint32_t(piece));
        for (int socket : {1, 2}) {
            std::unique_ptr<THttpIncoming> message;
            int32_t id = 0;
            switch (detector.Process(socket, message, id)) {
            case 1:
                Check(message != nullptr);
                ReadMessage(*message);
                detector.DeletePacket(socket);
                break;
            case 2:
                Check(message == nullptr);
                detector.DropPacket(socket, id);
                break;
            default:
                Check(message == nullptr);
                break;
            }
        }
        // The state of bytes growing piece by piece equals a fresh decode of them.
        if (at / step < 16) {
            grown.append(bytes + at, piece);
            THttpIncoming fresh(grown.data(), uint32_t(grown.size()));
            fresh.Decode(true, false);
            Check(THttpIncoming::Probe(grown.data(), uint32_t(grown.size()), scan) == fresh.State);
        }
    }

    THttpIncoming whole(bytes, uint32_t(length));
    if (whole.Decode(false, false))
        ReadMessage(whole);
    return 0;
}
