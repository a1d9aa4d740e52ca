// Checks the MD5 class against the RFC 1321 test suite and against OpenSSL's MD5 through the EVP
// interface. Digests are compared as uppercase hex text. Data is hashed both in one call and in
// 13-byte pieces, and repeated HexDigest or Finalize calls must keep returning the same digest.
#define OPENSSL_API_COMPAT 0x10100000L
#include "generic/crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

TEST(MD5Test, Rfc1321Vectors)
{
    struct Case {
        std::string data;
        std::string hex;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MD5(c.data).HexDigest(), c.hex) << c.data;
        // The pointer-and-length constructor must give the same digest as the string one.
        EXPECT_EQ(MD5(reinterpret_cast<const unsigned char*>(c.data.data()), static_cast<uint32_t>(c.data.size()))
                      .HexDigest(),
                  c.hex);
    }
}

TEST(MD5Test, MatchesOpenSslInPieces)
{
    std::mt19937 random(5);
    // Sizes around 55, 56 and 64 bytes cover the cases where the padding and length need an extra
    // block.
    for (size_t size : {1, 55, 56, 57, 63, 64, 65, 127, 128, 129, 5000}) {
        std::string data(size, '\0');
        for (auto& ch : data)
            ch = static_cast<char>(random());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        std::string expected;
        for (unsigned i = 0; i < length; ++i)
            AppendFormat(expected, "%02X", digest[i]);

        MD5 md5;
        // 13 does not divide 64, so Update keeps receiving pieces that end in the middle of a
        // block.
        for (size_t offset = 0; offset < size; offset += 13)
            md5.Update(data.data() + offset, static_cast<uint32_t>(std::min<size_t>(13, size - offset)));
        EXPECT_EQ(md5.HexDigest(), expected) << size;
    }
}

TEST(MD5Test, HexDigestTwiceIsStable)
{
    MD5 md5;
    md5.Update(std::string("abc"));
    const xstring first = md5.HexDigest();
    EXPECT_EQ(md5.HexDigest(), first);
    // Finalize after a digest has been read must not pad again or change the result.
    EXPECT_EQ(md5.Finalize().HexDigest(), first);
    EXPECT_EQ(first, "900150983CD24FB0D6963F7D28E17F72");
}
