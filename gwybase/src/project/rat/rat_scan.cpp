#include "project/rat/rat_scan.h"

#include <cstring>

#include "project/rat/rat_control.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define RAT_SCAN_X86 1
#elif defined(__SSE2__)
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

// Copies fewer than 32 bytes in at most two moves of one width that overlap, without a call.
inline void CopyShort(uint8_t* out, const uint8_t* from, size_t n)
{
    const auto pair = [&](auto word) {
        constexpr size_t width = sizeof word;
        decltype(word) tail;
        std::memcpy(&word, from, width);
        std::memcpy(&tail, from + n - width, width);
        std::memcpy(out, &word, width);
        std::memcpy(out + n - width, &tail, width);
    };
    struct TWide {
        uint64_t low, high;
    };
    if (n >= 16)
        pair(TWide{});
    else if (n >= 8)
        pair(uint64_t{});
    else if (n >= 4)
        pair(uint32_t{});
    else if (n > 0) {
        out[0] = from[0];
        out[n / 2] = from[n / 2];
        out[n - 1] = from[n - 1];
    }
}

#if defined(RAT_SCAN_X86)
// The 32 bytes at bytes as ControlMask reads them: 0xFF where a byte needs an escape.
[[gnu::target("avx2")]] inline __m256i ControlBytes32(const uint8_t* bytes)
{
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i shifted = _mm256_add_epi8(block, _mm256_set1_epi8(static_cast<char>(0x80 - SOH)));
    const __m256i control = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 - SOH + BEL + 1)), shifted);
    const __m256i dle = _mm256_cmpeq_epi8(block, _mm256_set1_epi8(static_cast<char>(DLE)));
    return _mm256_or_si256(control, dle);
}

[[gnu::target("avx2")]] inline uint64_t ControlMask64(const uint8_t* bytes)
{
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(ControlBytes32(bytes)));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(ControlBytes32(bytes + 32)));
    return low | static_cast<uint64_t>(high) << 32;
}

// FindControl for a run of at least 32 bytes: 128 bytes a step, then 32, then the block that
// ends with the run.
[[gnu::target("avx2")]] size_t FindControlAvx2(const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    for (; i + 128 <= length; i += 128) {
        const __m256i a = ControlBytes32(bytes + i);
        const __m256i b = ControlBytes32(bytes + i + 32);
        const __m256i c = ControlBytes32(bytes + i + 64);
        const __m256i d = ControlBytes32(bytes + i + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_testz_si256(any, any))
            continue;
        if (const uint64_t mask = ControlMask64(bytes + i))
            return i + static_cast<size_t>(__builtin_ctzll(mask));
        return i + 64 + static_cast<size_t>(__builtin_ctzll(ControlMask64(bytes + i + 64)));
    }
    for (; i + 32 <= length; i += 32)
        if (const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(ControlBytes32(bytes + i))))
            return i + static_cast<size_t>(__builtin_ctz(mask));
    if (i == length)
        return length;
    const size_t last = length - 32;
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(ControlBytes32(bytes + last))) >> (i - last);
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : length;
}

// CopyEscaped for at least 32 bytes: each 32-byte block is stored whole and the output moves
// on by its clean part. Returns the bytes taken (all); out moves to the copy's end.
[[gnu::target("avx2")]] size_t CopyBlocksAvx2(uint8_t*& end, const uint8_t* bytes, size_t length)
{
    // A local end: stores through out cannot change it.
    uint8_t* out = end;
    size_t i = 0;
    while (i + 32 <= length) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block);
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(ControlBytes32(bytes + i)));
        if (mask == 0) {
            out += 32;
            i += 32;
            continue;
        }
        const auto clean = static_cast<size_t>(__builtin_ctz(mask));
        out += clean;
        i += clean;
        *out++ = DLE;
        *out++ = bytes[i++];
    }
    // The last bytes: their bits in the block that ends with them.
    const size_t last = length - 32;
    while (i < length) {
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(ControlBytes32(bytes + last))) >> (i - last);
        const size_t clean = mask == 0 ? length - i : static_cast<size_t>(__builtin_ctz(mask));
        CopyShort(out, bytes + i, clean);
        out += clean;
        i += clean;
        if (i == length)
            break;
        *out++ = DLE;
        *out++ = bytes[i++];
    }
    end = out;
    return i;
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

// The part of CopyEscaped done many bytes at a time where the CPU allows; the bytes taken.
inline size_t CopyBlocks(uint8_t*& out, const uint8_t* bytes, size_t length)
{
#if defined(RAT_SCAN_X86)
    if (length >= 32 && HasAvx2())
        return CopyBlocksAvx2(out, bytes, length);
#endif
    (void)out;
    (void)bytes;
    (void)length;
    return 0;
}

// A run longer than this past the window is left to FindControl's wide steps.
constexpr size_t kLongRun = 256;

// The bits of the 64 bytes at bytes.
inline uint64_t WindowMask(const uint8_t* bytes)
{
    return static_cast<uint64_t>(ControlMask(bytes)) | static_cast<uint64_t>(ControlMask(bytes + 16)) << 16 |
           static_cast<uint64_t>(ControlMask(bytes + 32)) << 32 | static_cast<uint64_t>(ControlMask(bytes + 48)) << 48;
}

} // namespace

TControlScan::TControlScan(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length)
{
    Load(0);
}

void TControlScan::Load(size_t base)
{
    base_ = base;
    const size_t left = length_ - base;
    if (left >= kWindow) {
        mask_ = WindowMask(bytes_ + base);
    } else if (length_ >= kWindow) {
        // The window that ends with the chunk, moved to base.
        mask_ = WindowMask(bytes_ + length_ - kWindow) >> (kWindow - left);
    } else {
        mask_ = 0;
        for (size_t i = 0; i < left; ++i)
            mask_ |= static_cast<uint64_t>(NeedsEscape(bytes_[base + i])) << i;
    }
}

size_t TControlScan::NextOutside(size_t from)
{
    for (;;) {
        if (from - base_ >= kWindow) {
            if (from >= length_)
                return length_;
            Load(from);
        }
        if (const uint64_t rest = mask_ >> (from - base_))
            return from + static_cast<size_t>(__builtin_ctzll(rest));
        from = base_ + kWindow;
        if (from >= length_)
            return length_;
        if (length_ - from > kLongRun) {
            from += FindControl(bytes_ + from, length_ - from);
            if (from == length_)
                return length_;
            Load(from);
            return from;
        }
    }
}

size_t FindControl(const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    // The first block alone: in a header the next control byte is near.
    if (length >= kBlock) {
        if (const unsigned mask = ControlMask(bytes))
            return static_cast<size_t>(__builtin_ctz(mask));
        i = kBlock;
#if defined(RAT_SCAN_X86)
        if (length >= kBlock + 32 && HasAvx2())
            return kBlock + FindControlAvx2(bytes + kBlock, length - kBlock);
#endif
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
    if (length < kBlock) {
        // A key, a value or a short text: byte by byte costs less than finding the runs.
        for (size_t i = 0; i < length; ++i) {
            if (NeedsEscape(bytes[i]))
                *out++ = DLE;
            *out++ = bytes[i];
        }
        return out;
    }
    size_t i = CopyBlocks(out, bytes, length);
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
