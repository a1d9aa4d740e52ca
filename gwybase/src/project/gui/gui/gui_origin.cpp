// TGUI: the origin check of the WebSocket upgrade.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "generic/socket/socketlibrary.h"
#include "project/gui/gui/gui.h"

namespace {

// Host of "scheme://host[:port][/...]", lower case, IPv6 without brackets; "" when unreadable.
std::string OriginHost(std::string origin)
{
    for (char& c : origin)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t scheme = origin.find("://");
    if (scheme == std::string::npos)
        return std::string();
    std::string rest = origin.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    // Userinfo such as "user@host" makes the origin unreadable, and IsOwnOrigin then refuses it.
    if (rest.find('@') != std::string::npos)
        return std::string();
    // A bracketed IPv6 host such as "[::1]:8080" gives "::1"; a missing "]" gives "".
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

bool IsLoopback(const std::string& host)
{
    in_addr v4{};
    // Any IPv4 address whose top byte is 127 is loopback, after conversion to host byte order.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // For IPv6 only ::1 counts.
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool TGUI::IsOwnOrigin(const xstring& origin) const
{
    // Clients other than browsers send none.
    if (origin.empty())
        return true;
    const std::string host = OriginHost(origin);
    if (host.empty())
        return false;
    if (host == "localhost" || IsLoopback(host))
        return true;
    const TSocketLibrary& sockets = TSocketLibrary::Instance();
    const std::string name = Lower(sockets.GetLocalHostName());
    // The local host name matches whole or by its first label: "box.lan" accepts both "box.lan"
    // and "box".
    if (!name.empty() && (host == name || host == name.substr(0, name.find('.'))))
        return true;
    // Addresses are lower-cased before comparing, so IPv6 hex digits match the lower-cased host.
    for (const xstring& address : sockets.GetHostAddresses("", 0))
        if (Lower(address) == host)
            return true;
    return false;
}
