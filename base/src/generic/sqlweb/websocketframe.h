#pragma once
// WebSocket framing (RFC 6455): the opening handshake's accept value, server frames, and a
// per-connection reader that reassembles browser frames across reads and continuation frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace WebSocket {

constexpr uint8_t OpContinuation = 0;
constexpr uint8_t OpText = 1;
constexpr uint8_t OpBinary = 2;
constexpr uint8_t OpClose = 8;
constexpr uint8_t OpPing = 9;
constexpr uint8_t OpPong = 10;

// First byte of the frames the server sends: FIN and the opcode.
constexpr uint8_t TextFrame = 0x81;
constexpr uint8_t CloseFrame = 0x88;

// Close status codes.
constexpr uint16_t CloseNormal = 1000;
constexpr uint16_t CloseGoingAway = 1001;
constexpr uint16_t CloseProtocolError = 1002;
constexpr uint16_t ClosePolicyViolation = 1008;
constexpr uint16_t CloseTooBig = 1009;

// Largest message (all its frames together) a connection may send.
constexpr size_t MaxMessageBytes = size_t(1) << 20;
// Most data frames one message may take, continuations that continue nothing included.
constexpr size_t MaxMessageFrames = 1024;

// Base64 of the SHA-1 of the key followed by the protocol's GUID.
std::string AcceptValue(const std::string& key);

// One unmasked frame: first byte, 7-bit, 16-bit or 64-bit length, payload.
std::string BuildFrame(uint8_t first, const std::string& payload);

// Payload of a close frame: the status code (network order) and a reason text.
std::string ClosePayload(uint16_t code, const std::string& reason);

// What a reader found in the bytes it was fed.
struct TFrameEvent {
    // ProtocolError: a client frame without a mask; nothing is read after it.
    enum TKind { Text, Close, Other, TooBig, ProtocolError };
    TKind Kind = Other;
    uint8_t Opcode = 0;
    std::string Payload; // the whole text of a Text event
};

// Reassembles the frames of one connection. Payloads are unmasked as they arrive, so a frame
// split at any byte costs nothing extra; a message longer than MaxMessageBytes, or of more
// than MaxMessageFrames frames, ends the reader with a TooBig event before its payload is
// buffered; an unmasked frame ends it with a ProtocolError event.
class TFrameReader {
public:
    // Appends the events of the bytes to events; nothing after a TooBig event.
    void Feed(const char* data, size_t length, std::vector<TFrameEvent>& events);
    // Bytes held for an unfinished frame or message.
    size_t Held() const { return Header.size() + Message.size() + Control.size(); }
    bool Failed() const { return Stopped; }
    // Control frames (pongs too) read to their end so far.
    uint64_t ControlFrames() const { return Controls; }

private:
    // Header bytes needed for what has been collected so far.
    size_t HeaderNeeded() const;
    // Parses the complete header; false when the frame would exceed the bound.
    bool StartFrame(std::vector<TFrameEvent>& events);
    void EndFrame(std::vector<TFrameEvent>& events);
    // Ends the reader with the event.
    void Stop(TFrameEvent::TKind kind, std::vector<TFrameEvent>& events);

    std::string Header;
    bool InPayload = false;
    bool Final = false;
    uint8_t Opcode = 0;
    bool Masked = false;
    uint8_t Mask[4] = {0, 0, 0, 0};
    uint64_t Remaining = 0;
    uint64_t Offset = 0;
    // Data frames collect into Message, control frames (between fragments) into Control.
    std::string Message;
    std::string Control;
    bool InMessage = false;
    uint8_t MessageOpcode = 0;
    // Data frames since the last message ended.
    size_t MessageFrames = 0;
    bool Stopped = false;
    uint64_t Controls = 0;
};

} // namespace WebSocket
