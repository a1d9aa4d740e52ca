// The end of the dispatcher's shutdown: a bounded wait for the connector's remote devices,
// then the connector link is ended whether or not they went inactive.
#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"

namespace {

constexpr const char* kConnectorWaitLine = "shutdown rathandler ... wait for pending operations ...";

TEST_F(TDispatcherTest, ShutdownWaitsBoundedForTheConnectorsDevicesThenStopsIt)
{
    struct TCase {
        int32_t InactiveAfter; // tests that still find a device active; -1: always
        int32_t Tests;
        bool Logged;
    };
    const TCase cases[] = {{0, 1, false}, {3, 4, true}, {-1, TDispatcher::kConnectorWaitTries, true}};
    for (const TCase& c : cases) {
        const size_t logged = instance.Matching(kConnectorWaitLine).size();
        instance.ConnectorPresent = true;
        instance.InactiveAfter = c.InactiveAfter;
        instance.ConnectorTests = 0;
        instance.ConnectorStops = 0;
        ASSERT_TRUE(Dispatcher().Init());
        dispatcher->Shutdown();
        EXPECT_EQ(instance.ConnectorStops, 1) << c.InactiveAfter;
        EXPECT_EQ(instance.ConnectorStopTests, c.Tests) << c.InactiveAfter;
        EXPECT_EQ(instance.Matching(kConnectorWaitLine).size() - logged, c.Logged ? 1u : 0u) << c.InactiveAfter;
        if (c.Logged) {
            EXPECT_EQ(instance.LevelOf(kConnectorWaitLine), 7);
        }
    }
}

TEST_F(TDispatcherTest, ShutdownWithoutConnectorObjectStopsNone)
{
    ASSERT_TRUE(Dispatcher().Init());
    dispatcher->Shutdown();
    EXPECT_EQ(instance.ConnectorTests, 0);
    EXPECT_EQ(instance.ConnectorStops, 0);
    // Not initialised: nothing to stop.
    instance.ConnectorPresent = true;
    dispatcher->Shutdown();
    EXPECT_EQ(instance.ConnectorStops, 0);
}

} // namespace
