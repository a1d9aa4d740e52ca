#include "generic/crypto/sha1.h"

#include <cstring>

namespace {

inline uint32_t CircularShift(int bits, uint32_t word) { return (word << bits) | (word >> (32 - bits)); }

} // namespace

void SHA1::Reset()
{
    Length_Low = 0;
    Length_High = 0;
    Message_Block_Index = 0;
    H[0] = 0x67452301;
    H[1] = 0xEFCDAB89;
    H[2] = 0x98BADCFE;
    H[3] = 0x10325476;
    H[4] = 0xC3D2E1F0;
    Computed = false;
    Corrupted = false;
}

void SHA1::Input(const unsigned char* data, unsigned length)
{
    if (length == 0)
        return;
    if (Computed || Corrupted) {
        Corrupted = true;
        return;
    }
    for (unsigned i = 0; i < length && !Corrupted; ++i) {
        Message_Block[Message_Block_Index++] = data[i];
        Length_Low += 8;
        if (Length_Low == 0) {
            ++Length_High;
            if (Length_High == 0)
                Corrupted = true;
        }
        if (Message_Block_Index == 64)
            ProcessMessageBlock();
    }
}

void SHA1::Input(const char* data, unsigned length)
{
    Input(reinterpret_cast<const unsigned char*>(data), length);
}

void SHA1::Input(const xstring& text) { Input(text.data(), static_cast<unsigned>(text.size())); }

bool SHA1::Result(uint32_t words[5])
{
    if (Corrupted)
        return false;
    if (!Computed) {
        PadMessage();
        std::memset(Message_Block, 0, sizeof(Message_Block));
        Length_Low = 0;
        Length_High = 0;
        Computed = true;
    }
    std::memcpy(words, H, sizeof(H));
    return true;
}

xstring SHA1::ResultHex()
{
    uint32_t words[5];
    if (!Result(words))
        return xstring();
    xstring text;
    AppendFormat(text, "%08X%08X%08X%08X%08X", words[0], words[1], words[2], words[3], words[4]);
    return text;
}

xstring SHA1::HashHex(const xstring& text)
{
    Reset();
    Input(text);
    return ResultHex();
}

void SHA1::ProcessMessageBlock()
{
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) {
        W[t] = static_cast<uint32_t>(Message_Block[t * 4]) << 24;
        W[t] |= static_cast<uint32_t>(Message_Block[t * 4 + 1]) << 16;
        W[t] |= static_cast<uint32_t>(Message_Block[t * 4 + 2]) << 8;
        W[t] |= static_cast<uint32_t>(Message_Block[t * 4 + 3]);
    }
    for (int t = 16; t < 80; ++t)
        W[t] = CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);

    uint32_t A = H[0], B = H[1], C = H[2], D = H[3], E = H[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (B & C) | ((~B) & D);
        else if (t < 40)
            f = B ^ C ^ D;
        else if (t < 60)
            f = (B & C) | (B & D) | (C & D);
        else
            f = B ^ C ^ D;
        const uint32_t temp = CircularShift(5, A) + f + E + W[t] + K[t / 20];
        E = D;
        D = C;
        C = CircularShift(30, B);
        B = A;
        A = temp;
    }
    H[0] += A;
    H[1] += B;
    H[2] += C;
    H[3] += D;
    H[4] += E;
    Message_Block_Index = 0;
}

void SHA1::PadMessage()
{
    // 0x80, zeros, then the 64-bit big-endian bit length in the last 8 bytes of a block.
    if (Message_Block_Index > 55) {
        Message_Block[Message_Block_Index++] = 0x80;
        while (Message_Block_Index < 64)
            Message_Block[Message_Block_Index++] = 0;
        ProcessMessageBlock();
        while (Message_Block_Index < 56)
            Message_Block[Message_Block_Index++] = 0;
    } else {
        Message_Block[Message_Block_Index++] = 0x80;
        while (Message_Block_Index < 56)
            Message_Block[Message_Block_Index++] = 0;
    }
    Message_Block[56] = static_cast<unsigned char>(Length_High >> 24);
    Message_Block[57] = static_cast<unsigned char>(Length_High >> 16);
    Message_Block[58] = static_cast<unsigned char>(Length_High >> 8);
    Message_Block[59] = static_cast<unsigned char>(Length_High);
    Message_Block[60] = static_cast<unsigned char>(Length_Low >> 24);
    Message_Block[61] = static_cast<unsigned char>(Length_Low >> 16);
    Message_Block[62] = static_cast<unsigned char>(Length_Low >> 8);
    Message_Block[63] = static_cast<unsigned char>(Length_Low);
    ProcessMessageBlock();
}
