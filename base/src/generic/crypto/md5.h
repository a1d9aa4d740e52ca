#pragma once
// MD5 (RFC 1321).
#include <cstdint>
#include <string>

#include "generic/string/xstring.h"

class MD5 {
public:
    MD5();
    MD5(const unsigned char* data, uint32_t length);
    explicit MD5(const std::string& text);

    void Update(const unsigned char* data, uint32_t length);
    void Update(const char* data, uint32_t length);
    void Update(const std::string& text);
    // Pads and stores the digest; does nothing when already finalized.
    MD5& Finalize();
    // The digest as 32 upper-case hexadecimal digits.
    xstring HexDigest();

private:
    void Init();
    void Transform(const unsigned char block[64]);

    bool finalized;
    unsigned char buffer[64];
    uint32_t count[2];
    uint32_t state[4];
    unsigned char digest[16];
};
