/*
 * The traditional ZIP stream cipher: three keys start at fixed values and are stirred by each
 * password byte, then by each plaintext byte after it is encrypted, so bytes must be encrypted in
 * the order a reader decrypts them.
 */
#include "platform/zip_crypto.h"

#include <zlib.h>

namespace platform {

namespace {

uint32_t Crc(uint32_t crc, unsigned char byte)
{
    static const z_crc_t* const table = get_crc_table();
    return table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

} // namespace

TZipCrypto::TZipCrypto(const std::string& password)
{
    for (const char c : password)
        Update(static_cast<unsigned char>(c));
}

unsigned char TZipCrypto::Encrypt(unsigned char plain)
{
    const uint32_t temp = (Keys[2] | 2) & 0xffff;
    const auto cipher = static_cast<unsigned char>(plain ^ (((temp * (temp ^ 1)) >> 8) & 0xff));
    Update(plain);
    return cipher;
}

void TZipCrypto::Update(unsigned char byte)
{
    Keys[0] = Crc(Keys[0], byte);
    Keys[1] = (Keys[1] + (Keys[0] & 0xff)) * 134775813u + 1;
    Keys[2] = Crc(Keys[2], static_cast<unsigned char>(Keys[1] >> 24));
}

} // namespace platform
