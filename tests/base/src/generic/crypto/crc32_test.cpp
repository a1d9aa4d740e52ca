/*
 * Checks XCrc32 against the standard CRC-32 check value, published vectors and zlib's crc32, both
 * in one call and fed in pieces of varied size. Update keeps a running value inside the object, so
 * successive calls over consecutive pieces give the CRC of the whole; Calculate takes an explicit
 * start value and must not disturb that running value. The polynomial and the starting running
 * value can be passed to the constructor, which lets a new object continue a CRC begun elsewhere.
 */
#include "generic/crypto/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Eight uppercase hex digits, so 0x352441C2 reads "352441C2"; the ninth char is the terminator.
std::string Hex(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

std::vector<unsigned char> RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

} // namespace

TEST(XCrc32Test, CheckValueWholeAndInPieces)
{
    const std::string text = "123456789";
    XCrc32 whole;
    EXPECT_EQ(Hex(whole.Update(text.data(), 9)), "CBF43926");

    struct Case {
        std::vector<uint32_t> pieces;
    };
    // Every split covers all 9 bytes, with zero-length pieces at the start or the end, which must
    // leave the running value unchanged.
    const Case cases[] = {{{1, 8}}, {{4, 5}}, {{0, 9}}, {{3, 3, 3}}, {{1, 1, 1, 1, 1, 1, 1, 1, 1}}, {{9, 0}}};
    for (const auto& c : cases) {
        XCrc32 crc;
        uint32_t offset = 0, result = 0;
        for (uint32_t size : c.pieces) {
            result = crc.Update(text.data() + offset, size);
            offset += size;
        }
        EXPECT_EQ(Hex(result), "CBF43926");
    }
}

TEST(XCrc32Test, PublishedVectors)
{
    struct Case {
        std::string data;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XCrc32().Calculate(c.data.data(), static_cast<uint32_t>(c.data.size()), 0), c.crc) << c.data;
}

TEST(XCrc32Test, MatchesZlibInRandomPieces)
{
    const auto data = RandomBytes(100000, 7);
    // zlib's crc32 with a start of 0 gives the CRC of the whole buffer in one call.
    const uint32_t expected = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));

    std::mt19937 random(11);
    for (int round = 0; round < 5; ++round) {
        XCrc32 crc;
        size_t offset = 0;
        uint32_t result = 0;
        while (offset < data.size()) {
            // Piece sizes run from 0 to 4999 and the last is clipped to what remains, so
            // zero-length and odd-sized updates both occur.
            const size_t size = std::min<size_t>(random() % 5000, data.size() - offset);
            result = crc.Update(data.data() + offset, static_cast<uint32_t>(size));
            offset += size;
        }
        EXPECT_EQ(result, expected);
    }
}

TEST(XCrc32Test, StartValueContinuesAndCalculateLeavesRunningValue)
{
    const std::string first = "12345", second = "6789";
    // Calculate with start 0 gives the CRC of "12345" alone.
    const uint32_t head = XCrc32().Calculate(first.data(), 5, 0);

    // A fresh object per packet, carrying the running value, as the sales-file fetch does.
    XCrc32 next(0xEDB88320, head);
    // Continuing from head over "6789" must give the check value of "123456789".
    EXPECT_EQ(next.Update(second.data(), 4), 0xCBF43926u);

    XCrc32 crc(0xEDB88320, head);
    // Calculate uses its own start value and ignores the running value; the following Update
    // proves it left that value unchanged.
    EXPECT_EQ(crc.Calculate(second.data(), 4, 0), XCrc32().Calculate(second.data(), 4, 0));
    EXPECT_EQ(crc.Update(second.data(), 4), 0xCBF43926u);
}

TEST(XCrc32Test, OtherPolynomial)
{
    // CRC-32C (Castagnoli), reflected polynomial 0x82F63B78.
    const std::string text = "123456789";
    // The constructor's first argument selects the reflected polynomial.
    EXPECT_EQ(Hex(XCrc32(0x82F63B78).Update(text.data(), 9)), "E3069283");
}

TEST(XCrc32Test, NoDataKeepsTheRunningValue)
{
    // zlib answers 0 for a null buffer; the class must not.
    XCrc32 crc(0xEDB88320, 0xCBF43926);
    // With no data, Update returns the running value and Calculate returns its start value.
    EXPECT_EQ(crc.Update(nullptr, 0), 0xCBF43926u);
    EXPECT_EQ(crc.Calculate(nullptr, 0, 0x12345678), 0x12345678u);
}
