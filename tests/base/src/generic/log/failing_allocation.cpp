#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<size_t> failSize{0};
std::atomic<bool> failed{false};
// Written before failSize is armed and read only after it matched.
std::thread::id armingThread;

void* Allocate(size_t size)
{
    size_t armed = failSize.load();
    if (armed != 0 && size == armed && std::this_thread::get_id() != armingThread &&
        failSize.compare_exchange_strong(armed, 0)) {
        failed = true;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void FailNextAllocationElsewhere(size_t size)
{
    failed = false;
    armingThread = std::this_thread::get_id();
    failSize = size;
}

bool AllocationFailed() { return failed; }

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
