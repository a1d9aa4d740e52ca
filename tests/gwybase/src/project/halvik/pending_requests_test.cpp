// The waiting automates of a client connection and the thread that serves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "generic/xml/xsoap.h"
#include "gwybase/src/project/automate/automate_fixture.h"
#include "project/halvik/pending_requests.h"

namespace {

const char kAnswer[] = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                       "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                       "<PingResult><Result>0</Result></PingResult></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Three automates waiting for answers: one held for a long back-off, one released after a
// short one, and one that takes its answer.
class PendingRequestsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(answered.Start()); }

    TRecordingAutomateHost host;
    // Not started: their wake events stay set once set.
    TTestAutomate held{host, {3}};
    TTestAutomate released{host, {3}};
    TTestAutomate answered{host, {3}};
};

TEST_F(PendingRequestsTest, BackoffOfOneConnectionDoesNotHoldBackAnotherAnswer)
{
    TPendingRequests pending([](const TPendingRequests::TEntry&) {});
    ASSERT_TRUE(pending.Register({1, 1}, &held));
    ASSERT_TRUE(pending.Register({2, 2}, &answered));
    ASSERT_TRUE(pending.Register({3, 3}, &released));
    EXPECT_FALSE(pending.Register({2, 2}, &released)) << "one waiting automate per connection";

    // A back-off that outlasts the test, and a short one.
    TPendingRequests::TEntry entry;
    ASSERT_TRUE(pending.Release({1, 1}, 3600 * 1000, entry));
    EXPECT_EQ(entry.Automate, &held);
    const uint64_t start = platform::GetTickCount64();
    ASSERT_TRUE(pending.Release({3, 3}, 1500, entry));
    EXPECT_EQ(entry.Automate, &released);
    pending.Deliver(pending.Take({2, 2}), std::make_unique<XSOAP>(kAnswer));
    ASSERT_TRUE(answered.WaitForEntry("answer", 1, kTestPatienceMs));
    EXPECT_FALSE(held.GetWakeEvent().IsSet()) << "its back-off has not passed";
    EXPECT_TRUE(WaitFor([&] { return released.GetWakeEvent().IsSet(); }));
    EXPECT_GE(platform::GetTickCount64() - start, 1500u);
    EXPECT_FALSE(held.GetWakeEvent().IsSet());
    EXPECT_EQ(pending.Count(), 1u) << "the held automate still waits";
}

TEST_F(PendingRequestsTest, RequestWithoutAutomateIsWatchedButNeverWokenOrCounted)
{
    platform::SetTimeScale(0.01);
    std::vector<int> closed;
    std::mutex mutex;
    {
        TPendingRequests pending([&](const TPendingRequests::TEntry& overdue) {
            std::lock_guard<std::mutex> lock(mutex);
            closed.push_back(overdue.Number == 0 && overdue.Generation == 77 ? overdue.Socket : -1);
        });
        ASSERT_TRUE(pending.Register({5, 77}, nullptr));
        EXPECT_EQ(pending.Count(), 0u);
        TPendingRequests::TEntry entry;
        EXPECT_FALSE(pending.Find({5, 77}, entry));
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !closed.empty();
        }));
        EXPECT_FALSE(pending.Release({5, 77}, 0, entry)) << "the connection's end forgets it";
        EXPECT_TRUE(pending.Register({5, 77}, nullptr));
    }
    platform::SetTimeScale(1);
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.front(), 5) << "closed as a request without automate, by its connection's generation";
}

// The watch thread sleeps until the earliest moment it knows of; a later entry due before that
// moment (a short back-off, an answer limit under a shorter time scale) is still served in time.
TEST_F(PendingRequestsTest, EntryDueBeforeTheWatchWakesIsServedInTime)
{
    std::vector<int> closed;
    std::mutex mutex;
    {
        TPendingRequests pending([&](const TPendingRequests::TEntry& overdue) {
            std::lock_guard<std::mutex> lock(mutex);
            closed.push_back(overdue.Socket);
        });
        TPendingRequests::TEntry entry;
        ASSERT_TRUE(pending.Register({1, 1}, &held));
        ASSERT_TRUE(pending.Release({1, 1}, 3600 * 1000, entry));
        // Once the answer is handed over the watch thread goes back to sleep for the hour.
        ASSERT_TRUE(pending.Register({4, 4}, &answered));
        pending.Deliver(pending.Take({4, 4}), std::make_unique<XSOAP>(kAnswer));
        ASSERT_TRUE(answered.WaitForEntry("answer", 1, kTestPatienceMs));

        ASSERT_TRUE(pending.Register({3, 3}, &released));
        ASSERT_TRUE(pending.Release({3, 3}, 10, entry));
        EXPECT_TRUE(WaitFor([&] { return released.GetWakeEvent().IsSet(); }));
        platform::SetTimeScale(0.001);
        ASSERT_TRUE(pending.Register({5, 5}, nullptr));
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(closed.begin(), closed.end(), 5) != closed.end();
        }));
        platform::SetTimeScale(1);
        EXPECT_FALSE(held.GetWakeEvent().IsSet()) << "its hour has not passed";
    }
}

// A failed send or the end of an earlier connection on a descriptor number never finds, hands
// out or releases the automate that waits on the later connection with that number.
TEST_F(PendingRequestsTest, AnEarlierConnectionOnTheNumberNeverReachesTheLatersAutomate)
{
    TPendingRequests pending([](const TPendingRequests::TEntry&) {});
    const TConnectionHandle earlier{7, 1};
    const TConnectionHandle later{7, 2};
    ASSERT_TRUE(pending.Register(later, &held));

    TPendingRequests::TEntry entry;
    EXPECT_FALSE(pending.Find(earlier, entry));
    EXPECT_EQ(pending.Take(earlier).Automate(), nullptr);
    EXPECT_FALSE(pending.Release(earlier, 0, entry));
    ASSERT_TRUE(pending.Find(later, entry));
    EXPECT_EQ(entry.Automate, &held);
    EXPECT_EQ(pending.Count(), 1u);
    EXPECT_FALSE(held.GetWakeEvent().IsSet());
}

} // namespace
