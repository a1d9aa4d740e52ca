// Checks the SHA1 class against published SHA-1 vectors and against OpenSSL's SHA-1, both in one
// call and in 7-byte pieces. It also pins down the state rules between calls: Result can be read
// again without new padding, an Input of length 0 after Result is allowed, any other Input after
// Result makes Result fail and ResultHex return empty text until Reset, and HashHex works on a
// used context.
#define OPENSSL_API_COMPAT 0x10100000L
#include "generic/crypto/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace {

// OpenSSL's SHA-1 of data as uppercase hex, the form ResultHex and HashHex return.
std::string OpenSslSha1Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    std::string text;
    for (unsigned i = 0; i < length; ++i)
        AppendFormat(text, "%02X", digest[i]);
    return text;
}

} // namespace

TEST(SHA1Test, PublishedVectors)
{
    struct Case {
        std::string data;
        int repeat;
        std::string hex;
    };
    const Case cases[] = {
        {"abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"a", 1000000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"},
    };
    for (const auto& c : cases) {
        SHA1 sha;
        for (int i = 0; i < c.repeat; ++i)
            sha.Input(c.data);
        EXPECT_EQ(sha.ResultHex(), c.hex) << c.data;
    }
}

TEST(SHA1Test, HashHexOfEmptyTextIsDigestOfEmptyMessage)
{
    SHA1 sha;
    EXPECT_EQ(sha.HashHex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(SHA1Test, MatchesOpenSslAroundBlockBoundaries)
{
    std::mt19937 random(3);
    // Sizes at 55, 56, 64, 119 and 120 bytes cover the cases where the padding and length spill
    // into an extra block.
    for (size_t size : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
        std::string data(size, '\0');
        for (auto& ch : data)
            ch = static_cast<char>(random());
        SHA1 sha;
        EXPECT_EQ(sha.HashHex(data), OpenSslSha1Hex(data)) << size;

        SHA1 pieces;
        // 7-byte pieces end in the middle of blocks, so partial blocks are buffered between Input
        // calls.
        for (size_t offset = 0; offset < size; offset += 7)
            pieces.Input(data.data() + offset, static_cast<unsigned>(std::min<size_t>(7, size - offset)));
        EXPECT_EQ(pieces.ResultHex(), OpenSslSha1Hex(data)) << size;
    }
}

TEST(SHA1Test, InputAfterResultCorruptsUntilReset)
{
    SHA1 sha;
    sha.Input("abc", 3);
    uint32_t words[5];
    // Result fills five 32-bit words; the first must equal the first four bytes of the "abc"
    // digest read as a big-endian number.
    ASSERT_TRUE(sha.Result(words));
    EXPECT_EQ(words[0], 0xA9993E36u);

    // A second Result gives the same digest without padding again.
    uint32_t again[5];
    ASSERT_TRUE(sha.Result(again));
    // The two arrays are compared byte by byte as 20-byte strings.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 20), std::string(reinterpret_cast<char*>(words), 20));

    sha.Input("", 0); // length 0 does nothing, not even corrupt
    EXPECT_TRUE(sha.Result(again));

    sha.Input("d", 1);
    EXPECT_FALSE(sha.Result(again));
    EXPECT_EQ(sha.ResultHex(), "");

    sha.Reset();
    sha.Input("abc", 3);
    EXPECT_EQ(sha.ResultHex(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // HashHex resets first, so a used context still yields a digest.
    sha.Input("x", 1);
    EXPECT_EQ(sha.HashHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}
