#include "generic/http/httpassembly.h"

#include "generic/http/bytebuffer.h"
#include "generic/http/httpincoming.h"

namespace {

// Bytes that may hold no more than the beginning of a start line.
constexpr uint32_t kStartBytes = 16;

} // namespace

THttpAssembly::THttpAssembly(uint64_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

THttpAssembly::TResult THttpAssembly::Add(const char* data, uint32_t length)
{
    if (uint64_t(length_) + length > maxBodyBytes_ + kHeadAllowance)
        return TOO_LARGE;
    const uint32_t before = capacity_;
    moved_ += length;
    AppendToBuffer(data_, length_, capacity_, data, length);
    if (capacity_ != before)
        moved_ += length_ - length; // the bytes held before were copied into the grown buffer
    return Examine();
}

THttpAssembly::TResult THttpAssembly::Examine()
{
    const int32_t state = THttpIncoming::Probe(data_.get(), length_, scan_);
    if (state == THttpIncoming::DECODE_COMPLETE)
        return COMPLETE;
    // A start line may come in pieces shorter than its first word.
    if (state == THttpIncoming::DECODE_NO_START && length_ < kStartBytes)
        return WAITING;
    if (state != THttpIncoming::DECODE_STARTED)
        return PASS_ON;
    if (scan_.HeadEnd < 0)
        return length_ > kHeadAllowance ? TOO_LARGE : WAITING;
    const uint64_t body = length_ - uint64_t(scan_.HeadEnd) - 4;
    if ((scan_.LengthGiven && uint64_t(scan_.LengthValue) > maxBodyBytes_) || body > maxBodyBytes_)
        return TOO_LARGE;
    return WAITING;
}

void THttpAssembly::Clear()
{
    data_.reset();
    length_ = 0;
    capacity_ = 0;
    scan_ = THttpScan();
}
