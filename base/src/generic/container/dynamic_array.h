/*
 * Growable array of T whose count and capacity are 32-bit and whose errors are thrown through
 * XTHROW with a message chosen by code. A new buffer is value-initialised, so fresh slots start as
 * T(). The displaced buffer waits in kept_, and the growing operation frees it. Moves hand over
 * both buffers and leave the source empty and without storage, and copying is disabled.
 */
#pragma once
// Growable array (bytes for the remote-device frames). Growth keeps the old buffer until the
// growing operation has stored its value.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "generic/exception/myexception.h"

template <typename T>
class DynamicArray {
public:
    DynamicArray() = default;
    DynamicArray(const DynamicArray&) = delete;
    DynamicArray& operator=(const DynamicArray&) = delete;
    DynamicArray(DynamicArray&& other) noexcept { *this = std::move(other); }
    DynamicArray& operator=(DynamicArray&& other) noexcept
    {
        if (this != &other) {
            data_ = std::move(other.data_);
            kept_ = std::move(other.kept_);
            capacity_ = std::exchange(other.capacity_, 0);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    void Push(const T& value)
    {
        if (count_ >= capacity_) {
            // The new capacity is twice the old plus 1024: 0 becomes 1024, then 3072, then 7168.
            // Past INT32_MAX the push fails with code 3.
            const int64_t grown = 2 * static_cast<int64_t>(capacity_) + 1024;
            if (grown > INT32_MAX)
                Error(3);
            Grow(static_cast<int32_t>(grown));
        }
        data_[count_] = value; // value may lie in the kept buffer
        // The old buffer may go only now; freeing it before the store would leave value pointing
        // at freed memory.
        kept_.reset();
        ++count_;
    }

    // Appends n values in one copy, without growing: the capacity must hold them.
    void AppendWithin(const T* values, int32_t n)
    {
        // Comparing against the free room avoids the overflow that count_ + n could cause. No
        // growth happens here, so the caller must call SetCapacity first.
        if (n < 0 || n > capacity_ - count_)
            Error(1);
        std::copy_n(values, n, data_.get() + count_); // values may lie in the kept buffer
        kept_.reset();
        count_ += n;
    }

    T Pop()
    {
        if (count_ < 1)
            Error(2);
        --count_;
        return data_[count_];
    }

    void SetCapacity(int32_t n)
    {
        if (n < 0)
            Error(1);
        // A non-zero size at or below the capacity changes nothing; only 0 frees the storage and
        // empties the array.
        if (n > capacity_) {
            Grow(n);
            kept_.reset();
        } else if (n == 0) {
            data_.reset();
            kept_.reset();
            capacity_ = 0;
            count_ = 0;
        }
    }

    void SetSize(int32_t n)
    {
        if (n < 0)
            Error(1);
        if (n > capacity_)
            SetCapacity(n);
        // Slots past count_ may still hold popped values, so the newly counted ones are reset to
        // T().
        if (n > count_)
            std::fill(data_.get() + count_, data_.get() + n, T());
        count_ = n;
    }

    T* At(int32_t index)
    {
        // The unsigned comparison also catches negative indexes: -1 becomes 4294967295, which is
        // never below count_.
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(count_))
            Error(1);
        return data_.get() + index;
    }

    const T* At(int32_t index) const { return const_cast<DynamicArray*>(this)->At(index); }

    T* Data() { return data_.get(); }
    const T* Data() const { return data_.get(); }
    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }

private:
    [[noreturn]] static void Error(int code)
    {
        static const char* const texts[] = {"unknown error", "index out of range", "array is empty",
                                            "memory allocation failed"};
        const char* text = code >= 0 && code <= 3 ? texts[code] : texts[0];
        XTHROW(std::string("DynamicArray: ") + text);
    }

    void Grow(int32_t n)
    {
        // Dropping kept_ first means at most two buffers are alive while the copy runs.
        kept_.reset();
        // With nothrow new, a failed allocation becomes error code 3 instead of std::bad_alloc.
        std::unique_ptr<T[]> grown(new (std::nothrow) T[static_cast<size_t>(n)]());
        if (!grown)
            Error(3);
        if (data_)
            std::copy_n(data_.get(), std::min(capacity_, n), grown.get());
        kept_ = std::move(data_);
        data_ = std::move(grown);
        capacity_ = n;
    }

    std::unique_ptr<T[]> data_;
    std::unique_ptr<T[]> kept_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
};
