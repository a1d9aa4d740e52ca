/*
 * Maps WinSock error numbers to short texts. Several numbers share one text, such as reset and
 * abort. Any number without a case comes back as "socket error " followed by its decimal value.
 */
#include "platform/socket_error_text.h"

#include "platform/winsock_errors.h"

namespace platform {

std::string SocketErrorText(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return "connection refused";
    case WSAETIMEDOUT:
        return "timed out";
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
        return "host not found";
    case WSATRY_AGAIN:
        return "name lookup failed, try again";
    case WSAENETUNREACH:
    case WSAENETDOWN:
        return "network unreachable";
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
        return "host unreachable";
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return "connection reset";
    case WSAEADDRINUSE:
        return "address in use";
    case WSAEADDRNOTAVAIL:
        return "address not available";
    case WSAEACCES:
        return "access denied";
    default:
        return "socket error " + std::to_string(error);
    }
}

} // namespace platform
