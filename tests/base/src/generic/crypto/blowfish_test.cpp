// Checks the Blowfish class against published test vectors and against OpenSSL's Blowfish in ECB,
// CBC and CFB modes, for in-place and out-of-place calls. Random keys, IVs and data come from
// seeded generators, so each run uses the same inputs. Further tests pin down the behaviour for an
// unknown mode number, keys longer than 56 bytes, and the exact exception texts for a bad key
// length or a buffer length that is not a whole number of 8-byte blocks.
#define OPENSSL_API_COMPAT 0x10100000L
#include "generic/crypto/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "generic/exception/myexception.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two hex digits per byte; with an odd length the last digit is dropped because the loop
// needs both i and i + 1.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char b : bytes) {
        // Uppercase with two digits per byte, matching the expected strings; the third char holds
        // the terminator.
        std::snprintf(digits, sizeof(digits), "%02X", b);
        text += digits;
    }
    return text;
}

// The caller's generator is advanced, so the same seed and call order always give the same bytes.
Bytes RandomBytes(size_t count, std::mt19937& random)
{
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// OpenSSL's Blowfish for comparison; its CFB-64 over whole blocks is the standard CFB.
Bytes OpenSslEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, int mode)
{
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    Bytes out(plain.size());
    unsigned char chain[8];
    // OpenSSL updates the chain in place, so a copy keeps iv unchanged; iv must hold exactly 8
    // bytes here.
    std::copy(iv.begin(), iv.end(), chain);
    if (mode == Blowfish::CBC) {
        BF_cbc_encrypt(plain.data(), out.data(), static_cast<long>(plain.size()), &schedule, chain, BF_ENCRYPT);
    } else if (mode == Blowfish::CFB) {
        // num 0 starts the CFB stream at the start of a block.
        int num = 0;
        BF_cfb64_encrypt(plain.data(), out.data(), static_cast<long>(plain.size()), &schedule, chain, &num,
                         BF_ENCRYPT);
    } else {
        // ECB is applied one 8-byte block at a time, so plain must be a whole number of blocks (64
        // bytes in the tests).
        for (size_t i = 0; i < plain.size(); i += 8)
            BF_ecb_encrypt(plain.data() + i, out.data() + i, &schedule, BF_ENCRYPT);
    }
    return out;
}

} // namespace

TEST(BlowfishTest, EcbPublishedVectors)
{
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const auto& c : cases) {
        const Bytes key = FromHex(c.key);
        Blowfish cipher(key.data(), key.size());
        Bytes data = FromHex(c.plain);
        // The two-pointer form works in place; decrypting must restore the plaintext, checked
        // below.
        cipher.Encrypt(data.data(), data.size(), Blowfish::ECB);
        EXPECT_EQ(ToHex(data), c.cipher) << c.key;
        cipher.Decrypt(data.data(), data.size(), Blowfish::ECB);
        EXPECT_EQ(ToHex(data), c.plain) << c.key;
    }
}

TEST(BlowfishTest, CbcPublishedVector)
{
    // A 16-byte key and 8-byte IV; the 28-char text is zero-padded to 32 bytes, four CBC blocks.
    const Bytes key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const Bytes iv = FromHex("FEDCBA9876543210");
    Bytes data(32, 0);
    const std::string text = "7654321 Now is the time for ";
    std::copy(text.begin(), text.end(), data.begin());
    Blowfish cipher(key.data(), key.size(), iv.data());
    Bytes out(32);
    // The out-of-place form writes to out and leaves data unchanged.
    cipher.Encrypt(data.data(), out.data(), 32, Blowfish::CBC);
    EXPECT_EQ(ToHex(out), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
}

TEST(BlowfishTest, AllModesMatchOpenSslAndRoundTrip)
{
    std::mt19937 random(17);
    for (int mode : {Blowfish::ECB, Blowfish::CBC, Blowfish::CFB}) {
        // Key lengths from 1 byte up to 56 bytes, with each mode.
        for (size_t keyLength : {1, 5, 16, 56}) {
            const Bytes key = RandomBytes(keyLength, random);
            const Bytes iv = RandomBytes(8, random);
            const Bytes plain = RandomBytes(64, random);
            Blowfish cipher(key.data(), key.size(), iv.data());

            Bytes encrypted(plain.size());
            cipher.Encrypt(plain.data(), encrypted.data(), plain.size(), mode);
            EXPECT_EQ(encrypted, OpenSslEncrypt(key, iv, plain, mode)) << "mode " << mode << " key " << keyLength;

            // Each call starts from the initial chain: a second call gives the same result.
            Bytes again = plain;
            cipher.Encrypt(again.data(), again.size(), mode);
            EXPECT_EQ(again, encrypted);

            cipher.Decrypt(again.data(), again.size(), mode);
            EXPECT_EQ(again, plain);
        }
    }
}

TEST(BlowfishTest, UnknownModeWorksAsEcb)
{
    const Bytes key = FromHex("0123456789ABCDEF");
    Blowfish cipher(key.data(), key.size());
    Bytes ecb = FromHex("00112233445566778899AABBCCDDEEFF"), other = ecb;
    cipher.Encrypt(ecb.data(), ecb.size(), Blowfish::ECB);
    cipher.Encrypt(other.data(), other.size(), 7);
    EXPECT_EQ(other, ecb);
}

TEST(BlowfishTest, KeyLongerThan56BytesIsCut)
{
    std::mt19937 random(23);
    const Bytes key57 = RandomBytes(57, random);
    // Both objects must produce the same ciphertext, so only the first 56 key bytes count.
    Blowfish longKey(key57.data(), 57);
    Blowfish cutKey(key57.data(), 56);
    Bytes a(16, 0x5A), b(16, 0x5A);
    longKey.Encrypt(a.data(), a.size());
    cutKey.Encrypt(b.data(), b.size());
    EXPECT_EQ(a, b);
}

TEST(BlowfishTest, ErrorTexts)
{
    const unsigned char key[1] = {1};
    try {
        // A key length of 0 must throw TMyException with this exact message.
        Blowfish cipher(key, 0);
        FAIL() << "no throw";
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "Incorrect key length");
    }

    Blowfish cipher(key, 1);
    struct Case {
        size_t count;
    };
    // Counts of 0, 12 and 7 bytes are not a positive multiple of 8; every mode and both directions
    // must throw, and the buffer must be left untouched, so the check has to come before any byte
    // is written.
    for (const Case c : {Case{0}, Case{12}, Case{7}}) {
        Bytes buffer(16, 0xAB);
        const Bytes before = buffer;
        for (int mode : {0, 1, 2}) {
            try {
                cipher.Encrypt(buffer.data(), c.count, mode);
                FAIL() << "no throw for " << c.count;
            } catch (const TMyException& e) {
                EXPECT_EQ(e.Message(), "Incorrect buffer length");
            }
            EXPECT_THROW(cipher.Decrypt(buffer.data(), buffer.data(), c.count, mode), TMyException);
            EXPECT_EQ(buffer, before);
        }
    }
}
