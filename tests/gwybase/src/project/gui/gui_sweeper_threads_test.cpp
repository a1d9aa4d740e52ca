// The GUI's sweeper, started by the web server's restart task while the instance shuts the
// GUI down on its own thread (a data race before they shared one lock: run in the tsan preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

// Sweeper threads made and not yet ended.
size_t SweeperThreads()
{
    std::vector<TThreadInfo> threads;
    XThread::GetThreadInfos(threads, false);
    return size_t(std::count_if(threads.begin(), threads.end(),
                                [](const TThreadInfo& info) { return info.Name == "TSweepTimer"; }));
}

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
    // However the race ended, starts on a running GUI make no second sweeper.
    for (int round = 0; round < 3; ++round) {
        fixture.Gui->StartWebServer();
        EXPECT_EQ(SweeperThreads(), 1u) << round;
    }
    // The shutdown leaves none running.
    fixture.Gui->Shutdown();
    EXPECT_EQ(SweeperThreads(), 0u);
}

} // namespace
