#pragma once
// THttpScan: what earlier decodes learnt about a byte buffer that only grows at its end,
// so that decoding it again looks at the new bytes only.
#include <cstdint>

struct THttpScan {
    // Search for the "\r\n\r\n" that ends the head.
    uint32_t HeadFrom = 0; // next start position to try
    int64_t HeadEnd = -1;  // position of the hit, -1 while not found

    // Walk over the chunks of a chunked body.
    uint32_t ChunkFrom = 0; // size line of the first chunk not yet complete
    bool ChunkEndFound = false;

    // Facts of the complete head; fixed once the head end is found.
    bool HeadKnown = false;
    int32_t Method = 9;
    bool Chunked = false;
    bool LengthGiven = false;
    int64_t LengthValue = 0;
    // A request whose framing is refused: the status that answers it (400, 501), else 0.
    int32_t Refusal = 0;
    const char* RefusalReason = "";
};
