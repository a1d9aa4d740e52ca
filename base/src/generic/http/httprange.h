#pragma once
// The byte range a "Range" header value asks of a representation of a given size (RFC 9110
// section 14): one range of the unit "bytes", its last position inclusive, a suffix range
// being the representation's last bytes. A value that is not one such range (another unit,
// several ranges, no digits) is ignored: the whole representation is sent.
#include <cstdint>
#include <string>

namespace http_range {

enum class TRangeKind : uint8_t {
    // No range to honour: the whole representation (200).
    Whole,
    // Bytes First to Last, both included (206).
    Partial,
    // The range selects no byte of the representation (416).
    Unsatisfiable,
};

struct TByteRange {
    TRangeKind Kind = TRangeKind::Whole;
    uint64_t First = 0;
    uint64_t Last = 0;

    uint64_t Length() const { return Last - First + 1; }
};

// The range the header value asks of size bytes; a last position past the end is cut to it.
TByteRange Resolve(const std::string& value, uint64_t size);

} // namespace http_range
