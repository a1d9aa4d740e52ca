#pragma once
// SHA-1 (RFC 3174).
#include <cstdint>

#include "generic/string/xstring.h"

class SHA1 {
public:
    SHA1() { Reset(); }

    void Reset();
    void Input(const unsigned char* data, unsigned length);
    void Input(const char* data, unsigned length);
    void Input(const xstring& text);
    // The five digest words; false when the context is corrupted. Pads on the first call only.
    bool Result(uint32_t words[5]);
    // The digest as 40 upper-case hexadecimal digits; "" when Result fails.
    xstring ResultHex();
    // Resets, hashes the text and returns ResultHex.
    xstring HashHex(const xstring& text);

private:
    void ProcessMessageBlock();
    void PadMessage();

    uint32_t H[5];
    uint32_t Length_Low;
    uint32_t Length_High;
    unsigned char Message_Block[64];
    int32_t Message_Block_Index;
    bool Computed;
    bool Corrupted;
};
