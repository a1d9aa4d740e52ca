/*
 * Produces the handshake accept value and unmasked server frames, and reads client frames as their
 * bytes arrive. Feed runs the reader in steps: it collects header bytes until HeaderNeeded is
 * satisfied, StartFrame parses the header and checks the bounds, payload bytes are unmasked into
 * Message or Control, and EndFrame emits an event once a frame's payload is complete. Stop sets
 * Stopped and clears both buffers, so Feed reads nothing after a TooBig or ProtocolError event.
 * Control frames have their own buffer, so a message under way survives one that arrives between
 * its fragments.
 */
#include "generic/sqlweb/websocketframe.h"

#include <algorithm>

#include "generic/crypto/sha1.h"
#include "generic/string/base64.h"

namespace WebSocket {

namespace {

constexpr const char* HandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint8_t FinBit = 0x80;
constexpr uint8_t MaskBit = 0x80;
constexpr uint8_t Length16 = 126;
constexpr uint8_t Length64 = 127;
constexpr size_t ShortHeader = 2;

bool IsControl(uint8_t opcode) { return opcode >= OpClose; }

} // namespace

std::string AcceptValue(const std::string& key)
{
    SHA1 sha;
    const std::string text = key + HandshakeGuid;
    sha.Input(text.data(), unsigned(text.size()));
    uint32_t words[5];
    // If the digest fails, the accept value is empty.
    if (!sha.Result(words))
        return std::string();
    unsigned char digest[20];
    // Each result word is written high byte first: a word of 0x01020304 gives the digest bytes 01
    // 02 03 04.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            digest[i * 4 + b] = static_cast<unsigned char>(words[i] >> (24 - 8 * b));
    return Base64Encode(digest, sizeof digest);
}

std::string BuildFrame(uint8_t first, const std::string& payload)
{
    const uint64_t n = payload.size();
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame += char(first);
    // For example, a 300-byte payload gets 126 and then 0x01 0x2C. A 70000-byte payload gets 127
    // and then eight length bytes, high byte first.
    if (n <= 125) {
        frame += char(n);
    } else if (n <= 0xFFFF) {
        frame += char(Length16);
        frame += char(n >> 8);
        frame += char(n & 0xFF);
    } else {
        frame += char(Length64);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((n >> shift) & 0xFF);
    }
    frame += payload;
    return frame;
}

std::string ClosePayload(uint16_t code, const std::string& reason)
{
    std::string payload;
    // The code goes high byte first: 1000 becomes 0x03 0xE8.
    payload += char(code >> 8);
    payload += char(code & 0xFF);
    return payload + reason;
}

size_t TFrameReader::HeaderNeeded() const
{
    // Only the two fixed bytes are asked for until they arrive. After that, the 7-bit length adds
    // 2 or 8 extended bytes, and the mask bit adds 4. For example, a second byte of 0xFE needs
    // 2+2+4 = 8 bytes.
    if (Header.size() < ShortHeader)
        return ShortHeader;
    const uint8_t second = uint8_t(Header[1]);
    const uint8_t length7 = second & 0x7F;
    size_t needed = ShortHeader + (length7 == Length16 ? 2 : length7 == Length64 ? 8 : 0);
    if (second & MaskBit)
        needed += 4;
    return needed;
}

bool TFrameReader::StartFrame(std::vector<TFrameEvent>& events)
{
    const uint8_t first = uint8_t(Header[0]);
    const uint8_t second = uint8_t(Header[1]);
    Final = (first & FinBit) != 0;
    Opcode = first & 0x0F;
    Masked = (second & MaskBit) != 0;
    if (!Masked) {
        // Every frame of a client is masked.
        Stop(TFrameEvent::ProtocolError, events);
        return false;
    }
    const uint8_t length7 = second & 0x7F;
    size_t at = ShortHeader;
    uint64_t length = length7;
    if (length7 == Length16 || length7 == Length64) {
        const size_t bytes = length7 == Length16 ? 2 : 8;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | uint8_t(Header[at + i]);
        at += bytes;
    }
    if (Masked)
        for (size_t i = 0; i < 4; ++i)
            Mask[i] = uint8_t(Header[at + i]);
    Header.clear();

    // A data frame adds to the message under way (a continuation) or starts a new one.
    const bool control = IsControl(Opcode);
    // A continuation's bytes count together with those already in Message. For example, with
    // 900000 bytes held, a 200000-byte continuation goes over the 1 MiB bound and stops the
    // reader.
    const size_t kept = control ? 0 : (Opcode == OpContinuation ? Message.size() : 0);
    // Stray continuations also count, because EndFrame returns before it resets MessageFrames for
    // them.
    if (!control && ++MessageFrames > MaxMessageFrames) {
        Stop(TFrameEvent::TooBig, events);
        return false;
    }
    if (length > MaxMessageBytes - kept) {
        Stop(TFrameEvent::TooBig, events);
        return false;
    }
    // A control frame leaves Message and MessageOpcode untouched, so the fragmented message can go
    // on after it.
    if (control) {
        Control.clear();
    } else if (Opcode != OpContinuation) {
        Message.clear();
        InMessage = true;
        MessageOpcode = Opcode;
    }
    Remaining = length;
    // Offset restarts at each frame, because the mask cycle starts at that frame's first payload
    // byte.
    Offset = 0;
    InPayload = true;
    return true;
}

void TFrameReader::Stop(TFrameEvent::TKind kind, std::vector<TFrameEvent>& events)
{
    TFrameEvent event;
    event.Kind = kind;
    event.Opcode = Opcode;
    events.push_back(std::move(event));
    Stopped = true;
    Message.clear();
    Control.clear();
}

void TFrameReader::EndFrame(std::vector<TFrameEvent>& events)
{
    InPayload = false;
    TFrameEvent event;
    event.Opcode = Opcode;
    if (IsControl(Opcode)) {
        ++Controls;
        // Pongs are only counted. Close becomes a Close event, and pings and other control opcodes
        // become Other events with their payload.
        if (Opcode == OpPong)
            return;
        event.Kind = Opcode == OpClose ? TFrameEvent::Close : TFrameEvent::Other;
        event.Payload.swap(Control);
        events.push_back(std::move(event));
        return;
    }
    // A stray continuation comes out as an Other event with opcode 0, and its payload is dropped.
    if (Opcode == OpContinuation && !InMessage) {
        // A continuation without a message to continue.
        Message.clear();
        events.push_back(std::move(event));
        return;
    }
    // A non-final data frame keeps collecting into Message.
    if (!Final)
        return;
    InMessage = false;
    MessageFrames = 0;
    event.Opcode = MessageOpcode;
    // Only text messages carry their payload. A binary message ends as an Other event that has
    // MessageOpcode and no payload.
    if (MessageOpcode == OpText) {
        event.Kind = TFrameEvent::Text;
        event.Payload.swap(Message);
    }
    Message.clear();
    events.push_back(std::move(event));
}

void TFrameReader::Feed(const char* data, size_t length, std::vector<TFrameEvent>& events)
{
    size_t at = 0;
    while (!Stopped && at < length) {
        if (!InPayload) {
            // HeaderNeeded grows once the second byte is known, so the bound is checked again
            // after each byte.
            while (at < length && Header.size() < HeaderNeeded())
                Header += data[at++];
            // If the header is still short, the input is used up and the loop ends. If StartFrame
            // failed, Stopped ends the loop.
            if (Header.size() < HeaderNeeded() || !StartFrame(events))
                continue;
            // A zero-length frame never reaches the payload branch, so it ends here.
            if (Remaining == 0)
                EndFrame(events);
            continue;
        }
        const size_t take = size_t(std::min<uint64_t>(Remaining, length - at));
        std::string& target = IsControl(Opcode) ? Control : Message;
        const size_t start = target.size();
        target.append(data + at, take);
        // Using Offset + i keeps the key cycle going across reads: if 3 bytes of the frame came
        // earlier, the next byte uses Mask[3].
        if (Masked)
            for (size_t i = 0; i < take; ++i)
                target[start + i] = char(uint8_t(target[start + i]) ^ Mask[(Offset + i) % 4]);
        at += take;
        Offset += take;
        Remaining -= take;
        if (Remaining == 0)
            EndFrame(events);
    }
}

} // namespace WebSocket
