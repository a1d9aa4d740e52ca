#pragma once
// The traditional PKWARE stream cipher of ZIP entries (what "unzip -P" reads).
#include <cstdint>
#include <string>

namespace platform {

class TZipCrypto {
public:
    explicit TZipCrypto(const std::string& password);
    unsigned char Encrypt(unsigned char plain);

private:
    void Update(unsigned char byte);

    uint32_t Keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

} // namespace platform
