/*
 * Builds a name-based UUID text from a name. The fixed name space bytes and the name are fed to
 * SHA-1, and the first 16 characters of the hash's hex text become the UUID's 16 bytes. Those
 * bytes are packed big-endian into the fields, with the version and variant bits forced. The
 * fields are then printed upper case in 8-4-4-4-12 groups.
 */
#include "generic/uuid/uuid.h"

#include <cstdint>

#include "generic/crypto/sha1.h"

namespace {

// Name space 682EAE88-339A-41B6-B8E3-997DAA0466D4 in network byte order.
const unsigned char kNameSpace[16] = {0x68, 0x2E, 0xAE, 0x88, 0x33, 0x9A, 0x41, 0xB6,
                                      0xB8, 0xE3, 0x99, 0x7D, 0xAA, 0x04, 0x66, 0xD4};

struct TUuid {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};

TUuid FromHashBytes(const unsigned char* hash)
{
    TUuid uuid{};
    // The bytes are read most significant first, so hash[0] lands in the top byte of time_low.
    uuid.time_low = (static_cast<uint32_t>(hash[0]) << 24) | (static_cast<uint32_t>(hash[1]) << 16) |
                    (static_cast<uint32_t>(hash[2]) << 8) | hash[3];
    uuid.time_mid = static_cast<uint16_t>((hash[4] << 8) | hash[5]);
    uuid.time_hi_and_version = static_cast<uint16_t>((hash[6] << 8) | hash[7]);
    // Keeps the low 12 bits and sets the top four to 5: 0x3A41 becomes 0x0A41 | 0x5000 = 0x5A41.
    uuid.time_hi_and_version = static_cast<uint16_t>((uuid.time_hi_and_version & 0x0FFF) | (5 << 12));
    // Clears the top two bits and sets the top one, giving the binary 10 variant: 0xF3 & 0x3F =
    // 0x33, | 0x80 = 0xB3.
    uuid.clock_seq_hi_and_reserved = static_cast<uint8_t>((hash[8] & 0x3F) | 0x80);
    uuid.clock_seq_low = hash[9];
    for (int i = 0; i < 6; ++i)
        uuid.node[i] = hash[10 + i];
    return uuid;
}

} // namespace

xstring XUuid::FromName(const xstring& name) const
{
    if (name.empty())
        return xstring();

    SHA1 sha;
    sha.Input(kNameSpace, sizeof(kNameSpace));
    sha.Input(name);
    const xstring hex = sha.ResultHex();
    const TUuid uuid = FromHashBytes(reinterpret_cast<const unsigned char*>(hex.data()));

    xstring text;
    AppendFormat(text, "%8.8X-%4.4X-%4.4X-%2.2X%2.2X-", uuid.time_low, uuid.time_mid, uuid.time_hi_and_version,
                 uuid.clock_seq_hi_and_reserved, uuid.clock_seq_low);
    for (uint8_t byte : uuid.node)
        AppendFormat(text, "%2.2X", byte);
    return text;
}
