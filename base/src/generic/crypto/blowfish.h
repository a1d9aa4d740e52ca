#pragma once
// Blowfish block cipher (16 rounds) with ECB, CBC and CFB-64 chaining.
#include <cstddef>
#include <cstdint>

class Blowfish {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2 };

    // Throws "Incorrect key length" for an empty key; keys longer than 56 bytes are cut.
    // chain: 8-byte initial chain block (all zero when null).
    Blowfish(const unsigned char* key, size_t length, const unsigned char* chain = nullptr);

    // count must be a non-zero multiple of 8, else "Incorrect buffer length" is thrown.
    // Every call starts from the initial chain block. Unknown modes work as ECB.
    void Encrypt(const unsigned char* in, unsigned char* out, size_t count, int mode = ECB);
    void Decrypt(const unsigned char* in, unsigned char* out, size_t count, int mode = ECB);
    void Encrypt(unsigned char* buffer, size_t count, int mode = ECB);
    void Decrypt(unsigned char* buffer, size_t count, int mode = ECB);

private:
    struct Block {
        uint32_t left;
        uint32_t right;
    };

    uint32_t F(uint32_t x) const;
    void EncryptBlock(Block& block) const;
    void DecryptBlock(Block& block) const;

    Block initialChain_;
    Block chain_;
    uint32_t P_[18];
    uint32_t S_[4][256];
};
