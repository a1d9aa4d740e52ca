/*
 * Starts the socket layer on demand, turns a name into the text of its first IPv4 address, and
 * computes and checks the Internet checksum from one shared folded sum.
 */
#include "generic/socket/sockettools.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "generic/socket/addrinfo.h"
#include "generic/socket/socketlibrary.h"

namespace {

// One's-complement sum of the bytes as 16-bit words high byte first, folded to 16 bits.
uint16_t FoldedSum(const uint8_t* bytes, int length)
{
    uint32_t sum = 0;
    int i = 0;
    // Example: bytes 12 34 56 give 0x1234 + 0x5600 = 0x6834; an odd last byte is the high half of
    // a zero-padded word.
    for (; i + 1 < length; i += 2)
        sum += (uint32_t(bytes[i]) << 8) | bytes[i + 1];
    if (i < length)
        sum += uint32_t(bytes[i]) << 8;
    // Carries fold back in, so 0x1FFFE becomes 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

} // namespace

void InitSocketTools()
{
    TSocketLibrary::Instance();
}

bool ResolveHost(const std::string& name, xstring& text)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    const TAddrInfo result(found);
    text = SockAddrToText(result->ai_addr);
    return true;
}

uint16_t IcmpChecksum(const void* data, int length)
{
    if (length < 1)
        return 0xFFFF;
    return static_cast<uint16_t>(~FoldedSum(static_cast<const uint8_t*>(data), length));
}

bool IcmpChecksumValid(const void* data, int length)
{
    if (length < 1)
        return false;
    // A sum plus its complement is 0xFFFF, so intact data together with its checksum folds to
    // that.
    return FoldedSum(static_cast<const uint8_t*>(data), length) == 0xFFFF;
}
