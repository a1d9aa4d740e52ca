// A socket server whose worker thread starts late (a loaded machine) still serves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/src/generic/thread/registry_holder.h"
#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"
#include "socket_test_support.h"

namespace {

using sockettest::TPeer;
using sockettest::TTestServer;

TEST(SocketWorkerStartTest, ServerWhoseWorkerStartsLateStillAcceptsItsClients)
{
    testing::internal::CaptureStderr(); // the holder's fatal report
    TRegistryHolder holder;
    ASSERT_TRUE(holder.Create(0x10000));
    ASSERT_TRUE(holder.Reporting.Wait(kTestPatienceMs));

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
