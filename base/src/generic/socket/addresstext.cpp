/*
 * Turns IPv4 and IPv6 addresses, given as bytes in network order, into text in a caller's buffer,
 * or turns a sockaddr into an xstring. IPv6 text uses lower-case hex without leading zeros and
 * writes the longest run of zero groups as "::". Addresses that start with six zero groups, or
 * with five and then ffff, end in dotted IPv4 form. Failures return null with errno set: ENOSPC
 * for a short or null buffer, EINVAL for an unknown family.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "generic/socket/sockettools.h"
#include "platform/socket_api.h"

namespace {

// Copies text into buffer when it fits with its terminator; else null and ENOSPC.
char* CopyOut(const std::string& text, char* buffer, size_t size)
{
    // The text needs its size plus one for the terminator: "::1" needs a buffer of 4.
    if (!buffer || text.size() + 1 > size) {
        errno = ENOSPC;
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

std::string DottedText(const uint8_t* bytes)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

} // namespace

char* IPv4ToText(const uint8_t* bytes, char* buffer, size_t size)
{
    return CopyOut(DottedText(bytes), buffer, size);
}

char* IPv6ToText(const uint8_t* bytes, char* buffer, size_t size)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];

    // Longest run of zero groups; the first one wins a tie; shorter than 2 is not compressed.
    int runStart = -1;
    int runLength = 0;
    // A run replaces the best one only when it is longer: for groups 1,0,0,2,0,0,3,4 the run at
    // index 1 is kept.
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        i = end;
    }
    if (runLength < 2) {
        runStart = -1;
        runLength = 0;
    }

    std::string text;
    const bool ipv4Tail = runStart == 0 && (runLength == 6 || (runLength == 5 && groups[5] == 0xFFFF));
    const int lastGroup = ipv4Tail ? 6 : 8;
    for (int i = 0; i < lastGroup; ++i) {
        if (i == runStart) {
            text += "::";
            // Skips the rest of the run. For all zeros, i jumps to 7 and the loop ends, giving
            // "::".
            i += runLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        char group[8];
        std::snprintf(group, sizeof(group), "%x", groups[i]);
        text += group;
    }
    if (ipv4Tail) {
        if (text.back() != ':')
            text += ':';
        text += DottedText(bytes + 12);
    }
    return CopyOut(text, buffer, size);
}

char* AddressToText(int family, const void* bytes, char* buffer, size_t size)
{
    switch (family) {
    case platform::WS_AF_INET:
        return IPv4ToText(static_cast<const uint8_t*>(bytes), buffer, size);
    case platform::WS_AF_INET6:
        return IPv6ToText(static_cast<const uint8_t*>(bytes), buffer, size);
    default:
        errno = EINVAL;
        return nullptr;
    }
}

xstring SockAddrToText(const sockaddr* address)
{
    if (!address)
        return {};
    // 46 bytes hold the longest IPv6 form with an IPv4 tail, plus the terminator.
    char text[46];
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        if (IPv4ToText(reinterpret_cast<const uint8_t*>(&ipv4->sin_addr), text, sizeof(text)))
            return xstring(text);
    } else if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IPv6ToText(ipv6->sin6_addr.s6_addr, text, sizeof(text)))
            return xstring(text);
    }
    return {};
}
