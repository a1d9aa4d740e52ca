#pragma once
// CRC-32 with a table built from a reflected polynomial and a running value kept between calls.
#include <cstdint>

class XCrc32 {
public:
    // polynomial: reflected form (0xEDB88320 for the CRC-32 of zlib and ZIP);
    // running: the finished CRC of the data fed so far (0 for none).
    explicit XCrc32(uint32_t polynomial = 0xEDB88320, uint32_t running = 0);

    // Continues from the running value, stores the result as the new running value and returns it.
    uint32_t Update(const void* data, uint32_t length);
    // The same computation from the given start; the running value is neither read nor changed.
    uint32_t Calculate(const void* data, uint32_t length, uint32_t start) const;

private:
    uint32_t table_[256];
    uint32_t polynomial_;
    uint32_t running_;
};
