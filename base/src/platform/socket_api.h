#pragma once
// Small WinSock stand-ins over the POSIX socket calls. Socket handles are descriptors;
// failures set the thread's last socket error (winsock_errors.h).
#include <cstdint>

namespace platform {

constexpr int INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Address families as the callers number them.
constexpr int WS_AF_UNSPEC = 0;
constexpr int WS_AF_INET = 2;
constexpr int WS_AF_INET6 = 23;

// Socket option numbers as the callers number them.
constexpr int WS_SO_SNDBUF = 0x1001;
constexpr int WS_SO_RCVBUF = 0x1002;

// 2 -> AF_INET, 23 -> AF_INET6, anything else -> AF_UNSPEC.
int ToSystemFamily(int family);
// AF_INET -> 2, AF_INET6 -> 23, anything else -> 0.
int FromSystemFamily(int family);
// The system option of SO_SNDBUF (0x1001) or SO_RCVBUF (0x1002); -1 for others.
int ToSystemBufferOption(int option);

// Closes the descriptor; 0 or SOCKET_ERROR.
int closesocket(int socket);
// Switches blocking mode (FIONBIO); 0 or SOCKET_ERROR.
int SetNonBlocking(int socket, bool nonBlocking);

} // namespace platform
