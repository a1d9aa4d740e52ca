#pragma once
// Makes one chosen allocation throw std::bad_alloc or wait, to test what a throw between
// taking and giving back a resource leaves behind, or what others can do while a thread is
// held inside a section. Replaces the global operator new of the test executable; every
// other allocation goes to malloc as before.
#include <cstddef>

// The next allocation of exactly size bytes made by a thread other than the caller's throws.
void FailNextAllocationElsewhere(size_t size);
// Whether the armed allocation has thrown.
bool AllocationFailed();

// The next allocation of exactly size bytes made by a thread other than the caller's waits
// until ReleaseHeldAllocation.
void HoldNextAllocationElsewhere(size_t size);
// Whether a thread waits in the held allocation.
bool AllocationHeld();
void ReleaseHeldAllocation();
