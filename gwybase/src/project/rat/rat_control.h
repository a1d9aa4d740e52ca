#pragma once
// Control bytes of a RAT frame.
#include <cstdint>

namespace RAT {

constexpr uint8_t SOH = 0x01; // start of a frame
constexpr uint8_t STX = 0x02; // end of the header, start of the body
constexpr uint8_t ETX = 0x03; // end of the body
constexpr uint8_t EOT = 0x04; // end of the frame
constexpr uint8_t ENQ = 0x05; // key start
constexpr uint8_t ACK = 0x06; // value start
constexpr uint8_t BEL = 0x07; // header separator; raw data after the pairs
constexpr uint8_t DLE = 0x10; // the next byte is data

// True for the bytes that must be preceded by DLE when they are data.
constexpr bool NeedsEscape(uint8_t byte)
{
    return (byte >= SOH && byte <= BEL) || byte == DLE;
}

} // namespace RAT
