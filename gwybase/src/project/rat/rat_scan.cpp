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
    const __m128i below = _mm_sub_epi8(block, _mm_set1_epi8(SOH)); // 1..7 -> 0..6, 0 -> 255
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(below, _mm_set1_epi8(BEL - SOH)), below);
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
    for (; i + 2 * kBlock <= length; i += 2 * kBlock) {
        const unsigned mask = ControlMask(bytes + i) | ControlMask(bytes + i + kBlock) << kBlock;
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    for (; i < length; ++i)
        if (NeedsEscape(bytes[i]))
            return i;
    return length;
}

uint8_t* CopyEscaped(uint8_t* out, const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    while (i + kBlock <= length) {
        std::memcpy(out, bytes + i, kBlock);
        const unsigned mask = ControlMask(bytes + i);
        if (mask == 0) {
            out += kBlock;
            i += kBlock;
            continue;
        }
        const size_t clean = static_cast<size_t>(__builtin_ctz(mask));
        out += clean;
        i += clean;
        *out++ = DLE;
        *out++ = bytes[i++];
    }
    for (; i < length; ++i) {
        if (NeedsEscape(bytes[i]))
            *out++ = DLE;
        *out++ = bytes[i];
    }
    return out;
}

} // namespace RAT
