/*
 * Exercises protected operations of the socket base through a server subclass that makes them
 * public. Calls that need a list the object has not set up throw an exception naming that list. A
 * second registration of one descriptor is refused with a line on standard error. The socket-error
 * handler grows a small send or receive buffer only for the would-block and in-progress codes.
 * Each server joins its worker in its own destructor.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "generic/socket/socketserver.h"

namespace {

// Opens the internal operations that subclasses may use.
class TInternalServer : public TSocketServer {
public:
    // Both sizes sit at 128, the smallest receive and send sizes the base's constructor accepts.
    TInternalServer() : TSocketServer(128, 128) {}
    // The worker is joined here, while the subclass is still whole, because the recording base
    // fails a test whose derived destructor left it running.
    ~TInternalServer() override { JoinWorker(); }

    using TSocketBase::AddSocket;
    using TSocketBase::GetNextToSend;
    using TSocketBase::OnSocketError;
    using TSocketBase::RemoveSocket;
};

// Passes only when the action throws a TMyException whose message and function name both match; an
// action that returns normally fails the test, and an exception of another type is not caught
// here.
void ExpectThrows(const std::function<void()>& action, const std::string& text, const std::string& function)
{
    try {
        action();
        ADD_FAILURE() << "no exception for " << text;
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), text);
        EXPECT_EQ(e.Function(), function);
    }
}

TEST(TSocketBaseInternalTest, OperationsWithoutListsThrow)
{
    TInternalServer server;
    // The server never listened, so each call below reaches a list that does not exist yet and
    // throws with that list's name.
    ExpectThrows([&] { server.RemoveSocket(3, false, false); }, "Connections", "RemoveSocket");
    ExpectThrows([&] { server.AddSocket(std::make_unique<TSocketConnection>(3), false); }, "Connections",
                 "AddSocket");
    ExpectThrows([&] { server.AddSocket(TSocketListener{}); }, "Listeners", "AddSocket");
    std::unique_ptr<TDataSend> buffer;
    ExpectThrows([&] { server.GetNextToSend(3, buffer); }, "SendBuffer", "GetNextToSend");
    // A null connection gives false rather than an exception, so it is turned away before the
    // missing list is reached.
    EXPECT_FALSE(server.AddSocket(nullptr, false));
}

TEST(TSocketBaseInternalTest, DuplicateSocketIsRefusedWithAStandardErrorLine)
{
    TInternalServer server;
    // After Listen the lists exist, so AddSocket no longer throws.
    ASSERT_GE(server.Listen(0), 0);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    // The descriptor is an unconnected socket; registering it needs only a number not already in
    // the list.
    ASSERT_TRUE(server.AddSocket(std::make_unique<TSocketConnection>(socket), true));
    testing::internal::CaptureStderr();
    // The same number a second time is refused, reported on standard error, and leaves the count
    // at one.
    EXPECT_FALSE(server.AddSocket(std::make_unique<TSocketConnection>(socket), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "socket: " + std::to_string(socket) + " still exists\n");
    EXPECT_EQ(server.GetConnectionCount(), 1u);
}

// One case: the Winsock-style error code handed to the handler, the option code that picks the
// send or receive buffer, the size set before the call, and whether the size must have grown.
struct TSocketErrorCase {
    int Error;
    int Option;
    int StartSize;
    bool Grows;
};

TEST(TSocketBaseInternalTest, OnSocketErrorGrowsASmallBufferOnWouldBlock)
{
    // On Linux the kernel doubles a buffer size that is set, so 4096 reads back as 8192 and 40000
    // as 80000; only the last is above the limit the comment names.
    const TSocketErrorCase cases[] = {
        {10035, 0x1001, 4096, true},   // would block, send buffer
        {10036, 0x1002, 4096, true},   // in progress, receive buffer
        {10054, 0x1001, 4096, false},  // another error: only a pause
        {10035, 0x1003, 4096, false},  // another option
        {10035, 0x1001, 40000, false}, // already above 64510 bytes
    };
    TInternalServer server;
    for (const TSocketErrorCase& c : cases) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(socket, 0);
        // 0x1002 maps to the receive buffer and every other code to the send buffer, so the 0x1003
        // case checks a send buffer that must stay as it was.
        const int option = c.Option == 0x1002 ? SO_RCVBUF : SO_SNDBUF;
        setsockopt(socket, SOL_SOCKET, option, &c.StartSize, sizeof(c.StartSize));
        int before = 0;
        socklen_t length = sizeof(before);
        // The size is read back rather than taken from StartSize, because the kernel stores a
        // different value than the one set.
        getsockopt(socket, SOL_SOCKET, option, &before, &length);
        server.OnSocketError(socket, c.Option, c.Error, 1);
        int after = 0;
        getsockopt(socket, SOL_SOCKET, option, &after, &length);
        ::close(socket);
        // Growth means strictly larger; an unchanged size counts as not grown.
        EXPECT_EQ(after > before, c.Grows) << c.Error << " " << c.Option << " " << c.StartSize;
    }
}

} // namespace
