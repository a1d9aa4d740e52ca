/*
 * Tests that platform::TCriticalSection works with the standard lock guards and with scope_lock,
 * by trying the section from a separate thread. A held section must look taken to other threads,
 * the holding thread may lock it again, and every guard must release it when its scope ends,
 * including by exception.
 */
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "generic/exception/shared_lock.h"

namespace {

// Whether another thread finds the section free.
bool FreeForOtherThread(platform::TCriticalSection& section)
{
    bool taken = false;
    std::thread other([&] {
        // try_to_lock never blocks, so a held section gives false instead of a deadlock; the join
        // makes the write to taken visible before it is returned.
        std::unique_lock<platform::TCriticalSection> lock(section, std::try_to_lock);
        taken = lock.owns_lock();
    });
    other.join();
    return taken;
}

} // namespace

TEST(CriticalSectionGuardTest, StandardGuardsHoldItForTheirScope)
{
    platform::TCriticalSection first;
    platform::TCriticalSection second;
    {
        std::scoped_lock both(first, second);
        EXPECT_FALSE(FreeForOtherThread(first));
        EXPECT_FALSE(FreeForOtherThread(second));
        // Re-entrant: the holder takes it again.
        std::unique_lock<platform::TCriticalSection> again(first);
        EXPECT_TRUE(again.owns_lock());
    }
    // Both sections are free once the scope ends, because the nested lock and scoped_lock are both
    // released there.
    EXPECT_TRUE(FreeForOtherThread(first));
    EXPECT_TRUE(FreeForOtherThread(second));
}

TEST(CriticalSectionGuardTest, ScopeLockReleasesWhenTheScopeThrows)
{
    platform::TCriticalSection section;
    try {
        scope_lock lock(section);
        EXPECT_FALSE(FreeForOtherThread(section));
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    // Only the scope_lock destructor, run during unwinding, can have released the section here.
    EXPECT_TRUE(FreeForOtherThread(section));
}
