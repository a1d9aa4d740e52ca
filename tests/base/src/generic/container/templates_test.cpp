/*
 * Tests the allocation and cleanup helpers from templates.h: vector creation with reserved room,
 * element-by-element deletion, pointer nulling, handle and critical-section release, timed event
 * pulses and prefix number parsing. Tracked objects write their number into a shared log when
 * destroyed, so each test can check which objects a helper deleted and in what order. Both the
 * raw-pointer and the unique_ptr forms of each helper are exercised, including a second call on an
 * already-null pointer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/container/templates.h"

namespace {

// Records its number in a shared list when destroyed.
struct Tracked {
    // Keeps a reference to the log, so the log must outlive every Tracked; each test declares its
    // log before the objects that write to it.
    Tracked(int number, std::vector<int>& log) : number(number), log(log) {}
    ~Tracked() { log.push_back(number); }
    int number;
    std::vector<int>& log;
};

} // namespace

TEST(TemplatesTest, VectorLifecycle)
{
    std::vector<int> destroyed;
    std::vector<Tracked*>* list = nullptr;
    // NewVector must allocate a new empty vector with at least the requested capacity reserved.
    NewVector(list, 20);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    EXPECT_GE(list->capacity(), 20u);
    for (int i = 1; i <= 3; ++i)
        list->push_back(new Tracked(i, destroyed));

    // ClearVector deletes every element but keeps the vector itself allocated, so the same list
    // can be refilled below.
    ClearVector(list);
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1})); // from the back
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());

    list->push_back(new Tracked(4, destroyed));
    // DeleteVector deletes the remaining elements and the vector, then sets the pointer to null.
    DeleteVector(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(destroyed.back(), 4);

    DeleteVector(list); // null: nothing
    ClearVector(list);
    EXPECT_EQ(list, nullptr);
}

TEST(TemplatesTest, OwnedVectorLifecycle)
{
    std::vector<int> destroyed;
    std::unique_ptr<std::vector<std::unique_ptr<Tracked>>> list;
    // The unique_ptr overload follows the same rules; ClearVector must still destroy the owned
    // elements from the back.
    NewVector(list, 100);
    EXPECT_GE(list->capacity(), 100u);
    list->push_back(std::make_unique<Tracked>(1, destroyed));
    list->push_back(std::make_unique<Tracked>(2, destroyed));
    ClearVector(list);
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    DeleteVector(list);
    EXPECT_EQ(list, nullptr);
    DeleteVector(list);
    EXPECT_EQ(list, nullptr);
}

TEST(TemplatesTest, NewVectorTooLarge)
{
    std::vector<int*>* list = nullptr;
    try {
        // SIZE_MAX cannot be reserved; the expected text is the standard library's reserve
        // message, so the exception must reach the caller unchanged from NewVector.
        NewVector(list, SIZE_MAX);
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "vector::reserve");
    }
    // Whatever NewVector left in list after throwing, DeleteVector must leave it null.
    DeleteVector(list);
    EXPECT_EQ(list, nullptr);
}

TEST(TemplatesTest, SafeDelete)
{
    std::vector<int> destroyed;
    Tracked* object = new Tracked(1, destroyed);
    SafeDelete(object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(destroyed, (std::vector<int>{1}));
    SafeDelete(object); // null: nothing
    EXPECT_EQ(object, nullptr);

    auto owned = std::make_unique<Tracked>(2, destroyed);
    SafeDelete(owned);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(destroyed.back(), 2);
}

TEST(TemplatesTest, HandlesAndCriticalSections)
{
    auto event = std::make_unique<platform::TEvent>();
    // Each release helper resets the owning pointer to null; a second call on the null pointer
    // must do nothing.
    SafeCloseHandle(event);
    EXPECT_EQ(event, nullptr);
    SafeCloseHandle(event);
    EXPECT_EQ(event, nullptr);

    auto section = std::make_unique<platform::TCriticalSection>();
    SafeDeleteCriticalSection(section);
    EXPECT_EQ(section, nullptr);
    SafeDeleteCriticalSection(section);
    EXPECT_EQ(section, nullptr);
}

TEST(TemplatesTest, TriggerEventSleepsLow16Bits)
{
    platform::TEvent event;
    // Low 16 bits: no sleep at all; all bits would sleep 65.5 s, beyond the wait's deadline.
    std::atomic<bool> done{false};
    std::thread trigger([&] {
        // 0x10000 has its low 16 bits all zero, so TriggerEvent should return at once and set done
        // well within the wait's patience.
        TriggerEvent(event, 0x10000);
        done = true;
    });
    // Guarantees the test would fail rather than pass by chance if the whole value were used as
    // the sleep.
    static_assert(kTestPatienceMs < 0x10000);
    const bool ended = WaitFor([&] { return done.load(); });
    trigger.join();
    EXPECT_TRUE(ended);
    // TriggerEvent only pulses the event: once it returns, the event is reset again.
    EXPECT_FALSE(event.IsSet());

    std::unique_ptr<platform::TEvent> none;
    TriggerEvent(none, 0); // an empty cell: nothing
}

TEST(TemplatesTest, TriggerEventPulsesWaiters)
{
    auto event = std::make_unique<platform::TEvent>();
    // The low 16 bits here are 500, so the event stays set for 500 ms; the main thread must see it
    // inside that window.
    std::thread trigger([&] { TriggerEvent(event, 0x10000 + 500); });
    EXPECT_TRUE(event->Wait(20000)); // set for 500 ms
    trigger.join();
    EXPECT_FALSE(event->IsSet());
}

TEST(TemplatesTest, StrTo)
{
    struct Case {
        const char* text;
        long long expected;
    };
    const Case cases[] = {
        {"12abc", 12}, {"abc", 0}, {"-5", -5}, {"  +7 8", 7}, {"", 0}, {"9000000000", 9000000000LL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrTo<long long>(c.text), c.expected) << c.text;
    EXPECT_EQ(StrTo<int>("-12x"), -12);
    EXPECT_EQ(StrTo<int>("x"), 0);
    EXPECT_EQ(StrTo<long>(" 42"), 42L);
    EXPECT_EQ(StrTo<unsigned long>("17"), 17UL);
    EXPECT_EQ(StrTo<unsigned long>("abc"), 0UL);
}
