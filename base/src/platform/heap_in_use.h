#pragma once
// Bytes of the process heap in use (allocated and not yet freed), as the allocator counts
// them; 0 where the allocator does not tell (an address-checking build has its own).
#include <cstdint>

namespace platform {

uint64_t HeapBytesInUse();

} // namespace platform
