// Restarts of the link while automates send: no client is freed under a sender, and every
// request that went out ends in its answer or in a wake-up of its automate.
#include "halvik_fixture.h"

namespace {

using HalvikStressTest = THalvikTest;

TEST_F(HalvikStressTest, HundredRestartsWhileAutomatesSendLoseNoAnswer)
{
    constexpr int kSenders = 4;
    constexpr int kRestarts = 100;
    StartLoggedIn();
    peer->SetMode("Slow", "delay:5");
    for (int32_t lane = 1; lane <= kSenders; ++lane)
        Hand(MakeSender(lane % 2 ? "Ping" : "Slow", true), lane);
    const auto total = [this](std::atomic<int> TSendingAutomate::*counter) {
        int sum = 0;
        for (const auto& automate : automates)
            sum += (*automate).*counter;
        return sum;
    };
    for (int restart = 0; restart < kRestarts; ++restart) {
        const int answered = total(&TSendingAutomate::Answered);
        ASSERT_TRUE(link->Start()) << "restart " << restart;
        link->Login();
        // Some traffic on every generation of clients.
        ASSERT_TRUE(WaitFor([&] { return total(&TSendingAutomate::Answered) > answered; }))
            << "restart " << restart << "\n"
            << halvikHost.AllLines();
    }
    quiet = true;
    EXPECT_TRUE(WaitFor(
        [&] {
            return total(&TSendingAutomate::Sent) ==
                   total(&TSendingAutomate::Answered) + total(&TSendingAutomate::Woken);
        },
        20000))
        << "sent " << total(&TSendingAutomate::Sent) << " answered " << total(&TSendingAutomate::Answered)
        << " woken " << total(&TSendingAutomate::Woken);
    EXPECT_GE(total(&TSendingAutomate::Answered), kRestarts);
    EXPECT_TRUE(halvikHost.Emergencies().empty());
    // At most one per stop; at this time scale a stop may end before its log-out went out.
    EXPECT_LE(peer->Count("GWYLogout"), kRestarts);
}

} // namespace
