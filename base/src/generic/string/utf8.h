#pragma once
// UTF-8 sequence lengths as told by the lead byte (forms of up to six bytes).
#include <cstddef>

namespace utf8 {

// Length of the sequence that the byte starts: 1 for ASCII, 2 to 6 for a lead byte,
// 0 for a continuation byte (0x80-0xBF) and for 0xFE, 0xFF.
inline size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    if (lead < 0xFE)
        return 6;
    return 0;
}

} // namespace utf8
