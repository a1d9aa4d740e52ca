#pragma once
// THttpScan: what earlier decodes learnt about a byte buffer that only grows at its end,
// so that decoding it again looks at the new bytes only.
#include <cstdint>

struct THttpScan {
    // Search for the "\r\n\r\n" that ends the head.
    uint32_t HeadFrom = 0; // next start position to try
    int64_t HeadEnd = -1;  // position of the hit, -1 while not found

    // Search for the end of the start line, which a request has read strictly once complete.
    uint32_t LineFrom = 0;
    bool LineRead = false;

    // Walk over the chunks of a chunked body.
    uint32_t ChunkFrom = 0; // size line of the first chunk not yet complete
    bool ChunkEndFound = false;

    // Where the complete message ends: behind its body (exactly its Content-Length or its last
    // chunk and trailer section; a request with neither has none). -1 until it is complete.
    int64_t MessageEnd = -1;

    // Facts of the complete head; fixed once the head end is found.
    bool HeadKnown = false;
    int32_t Method = 9;
    bool Chunked = false;
    bool LengthGiven = false;
    int64_t LengthValue = 0;
    // A request whose request line or framing is refused: the status that answers it (400,
    // 501), else 0; also 400 for a peer's answer whose chunked body breaks its framing.
    int32_t Refusal = 0;
    const char* RefusalReason = "";
};
