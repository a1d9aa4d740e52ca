/*
 * A byte buffer that grows in kGrowth steps. Its read position (consumed) is advanced by Consume,
 * and Compact shifts the unread bytes back to the front. Free drops the storage. The incoming
 * variant records each appended chunk's arrival time and size before the bytes are stored.
 */
#include "project/packets/physical_packet.h"

#include <cstring>

void TPhysicalPacket::Grow(uint32_t capacity)
{
    auto data = std::make_unique<uint8_t[]>(capacity);
    if (length_ > 0)
        std::memcpy(data.get(), data_.get(), length_);
    data_ = std::move(data);
    capacity_ = capacity;
}

void TPhysicalPacket::Append(const uint8_t* bytes, uint32_t count)
{
    if (count == 0 || !bytes)
        return;
    const uint64_t needed = uint64_t(length_) + count;
    // The sum is taken in 64 bits and rounded up to a multiple of kGrowth. For example, length 250
    // plus 10 bytes gives 260, which grows the buffer to 512.
    if (needed >= capacity_)
        Grow(static_cast<uint32_t>((needed + kGrowth - 1) / kGrowth * kGrowth));
    std::memcpy(data_.get() + length_, bytes, count);
    length_ += count;
}

void TPhysicalPacket::AppendByte(uint8_t byte)
{
    if (length_ >= capacity_)
        Grow((length_ / kGrowth + 1) * kGrowth);
    data_[length_++] = byte;
}

void TPhysicalPacket::Consume(uint32_t count)
{
    // For example, with length 10 and consumed 4, Consume(8) sees 8 >= 6 and sets consumed to 10.
    consumed_ = count >= length_ - consumed_ ? length_ : consumed_ + count;
}

void TPhysicalPacket::LimitConsumed()
{
    if (consumed_ > length_)
        consumed_ = length_;
}

void TPhysicalPacket::Compact()
{
    if (!data_ || consumed_ == 0)
        return;
    const uint32_t rest = consumed_ < length_ ? length_ - consumed_ : 0;
    if (rest > 0)
        std::memmove(data_.get(), data_.get() + consumed_, rest);
    length_ = rest;
    consumed_ = 0;
}

void TPhysicalPacket::Free()
{
    data_.reset();
    capacity_ = length_ = consumed_ = 0;
}

void TIncomingPhysicalPacket::Append(const uint8_t* bytes, uint32_t count)
{
    if (count == 0 || !bytes)
        return;
    Blocks.push_back(TBlock{xtime(xtime::Now()), count});
    TPhysicalPacket::Append(bytes, count);
}
