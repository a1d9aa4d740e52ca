#pragma once
// Turns the bytes received on a connector socket into packets; runs of data bytes are taken whole.
#include <cstdint>
#include <string_view>

#include "project/rat/session.h"

namespace RAT {

class TRATParser {
public:
    // Most bytes collected for one frame (data and stored pairs); the rest of a longer frame is
    // skipped up to its end, and only its head and the pairs read so far are handed on.
    static constexpr uint64_t kMaxFrameBytes = 64ull << 20;

    // What one stored pair costs beside its bytes, counted against the frame limit.
    static constexpr uint64_t kPairCost = 96;

    explicit TRATParser(uint64_t maxFrameBytes = kMaxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

    // A frame ended; the packet lies in the session until its next SOH.
    virtual void OnPacket(TSession* session) = 0;
    // A frame over the limit ended: the session holds its kind, group, sid and the pairs read
    // before the limit, no data; FrameBytes counts all its bytes. Dropped unless overridden.
    virtual void OnFrameTooLong(TSession* session);
    // Starts a new packet when the session is in the error state and the byte is SOH.
    virtual void ResetParser(TSession* session, uint8_t byte);
    virtual ~TRATParser() = default;

    uint64_t MaxFrameBytes() const { return maxFrameBytes_; }

    // Feeds received bytes into the socket's session; never throws.
    void Parse(TSession* session, const uint8_t* bytes, uint32_t length);

private:
    void ParseByte(TSession* session, uint8_t byte);
    void ParseRun(TSession* session, const uint8_t* bytes, uint32_t length);
    void ParseControl(TSession* session, uint8_t byte);
    void ParseData(TSession* session, uint8_t byte);
    void Append(TSession* session, uint8_t byte);
    void TooLong(TSession* session);
    static void Start(TSession* session);
    void Filter(TSession* session, uint8_t byte);
    void SyntaxError(TSession* session, uint8_t byte);
    void Deliver(TSession* session);
    static void ReadNumber(TSession* session);
    // A key or value ends at a control byte.
    void EndPiece(TSession* session, uint8_t byte, std::string_view piece);
    // A key or value that lies whole in the received bytes, up to the control byte that ends
    // it, goes to the pairs without a copy into Buffer; false when it does not.
    bool TakePiece(TSession* session, const uint8_t* bytes, uint32_t length, uint8_t end);
    static std::string_view Piece(const TSession* session);
    static void EndOfKey(TSession* session, std::string_view key);
    static void EndOfValue(TSession* session, std::string_view value);

    uint64_t maxFrameBytes_;
};

} // namespace RAT
