#pragma once
// Finding the bytes of a frame that need an escape, many bytes at a time.
#include <cstddef>
#include <cstdint>

namespace RAT {

// Index of the first byte that is a control byte or DLE; length when there is none.
size_t FindControl(const uint8_t* bytes, size_t length);

// Copies bytes to out with DLE before each byte that needs it; returns the end of the copy.
// out must have room for 2 * length bytes (the copy writes blocks ahead of its end).
uint8_t* CopyEscaped(uint8_t* out, const uint8_t* bytes, size_t length);

} // namespace RAT
