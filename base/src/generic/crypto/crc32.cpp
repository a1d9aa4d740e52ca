/*
 * Computes a reflected CRC-32. For zlib's polynomial it calls zlib's crc32; for any other
 * polynomial it uses a byte table built by the constructor. Update chains Calculate through the
 * running value, so feeding data in pieces gives the CRC of the whole.
 */
#include "generic/crypto/crc32.h"

#include <zlib.h>

XCrc32::XCrc32(uint32_t polynomial, uint32_t running) : polynomial_(polynomial), running_(running)
{
    if (polynomial_ == kZlibPolynomial)
        return;
    // Each entry is the CRC remainder of one byte after eight shift-and-xor steps, so Calculate
    // consumes one byte per lookup.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ ((c & 1) ? polynomial_ : 0);
        table_[i] = c;
    }
}

uint32_t XCrc32::Update(const void* data, uint32_t length)
{
    running_ = Calculate(data, length, running_);
    return running_;
}

uint32_t XCrc32::Calculate(const void* data, uint32_t length, uint32_t start) const
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (polynomial_ == kZlibPolynomial) {
        // zlib answers its initial value 0 for a null buffer; no data leaves the CRC as it is.
        return length == 0 ? start : static_cast<uint32_t>(crc32(start, bytes, length));
    }
    // Inverting before and after matches zlib's convention, so start and result are both finished
    // CRCs and can be chained.
    uint32_t c = ~start;
    for (uint32_t i = 0; i < length; ++i)
        c = (c >> 8) ^ table_[(c ^ bytes[i]) & 0xFF];
    return ~c;
}
