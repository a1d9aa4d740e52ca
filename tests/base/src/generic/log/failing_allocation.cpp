/*
 * Replaces the global operator new so that a test can arm one size to fail or to hold. Allocate
 * checks the hold first, parking the thread on holdEnded until ReleaseHeldAllocation sets
 * released, and then the failure, which returns null so that operator new throws bad_alloc. An
 * armed size matches only on a thread other than the arming one, and once, since compare_exchange
 * sets it back to 0. Other allocations go to malloc and every delete to free.
 */
#include "failing_allocation.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::atomic<size_t> failSize{0};
std::atomic<bool> failed{false};
// Written before failSize or holdSize is armed and read only after it matched.
std::thread::id armingThread;

std::atomic<size_t> holdSize{0};
std::atomic<bool> held{false};
std::mutex holdMutex;
std::condition_variable holdEnded;
bool released = false; // under holdMutex

// Whether this allocation is the armed one of its kind; disarms it then.
bool Armed(std::atomic<size_t>& armedSize, size_t size)
{
    size_t armed = armedSize.load();
    // If several threads allocate the armed size at once, only one wins the exchange; the others
    // go on to malloc.
    return armed != 0 && size == armed && std::this_thread::get_id() != armingThread &&
           armedSize.compare_exchange_strong(armed, 0);
}

void* Allocate(size_t size)
{
    if (Armed(holdSize, size)) {
        std::unique_lock<std::mutex> lock(holdMutex);
        held = true;
        holdEnded.wait(lock, [] { return released; });
    }
    if (Armed(failSize, size)) {
        failed = true;
        return nullptr;
    }
    // A zero-byte request asks malloc for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void FailNextAllocationElsewhere(size_t size)
{
    failed = false;
    armingThread = std::this_thread::get_id();
    // failSize is stored last, after failed and armingThread, so a match reads the cleared flag
    // and the id already written.
    failSize = size;
}

bool AllocationFailed() { return failed; }

void HoldNextAllocationElsewhere(size_t size)
{
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        released = false;
        held = false;
    }
    armingThread = std::this_thread::get_id();
    holdSize = size;
}

bool AllocationHeld() { return held; }

void ReleaseHeldAllocation()
{
    // holdSize is cleared before the release, so that no later allocation of that size waits.
    holdSize = 0;
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        released = true;
    }
    holdEnded.notify_all();
}

void* operator new(size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, size_t) noexcept { std::free(memory); }

void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
