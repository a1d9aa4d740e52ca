#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <thread>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/timing.h"
#include "base/src/generic/thread/wait_for.h"

using platform::TEvent;

TEST(EventTest, ManualResetStaysSetUntilReset)
{
    TEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, WaitWakesWhenAnotherThreadSets)
{
    TEvent event;
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(kTestPatienceMs));
    setter.join();
}

TEST(EventTest, WaitAnyReportsWhichEventAndTimeout)
{
    TEvent first, second;
    EXPECT_EQ(TEvent::WaitAny(first, second, 5), TEvent::WAIT_TIMEOUT);
    second.Set();
    EXPECT_EQ(TEvent::WaitAny(first, second, 0), TEvent::WAIT_OBJECT_1);
    first.Set();
    EXPECT_EQ(TEvent::WaitAny(first, second, 0), TEvent::WAIT_OBJECT_0);
    first.Reset();
    second.Reset();
    std::thread setter([&] { first.Set(); });
    EXPECT_EQ(TEvent::WaitAny(first, second, platform::INFINITE), TEvent::WAIT_OBJECT_0);
    setter.join();
}

// Six events: the lowest set index wins and the others stay set; a set from another
// thread wakes the waiter; nothing set gives the time-out.
TEST(EventTest, WaitAnyOfManyLowestIndexWins)
{
    TEvent events[6];
    TEvent* const all[] = {&events[0], &events[1], &events[2], &events[3], &events[4], &events[5]};
    EXPECT_EQ(TEvent::WaitAny(all, 5), TEvent::WAIT_TIMEOUT);
    events[5].Set();
    events[3].Set();
    EXPECT_EQ(TEvent::WaitAny(all, 0), TEvent::WAIT_OBJECT_0 + 3);
    events[3].Reset();
    EXPECT_EQ(TEvent::WaitAny(all, 0), TEvent::WAIT_OBJECT_0 + 5);
    events[5].Reset();
    std::thread setter([&] { events[4].Set(); });
    EXPECT_EQ(TEvent::WaitAny(all, platform::INFINITE), TEvent::WAIT_OBJECT_0 + 4);
    setter.join();
}

TEST(EventTest, OwnerMayDestroyTheEventOnceItSeesItSet)
{
    // A waiter that sees the event set may free it at once; Set must not touch the event after
    // that point. The event lives in storage of the test, which is filled with a pattern as soon
    // as the event is destroyed: a write of Set after that changes the pattern. A late read is
    // left to the sanitizer runs (it sees the destroyed mutex and condition variable used).
    alignas(TEvent) unsigned char storage[sizeof(TEvent)];
    constexpr unsigned char kFreed = 0xA5;
    for (int round = 0; round < 300; ++round) {
        TEvent* const event = new (storage) TEvent();
        std::thread setter([event] { event->Set(); });
        while (!event->Wait(0)) {
        }
        event->~TEvent();
        std::memset(storage, kFreed, sizeof(storage));
        setter.join();
        ASSERT_EQ(std::count(std::begin(storage), std::end(storage), kFreed), std::ssize(storage))
            << "Set wrote to the event after its owner destroyed it (round " << round << ")";
    }
}

TEST(CriticalSectionTest, ReentrantAndTryEnterFailsInOtherThread)
{
    platform::TCriticalSection section;
    section.Enter();
    EXPECT_TRUE(section.TryEnter());
    bool otherGot = true;
    std::thread other([&] { otherGot = section.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGot);
    section.Leave();
    section.Leave();
    std::thread again([&] {
        otherGot = section.TryEnter();
        if (otherGot)
            section.Leave();
    });
    again.join();
    EXPECT_TRUE(otherGot);
}

TEST(TimingTest, TickCountAdvancesOverSleep)
{
    const uint64_t start = platform::GetTickCount64();
    platform::Sleep(20);
    EXPECT_GE(platform::GetTickCount64() - start, 20u);
}
