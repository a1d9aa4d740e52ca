#pragma once
// Parser state of one connector socket and the packet it parsed last.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "generic/container/growable_bytes.h"
#include "generic/socket/connectionhandle.h"
#include "project/rat/pair_list.h"

namespace RAT {

class TSession {
public:
    using TPairs = TPairList;

    // Frame parser states; the numbers appear in the parser's diagnostic lines.
    enum : int {
        PARSE_IDLE = 0,
        PARSE_HEADER = 1,    // after SOH: type, group and session numbers
        PARSE_BODY = 2,      // after STX, waiting for ETX
        PARSE_RAW_DATA = 3,  // after ETX: raw data, or the first key after ENQ
        PARSE_KEY = 4,
        PARSE_VALUE = 5,
        PARSE_ERROR = 6,     // after a syntax error: everything up to the next SOH is dropped
        PARSE_DELIVERED = 7, // a whole packet was handed on; the next SOH starts the next one
        PARSE_TOO_LONG = 8,  // over the frame limit: bytes are skipped up to the frame's EOT
    };

    // Starts the parser's diagnostic lines. The spelling is kept on purpose: log watchers of
    // the field search for it.
    static constexpr char kDiagnosticPrefix[] = "sate: ";

    // Diagnostic lines written for one burst of bad bytes (those up to the next frame start);
    // the rest of the burst is counted and told in one summary line.
    static constexpr uint64_t kLoggedBadBytes = 16;

    // Writes the summary of a burst still open (the connection ended within it).
    ~TSession();

    // The value of a key of the last packet; empty when absent or without pairs. Valid until
    // the next packet starts.
    const std::string& GetValue(std::string_view key) const;

    // Raw data of the last packet.
    const uint8_t* Data() const { return Buffer.Data(); }
    int32_t DataLength() const { return Buffer.Count(); }

    // State idle, no escape, no current key, empty buffer, no pairs, numbers 0, no link; ends a
    // burst.
    void Reset();

    // Stores key with an empty value unless the packet has it already; true when stored. Either
    // way the key is the current one.
    bool StoreKey(std::string_view key);
    // Gives the current key the value; nothing when the packet stored no key yet.
    void StoreValue(std::string_view value);
    // Empties Pairs, keeping its storage for the next packet's pairs; no key is current.
    void RecyclePairs();

    // Counts a bad byte of the current burst; true while its diagnostic line is to be written.
    bool CountBadByte() { return ++BadBytes <= kLoggedBadBytes; }
    // Ends the burst of bad bytes: a summary line when more bytes came than were logged.
    void EndBadBurst();

    int State = PARSE_IDLE;
    bool Escape = false;
    TGrowableBytes Buffer;
    std::unique_ptr<TPairs> Pairs;
    uint32_t Type = 0;
    uint32_t GroupId = 0;
    uint32_t SessionId = 0;
    // The link the bytes came on.
    TConnectionHandle Link;
    // Data bytes collected for the frame being read.
    uint64_t FrameBytes = 0;
    // Bad bytes since the last frame start.
    uint64_t BadBytes = 0;

private:
    static constexpr size_t kNoKey = SIZE_MAX;
    // Position in Pairs of the key that the next value belongs to.
    size_t currentKey_ = kNoKey;
};

} // namespace RAT
