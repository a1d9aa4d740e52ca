#include "project/rat/rat_scan.h"

#include <cstring>

#include "project/rat/rat_control.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace RAT {

namespace {

constexpr size_t kBlock = 16;

#if defined(__SSE2__)
// One bit per byte of the 16 at bytes that needs an escape: 1..7 or DLE.
inline unsigned ControlMask(const uint8_t* bytes)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // SOH..BEL move to the lowest signed bytes, -128..-122; every other byte lies above.
    const __m128i shifted = _mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(0x80 - SOH)));
    const __m128i control = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 - SOH + BEL + 1)));
    const __m128i dle = _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(DLE)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, dle)));
}
#else
inline unsigned ControlMask(const uint8_t* bytes)
{
    unsigned mask = 0;
    for (size_t i = 0; i < kBlock; ++i)
        mask |= static_cast<unsigned>(NeedsEscape(bytes[i])) << i;
    return mask;
}
#endif

} // namespace

size_t FindControl(const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    // The first block alone: in a header the next control byte is near.
    if (length >= kBlock) {
        if (const unsigned mask = ControlMask(bytes))
            return static_cast<size_t>(__builtin_ctz(mask));
        i = kBlock;
    }
    for (; i + 2 * kBlock <= length; i += 2 * kBlock) {
        const unsigned mask = ControlMask(bytes + i) | ControlMask(bytes + i + kBlock) << kBlock;
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i + kBlock <= length) {
        if (const unsigned mask = ControlMask(bytes + i))
            return i + static_cast<size_t>(__builtin_ctz(mask));
        i += kBlock;
    }
    // The last bytes as one block that ends at the end of the run.
    if (length >= kBlock && i < length) {
        const size_t last = length - kBlock;
        const unsigned mask = ControlMask(bytes + last) >> (i - last);
        return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : length;
    }
    for (; i < length; ++i)
        if (NeedsEscape(bytes[i]))
            return i;
    return length;
}

uint8_t* CopyEscaped(uint8_t* out, const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    while (i + 2 * kBlock <= length) {
        std::memcpy(out, bytes + i, 2 * kBlock);
        const unsigned mask = ControlMask(bytes + i) | ControlMask(bytes + i + kBlock) << kBlock;
        if (mask == 0) {
            out += 2 * kBlock;
            i += 2 * kBlock;
            continue;
        }
        const size_t clean = static_cast<size_t>(__builtin_ctz(mask));
        out += clean;
        i += clean;
        *out++ = DLE;
        *out++ = bytes[i++];
    }
    while (i < length) {
        // The rest up to its next byte to escape, found as in a run, copied whole.
        const size_t clean = FindControl(bytes + i, length - i);
        std::memcpy(out, bytes + i, clean);
        out += clean;
        i += clean;
        if (i == length)
            break;
        *out++ = DLE;
        *out++ = bytes[i++];
    }
    return out;
}

} // namespace RAT
