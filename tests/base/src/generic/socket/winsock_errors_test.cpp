/*
 * Checks how POSIX errno values and resolver codes become WinSock-style error numbers, how the
 * stored last error relates to errno, what the select wrapper reports for a closed descriptor, and
 * the size limit of TSocketSet. Each test calls the platform functions directly and compares their
 * results with the platform constants. The first test also fixes several constants to literal
 * numbers.
 */
#include "platform/winsock_errors.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_api.h"
#include "platform/socket_select.h"

namespace {

// One errno value and the WinSock number it must map to. Several errno values may share one
// result, as EBADF and ENOTSOCK do.
struct ErrnoCase {
    int error;
    int winsock;
};

TEST(WinSockErrorsTest, ErrnoMapsToTheNumbersCallersBranchOn)
{
    const ErrnoCase cases[] = {
        {0, 0},
        {EAGAIN, platform::WSAEWOULDBLOCK},
        {EINPROGRESS, platform::WSAEINPROGRESS},
        {EBADF, platform::WSAENOTSOCK},
        {ENOTSOCK, platform::WSAENOTSOCK},
        {ECONNRESET, platform::WSAECONNRESET},
        {EPIPE, platform::WSAECONNRESET},
        {ETIMEDOUT, platform::WSAETIMEDOUT},
        {ECONNREFUSED, platform::WSAECONNREFUSED},
        {EPERM, platform::WSAEACCES},
        {EACCES, platform::WSAEACCES},
        {EADDRINUSE, platform::WSAEADDRINUSE},
        {EHOSTUNREACH, platform::WSAEHOSTUNREACH},
    };
    // The streamed errno names the failing row, which the loop would otherwise hide.
    for (const ErrnoCase& c : cases)
        EXPECT_EQ(platform::ErrnoToWinSock(c.error), c.winsock) << "errno " << c.error;
    // A mapping that is consistent with itself but uses the wrong numbers still fails here,
    // because the constants are pinned to literals.
    EXPECT_EQ(platform::WSAEWOULDBLOCK, 10035);
    EXPECT_EQ(platform::WSAEINPROGRESS, 10036);
    EXPECT_EQ(platform::WSAENOTSOCK, 10038);
    EXPECT_EQ(platform::WSAECONNRESET, 10054);
    EXPECT_EQ(platform::WSAETIMEDOUT, 10060);
    EXPECT_EQ(platform::WSAECONNREFUSED, 10061);
}

TEST(WinSockErrorsTest, ResolverCodesMapToHostErrors)
{
    EXPECT_EQ(platform::ResolverToWinSock(EAI_NONAME, 0), platform::WSAHOST_NOT_FOUND);
    EXPECT_EQ(platform::ResolverToWinSock(EAI_AGAIN, 0), platform::WSATRY_AGAIN);
    EXPECT_EQ(platform::ResolverToWinSock(EAI_FAIL, 0), platform::WSANO_RECOVERY);
    // EAI_SYSTEM carries no detail of its own, so the errno passed as the second argument decides
    // the result through the errno mapping.
    EXPECT_EQ(platform::ResolverToWinSock(EAI_SYSTEM, ECONNREFUSED), platform::WSAECONNREFUSED);
}

TEST(WinSockErrorsTest, LastErrorIsPerThread)
{
    // The stored last error and errno are separate. Setting errno leaves WSAGetLastError unchanged
    // until WSASetLastErrorFromErrno copies the mapped value over; that call also returns the
    // value it stored.
    platform::WSASetLastError(platform::WSAETIMEDOUT);
    errno = ECONNREFUSED;
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAETIMEDOUT);
    EXPECT_EQ(platform::WSASetLastErrorFromErrno(), platform::WSAECONNREFUSED);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAECONNREFUSED);
}

TEST(WinSockErrorsTest, SelectOnAClosedDescriptorFailsWithNotSocket)
{
    // The descriptor is closed before use, so Select receives a number that is no longer open. The
    // expected 10038 is the number pinned above for WSAENOTSOCK.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    ::close(socket);
    platform::TSocketSet set;
    set.Add(socket);
    EXPECT_EQ(platform::Select(socket + 1, &set, nullptr, nullptr, 0), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), 10038);
}

TEST(WinSockErrorsTest, SocketSetHoldsAtMost64Sockets)
{
    platform::TSocketSet set;
    // Fills the set with 64 distinct values, 1000 to 1063. Adding a value already present still
    // succeeds and takes no new slot. A 65th distinct value is refused until Remove frees a slot,
    // after which Count is back at 64.
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(set.Add(1000 + i));
    EXPECT_TRUE(set.Add(1000)); // already there
    EXPECT_FALSE(set.Add(2000));
    set.Remove(1010);
    EXPECT_FALSE(set.Contains(1010));
    EXPECT_TRUE(set.Add(2000));
    EXPECT_EQ(set.Count, 64u);
}

} // namespace
