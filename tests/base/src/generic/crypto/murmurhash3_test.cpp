/*
 * Checks XHash::MurmurHash3 against published 32-bit MurmurHash3 vectors, covering empty input
 * with three seeds, four zero bytes, inputs of one to four bytes that exercise the tail, and
 * longer texts.
 */
#include "generic/crypto/murmurhash3.h"

#include <gtest/gtest.h>

#include <string>

TEST(XHashTest, MurmurHash3PublishedVectors)
{
    struct Case {
        std::string data;
        uint32_t seed;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string(4, '\0'), 0, 0x2362F9DE},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"aa", 0x9747B28C, 0x5D211726},
        {"aaa", 0x9747B28C, 0x283E0130},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XHash().MurmurHash3(c.data.data(), static_cast<int32_t>(c.data.size()), c.seed), c.hash)
            << '"' << c.data << "\" seed " << c.seed;
}
