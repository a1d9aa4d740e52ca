#pragma once
// Growable bytes. They grow to the next power of two they need: a limit of the caller that
// is one ends the growth at the limit. New room is left untouched and the old storage goes
// at once, so the bytes cost what they stored, twice their last half only while that is
// copied.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>

class TGrowableBytes {
public:
    void Push(uint8_t byte) { Append(&byte, 1); }

    void Append(const uint8_t* bytes, size_t length)
    {
        if (length == 0)
            return;
        const size_t needed = count_ + length;
        if (needed > capacity_)
            Grow(needed);
        std::copy_n(bytes, length, data_.get() + count_);
        count_ = needed;
    }

    // Keeps the storage for the next use.
    void Clear() { count_ = 0; }
    // Gives the storage back.
    void Release()
    {
        data_.reset();
        capacity_ = 0;
        count_ = 0;
    }

    const uint8_t* Data() const { return data_.get(); }
    int32_t Count() const { return static_cast<int32_t>(count_); }
    size_t Capacity() const { return capacity_; }

private:
    static constexpr size_t kFirstCapacity = 1024;
    static constexpr size_t kMaxCapacity = size_t{1} << 30;

    void Grow(size_t needed)
    {
        if (needed > kMaxCapacity)
            throw std::length_error("growable bytes");
        const size_t capacity = std::bit_ceil(std::max(needed, kFirstCapacity));
        std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::copy_n(data_.get(), count_, grown.get());
        data_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
    size_t count_ = 0;
};
