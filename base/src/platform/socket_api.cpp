/*
 * Maps the callers' WinSock numbering of address families and buffer options to the Linux
 * constants and back. Gives close and blocking-mode switches WinSock-style results: 0, or
 * SOCKET_ERROR with errno turned into the last socket error.
 */
#include "platform/socket_api.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/winsock_errors.h"

namespace platform {

int ToSystemFamily(int family)
{
    switch (family) {
    case WS_AF_INET:
        return AF_INET;
    case WS_AF_INET6:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

int FromSystemFamily(int family)
{
    switch (family) {
    case AF_INET:
        return WS_AF_INET;
    case AF_INET6:
        return WS_AF_INET6;
    default:
        return WS_AF_UNSPEC;
    }
}

int ToSystemBufferOption(int option)
{
    switch (option) {
    case WS_SO_SNDBUF:
        return SO_SNDBUF;
    case WS_SO_RCVBUF:
        return SO_RCVBUF;
    default:
        return -1;
    }
}

int closesocket(int socket)
{
    if (::close(socket) == 0)
        return 0;
    WSASetLastErrorFromErrno();
    return SOCKET_ERROR;
}

int SetNonBlocking(int socket, bool nonBlocking)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags >= 0) {
        const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        // When the flag already has the wanted value, F_SETFL is skipped; an F_GETFL failure falls
        // through to the error path.
        if (wanted == flags || ::fcntl(socket, F_SETFL, wanted) == 0)
            return 0;
    }
    WSASetLastErrorFromErrno();
    return SOCKET_ERROR;
}

} // namespace platform
