// The GUI's sweeper, started by the web server's restart task while the instance shuts the
// GUI down on its own thread (a data race before they shared one lock: run in the tsan preset).
#include <gtest/gtest.h>

#include <thread>

#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

TEST(TGUISweeperThreadsTest, RestartsAndShutdownsOnTwoThreadsShareOneSweeper)
{
    constexpr int Rounds = 20;
    TGUIFixture fixture;
    std::thread restarts([&] {
        for (int round = 0; round < Rounds; ++round)
            fixture.Gui->StartWebServer();
    });
    for (int round = 0; round < Rounds; ++round)
        fixture.Gui->Shutdown();
    restarts.join();
    // One sweeper at most was made at a time: the last shutdown leaves none running.
    fixture.Gui->Shutdown();
    EXPECT_FALSE(sockettest::HasThreadNamed("TSweepTimer"));
}

} // namespace
