#pragma once
// Makes one chosen allocation throw std::bad_alloc, to test what a throw between taking
// and giving back a resource leaves behind. Replaces the global operator new of the
// test executable; every other allocation goes to malloc as before.
#include <cstddef>

// The next allocation of exactly size bytes made by a thread other than the caller's throws.
void FailNextAllocationElsewhere(size_t size);
// Whether the armed allocation has thrown.
bool AllocationFailed();
