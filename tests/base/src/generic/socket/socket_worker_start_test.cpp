// A socket server whose worker thread starts late (a loaded machine) still serves.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/src/generic/thread/wait_for.h"
#include "generic/thread/thread.h"
#include "platform/event.h"
#include "platform/timing.h"
#include "socket_test_support.h"

namespace {

using sockettest::TPeer;
using sockettest::TTestServer;

// Holds the thread registry while its fatal report runs, so that no new thread can confirm
// its start until the test lets it go.
class TRegistryHolder : public XThread {
public:
    TRegistryHolder() { SetName("TRegistryHolder"); }
    ~TRegistryHolder() override { StopThread(); }

    platform::TEvent Holding{false};
    platform::TEvent Release{false};

protected:
    void Execute() override { throw std::runtime_error("hold the registry"); }
    void OnFatalError(int signal, const std::string& text) override
    {
        Holding.Set();
        Release.Wait(platform::INFINITE);
        XThread::OnFatalError(signal, text);
    }
};

TEST(SocketWorkerStartTest, ServerWhoseWorkerStartsLateStillAcceptsItsClients)
{
    testing::internal::CaptureStderr(); // the holder's fatal report
    TRegistryHolder holder;
    ASSERT_TRUE(holder.Create(0x10000));
    ASSERT_TRUE(holder.Holding.Wait(kTestPatienceMs));

    // The registry comes free only after the worker's first start was given up (its wait
    // for the start is 500 ms).
    const uint64_t releaseAt = platform::GetTickCount64() + 1500;
    std::thread releaser([&] {
        WaitFor([&] { return platform::GetTickCount64() >= releaseAt; });
        holder.Release.Set();
    });
    TTestServer server;
    const int listener = server.Listen(0);
    releaser.join();
    ASSERT_GE(listener, 0);
    EXPECT_GE(platform::GetTickCount64(), releaseAt) << "the worker started while the registry was held";
    TPeer client = TPeer::ConnectTo(server.GetListenPort());
    ASSERT_TRUE(client.Valid());
    EXPECT_TRUE(server.Events.WaitFor([&] { return server.GetConnectionCount() == 1; }))
        << "the connection was never accepted";
    ASSERT_TRUE(holder.GetThreadHandle()->Wait(kTestPatienceMs));
    testing::internal::GetCapturedStderr();
}

} // namespace
