/*
 * Checks the per-address delay TLoginThrottle gives after failed logins. The first four failures
 * cost nothing, the fifth gives 1000, and each further failure doubles the delay up to 300000. A
 * success clears the address, and the delay also runs out with time. At most MaxAddresses
 * addresses are remembered, and the oldest is dropped first.
 */
#include "project/admin/console/login_throttle.h"

#include <gtest/gtest.h>

#include "base/src/generic/thread/wait_for.h"
#include "console_test_support.h"

namespace {

TEST(LoginThrottleTest, DelayDoublesAfterFiveFailuresUpToFiveMinutes)
{
    TLoginThrottle throttle;
    // 256000 doubled would be 512000, so the cap of 300000 takes over from the fourteenth failure.
    const uint32_t expected[] = {0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (size_t failure = 0; failure < std::size(expected); ++failure)
        EXPECT_EQ(throttle.Failed("10.0.0.1"), expected[failure]) << "failure " << failure + 1;
    EXPECT_GT(throttle.Remaining("10.0.0.1"), 250000u);
    EXPECT_EQ(throttle.Remaining("10.0.0.2"), 0u) << "per address";
    throttle.Succeeded("10.0.0.1");
    EXPECT_EQ(throttle.Remaining("10.0.0.1"), 0u);
    EXPECT_EQ(throttle.Failures("10.0.0.1"), 0u);
}

TEST(LoginThrottleTest, DelayEndsAndAddressesStayBounded)
{
    TLoginThrottle throttle;
    {
        const consoletest::TScaledTime quick(0.01);
        for (int i = 0; i < 5; ++i)
            throttle.Failed("10.0.0.1");
        EXPECT_GT(throttle.Remaining("10.0.0.1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return throttle.Remaining("10.0.0.1") == 0; }));
    }
    for (size_t i = 0; i < TLoginThrottle::MaxAddresses + 10; ++i)
        throttle.Failed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    // Each remembered address here holds exactly one failure, so the sum counts addresses.
    size_t remembered = throttle.Failures("10.0.0.1") ? 1 : 0;
    for (size_t i = 0; i < TLoginThrottle::MaxAddresses + 10; ++i)
        remembered += throttle.Failures("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    EXPECT_EQ(remembered, TLoginThrottle::MaxAddresses);
    EXPECT_EQ(throttle.Failures("10.0.0.1"), 0u) << "the oldest goes first";
}

} // namespace
