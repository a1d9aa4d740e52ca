#pragma once
// CRC-32 of a reflected polynomial with a running value kept between calls. zlib computes
// the CRC-32 of zlib and ZIP; other polynomials use a table of their own.
#include <array>
#include <cstdint>

class XCrc32 {
public:
    static constexpr uint32_t kZlibPolynomial = 0xEDB88320;

    // polynomial: reflected form (kZlibPolynomial for the CRC-32 of zlib and ZIP);
    // running: the finished CRC of the data fed so far (0 for none).
    explicit XCrc32(uint32_t polynomial = kZlibPolynomial, uint32_t running = 0);

    // Continues from the running value, stores the result as the new running value and returns it.
    uint32_t Update(const void* data, uint32_t length);
    // The same computation from the given start; the running value is neither read nor changed.
    uint32_t Calculate(const void* data, uint32_t length, uint32_t start) const;

private:
    // Filled only for a polynomial other than zlib's; not read for zlib's.
    std::array<uint32_t, 256> table_;
    uint32_t polynomial_;
    uint32_t running_;
};
