#pragma once
// TFrameWatch: what one WebSocket connection sends beyond what the server serves. Control
// frames are held to a rate (more than MaxControlFrames within one window ends the
// connection); frames of an opcode the server does not serve are counted, so that they are
// reported once per connection and not once per frame.
#include <cstddef>
#include <cstdint>

class TFrameWatch {
public:
    // Control frames (ping, pong, close) one connection may send within one window.
    static constexpr size_t MaxControlFrames = 32;
    // Length of the window; scaled by the time-scale hook.
    static constexpr uint32_t WindowMs = 1000;

    // Adds control frames received at now (ms); false once the window holds more than the bound.
    bool AddControl(size_t frames, uint64_t now);
    // Counts a frame of an opcode not served; true for the first of the connection.
    bool AddIgnored(uint8_t opcode);
    uint64_t Ignored() const { return IgnoredFrames; }
    uint8_t FirstIgnored() const { return FirstOpcode; }
    // The connection is being closed for what it sent.
    void End() { Ended = true; }
    bool HasEnded() const { return Ended; }

private:
    uint64_t WindowStart = 0;
    size_t InWindow = 0;
    uint64_t IgnoredFrames = 0;
    uint8_t FirstOpcode = 0;
    bool Ended = false;
};
