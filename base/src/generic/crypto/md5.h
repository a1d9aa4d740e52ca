#pragma once
// MD5 (RFC 1321), computed by OpenSSL.
#include <cstdint>
#include <string>

#include "generic/crypto/evp_digest.h"
#include "generic/string/xstring.h"

class MD5 {
public:
    MD5();
    MD5(const unsigned char* data, uint32_t length);
    explicit MD5(const std::string& text);

    // Ignored once finalized.
    void Update(const unsigned char* data, uint32_t length);
    void Update(const char* data, uint32_t length);
    void Update(const std::string& text);
    // Finishes the message and stores the digest; does nothing when already finalized.
    MD5& Finalize();
    // The digest as 32 upper-case hexadecimal digits.
    xstring HexDigest();

private:
    EvpDigest context_;
    bool finalized = false;
    unsigned char digest[16] = {};
};
