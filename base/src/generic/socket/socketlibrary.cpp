/*
 * A process-wide singleton that probes once for IPv6 and answers host-name, host-address and
 * hardware-address questions through getaddrinfo, gethostname and getifaddrs. GetHostAddress
 * builds on GetHostAddresses, which uses GetLocalHostName when the host is empty. Cleanup only
 * clears Started, after which GetMacAddress returns an empty string.
 */
#include "generic/socket/socketlibrary.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "generic/socket/addrinfo.h"
#include "generic/socket/sockettools.h"
#include "platform/socket_api.h"

namespace {

// Canonical name of host; "" when the look-up fails.
std::string CanonicalName(const std::string& host)
{
    // Zeroed hints ask for any family and any socket type; only the canonical name is used.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    const TAddrInfo result(found);
    return result->ai_canonname ? std::string(result->ai_canonname) : std::string();
}

} // namespace

TSocketLibrary& TSocketLibrary::Instance()
{
    // Made once and never freed: sockets may still be closed during static destruction.
    static TSocketLibrary* const instance = new TSocketLibrary();
    return *instance;
}

TSocketLibrary::TSocketLibrary()
{
    // Nothing to start on this platform; sends use MSG_NOSIGNAL, so no SIGPIPE set-up.
    Started = true;
    // Opening an IPv6 datagram socket succeeds only if the system supports the family; the probe
    // socket is closed at once.
    const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
    IPv6Available = probe >= 0;
    if (probe >= 0)
        ::close(probe);
}

void TSocketLibrary::Cleanup()
{
    Started = false;
}

xstring TSocketLibrary::GetLocalHostName() const
{
    // "localhost" is resolved, then its canonical name is resolved again. That second name is used
    // only when it is nonempty and not "localhost"; otherwise gethostname supplies the name.
    const std::string first = CanonicalName("localhost");
    if (!first.empty()) {
        const std::string second = CanonicalName(first);
        if (!second.empty() && second != "localhost")
            return second;
    }
    char name[255] = {};
    // One byte is held back so the zero-filled buffer stays terminated even if gethostname
    // truncates without one.
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return xstring(name);
}

std::vector<xstring> TSocketLibrary::GetHostAddresses(const std::string& host, int family) const
{
    std::vector<xstring> addresses;
    const std::string name = host.empty() ? std::string(GetLocalHostName()) : host;
    addrinfo hints{};
    // The platform family is mapped to the system one; entries of any other family in the result
    // are skipped.
    hints.ai_family = platform::ToSystemFamily(family);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    const TAddrInfo result(found);
    for (const addrinfo* entry = result.get(); entry; entry = entry->ai_next) {
        char text[46];
        const void* bytes = nullptr;
        if (entry->ai_family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (bytes && AddressToText(platform::FromSystemFamily(entry->ai_family), bytes, text, sizeof(text)))
            addresses.emplace_back(text);
    }
    return addresses;
}

xstring TSocketLibrary::GetHostAddress(int family) const
{
    const std::vector<xstring> addresses = GetHostAddresses("", family);
    if (!addresses.empty())
        return addresses.front();
    // With no resolved address, the loopback of the family is the fallback, and IPv6 gives it only
    // when the probe succeeded.
    if (family == platform::WS_AF_INET6)
        return IPv6Available ? xstring("::1") : xstring();
    return xstring("127.0.0.1");
}

// Returns the first interface that is not loopback and has a 6-byte, non-zero link address, as
// upper-case hex pairs joined by colons, such as 00:1A:2B:3C:4D:5E. It returns an empty string
// when none qualifies, when getifaddrs fails, or after Cleanup.
xstring TSocketLibrary::GetMacAddress() const
{
    if (!Started)
        return {};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    xstring text;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6)
            continue;
        const unsigned char* mac = link->sll_addr;
        if (!(mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]))
            continue;
        AppendFormat(text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        break;
    }
    // The interface list is freed on every path after getifaddrs succeeds, including after the
    // break.
    freeifaddrs(list);
    return text;
}
