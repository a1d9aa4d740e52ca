#include "generic/http/httpassembly.h"

#include <algorithm>

#include "generic/http/bytebuffer.h"
#include "generic/http/httpincoming.h"

namespace {

// Bytes that may hold no more than the beginning of a start line.
constexpr uint32_t kStartBytes = 16;

} // namespace

THttpAssembly::THttpAssembly(uint64_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

THttpAssembly::TResult THttpAssembly::Add(const char* data, uint32_t length)
{
    if (refused_ || uint64_t(length_) + length > maxBodyBytes_ + kHeadAllowance)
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
    if (scan_.Refusal != 0)
        return BAD_FRAMING;
    if (scan_.HeadEnd >= 0 && !lengthChecked_) {
        lengthChecked_ = true;
        refused_ = !LengthReadable();
    }
    // The message is its head and body alone: what came behind it is no part of it.
    if (state == THttpIncoming::DECODE_COMPLETE)
        length_ = uint32_t(std::min<int64_t>(length_, scan_.MessageEnd));
    if (refused_ || BodyOverBound())
        return TOO_LARGE;
    if (state == THttpIncoming::DECODE_COMPLETE)
        return COMPLETE;
    // A start line may come in pieces shorter than its first word.
    if (state == THttpIncoming::DECODE_NO_START && length_ < kStartBytes)
        return WAITING;
    if (state != THttpIncoming::DECODE_STARTED)
        return PASS_ON;
    if (scan_.HeadEnd < 0)
        return length_ > kHeadAllowance ? TOO_LARGE : WAITING;
    return WAITING;
}

bool THttpAssembly::BodyOverBound() const
{
    // Checked before completeness too: a body that came whole in one piece passes no less.
    if (scan_.HeadEnd < 0)
        return false;
    const uint64_t body = length_ - uint64_t(scan_.HeadEnd) - 4;
    return std::max(body, THttpIncoming::AnnouncedBodyBytes(data_.get(), length_, scan_)) > maxBodyBytes_;
}

bool THttpAssembly::LengthReadable() const
{
    // At most 19 digits: below 2^63, so the value cannot overflow.
    constexpr size_t kMostDigits = 19;
    THttpIncoming head(data_.get(), uint32_t(scan_.HeadEnd) + 4);
    head.Decode(false, false);
    xstring text = head.GetHeader("Content-length:");
    text.Trim(' ');
    text.Trim('\t');
    if (text.empty())
        return true;
    if (text.size() > kMostDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoull(text) <= maxBodyBytes_;
}

void THttpAssembly::Clear()
{
    data_.reset();
    length_ = 0;
    capacity_ = 0;
    scan_ = THttpScan();
    lengthChecked_ = false;
    refused_ = false;
}
