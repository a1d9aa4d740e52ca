/*
 * Reads uordblks from glibc's mallinfo2: bytes in chunks currently allocated.
 */
#include "platform/heap_in_use.h"

#include <malloc.h>

namespace platform {

uint64_t HeapBytesInUse() { return uint64_t(mallinfo2().uordblks); }

} // namespace platform
