#pragma once
// SHA-1 (RFC 3174), computed by OpenSSL.
#include <cstdint>

#include "generic/crypto/evp_digest.h"
#include "generic/string/xstring.h"

class SHA1 {
public:
    SHA1() : digest_(EvpDigest::Algorithm::Sha1) {}

    void Reset();
    void Input(const unsigned char* data, unsigned length);
    void Input(const char* data, unsigned length);
    void Input(const xstring& text);
    // The five digest words; false when the context is corrupted (input after a result
    // without a Reset). Finishes the message on the first call only.
    bool Result(uint32_t words[5]);
    // The digest as 40 upper-case hexadecimal digits; "" when Result fails.
    xstring ResultHex();
    // Resets, hashes the text and returns ResultHex.
    xstring HashHex(const xstring& text);

private:
    EvpDigest digest_;
    uint32_t H[5] = {};
    bool Computed = false;
    bool Corrupted = false;
};
