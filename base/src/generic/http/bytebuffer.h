#pragma once
// Appending to an owned byte buffer that keeps one zero byte after its content.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "generic/exception/myexception.h"

// Grows by at least half and in multiples of 8 bytes, so that appending many pieces stays linear.
inline void AppendToBuffer(std::unique_ptr<char[]>& data, uint32_t& length, uint32_t& capacity,
                           const char* bytes, uint32_t count)
{
    if (!count)
        return;
    XCHECK(bytes);
    XCHECK(count < std::numeric_limits<uint32_t>::max() - length);
    const size_t needed = size_t(length) + count + 1;
    if (needed > capacity) {
        const size_t grown = (std::max(needed, size_t(capacity) + capacity / 2) + 7) & ~size_t(7);
        // Left unset: only the content and the zero byte after it are read.
        auto buffer = std::make_unique_for_overwrite<char[]>(grown);
        if (length)
            std::memcpy(buffer.get(), data.get(), length);
        data = std::move(buffer);
        capacity = uint32_t(std::min<size_t>(grown, std::numeric_limits<uint32_t>::max()));
    }
    std::memcpy(data.get() + length, bytes, count);
    length += count;
    data[length] = 0;
}
