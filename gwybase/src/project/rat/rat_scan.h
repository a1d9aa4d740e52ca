#pragma once
// Finding the bytes of a frame that need an escape, many bytes at a time.
#include <cstddef>
#include <cstdint>

namespace RAT {

// Index of the first byte that is a control byte or DLE; length when there is none.
size_t FindControl(const uint8_t* bytes, size_t length);

// Walks the bytes of a received chunk from control byte (or DLE) to control byte. A mask of 64
// bytes at a time serves the many short runs of a frame's head and pairs; a long run of data
// is scanned as by FindControl.
class TControlScan {
public:
    TControlScan(const uint8_t* bytes, size_t length);
    // Index of the first control byte or DLE at or after from (from never goes back); length
    // when there is none.
    size_t Next(size_t from)
    {
        // Mostly the next one is in the window at hand.
        if (from - base_ < kWindow)
            if (const uint64_t rest = mask_ >> (from - base_))
                return from + static_cast<size_t>(__builtin_ctzll(rest));
        return NextOutside(from);
    }

private:
    static constexpr size_t kWindow = 64;

    size_t NextOutside(size_t from);
    void Load(size_t base);

    const uint8_t* bytes_;
    size_t length_;
    // The bits of the 64 bytes from base_; none past the end.
    size_t base_ = 0;
    uint64_t mask_ = 0;
};

// Copies bytes to out with DLE before each byte that needs it; returns the end of the copy.
// out must have room for 2 * length bytes (the copy writes blocks ahead of its end).
uint8_t* CopyEscaped(uint8_t* out, const uint8_t* bytes, size_t length);

} // namespace RAT
