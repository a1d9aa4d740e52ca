/*
 * Writes RAT frames into one buffer kept between frames: AppendHeader discards the previous frame
 * and writes the header, and AddKey, AddData and AddBody append to it. After each of these the
 * frame ends in EOT, so it can be sent at any point; the next addition backs up over that EOT.
 * Keys, values, data and header numbers are escaped with DLE, and the buffer grows as needed.
 */
#include "project/rat/rat_encode.h"

#include <algorithm>
#include <cstring>

#include "generic/exception/myexception.h"
#include "project/rat/rat_control.h"
#include "project/rat/rat_scan.h"

namespace RAT {

namespace {

// Length 0 means a zero-ended text: ("abc", 0) gives 3, so an empty buffer cannot be passed with
// length 0.
uint32_t TextLength(const void* data, uint32_t length)
{
    return length != 0 ? length : static_cast<uint32_t>(std::strlen(static_cast<const char*>(data)));
}

// Makes room for more bytes behind length bytes; the buffer grows by at least half.
[[gnu::noinline]] void Grow(std::unique_ptr<uint8_t[]>& frame, size_t length, size_t& capacity, size_t more)
{
    // Example: capacity 256, length 250, more 20 give max(270, 384, 256) = 384; the first growth
    // is at least 256.
    const size_t grownCapacity = std::max({length + more, capacity + capacity / 2, size_t(256)});
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(grownCapacity);
    if (length > 0)
        std::memcpy(grown.get(), frame.get(), length);
    frame = std::move(grown);
    capacity = grownCapacity;
}

[[noreturn, gnu::noinline]] void ThrowNotOpen(const char* function)
{
    throw TMyException("0", __FILE__, __LINE__, function);
}

} // namespace

TRATEncode::TRATEncode(uint32_t gid) : gid_(gid)
{
    // The group number is escaped once here and copied into every header.
    gidLength_ = static_cast<size_t>(PutNumber(gidBytes_, gid) - gidBytes_);
}

void TRATEncode::Reserve(size_t more)
{
    if (capacity_ - length_ < more) [[unlikely]]
        Grow(frame_, length_, capacity_, more);
}

void TRATEncode::CheckOpen(const char* function) const
{
    // Before any header length_ is 0, so this catches additions without AppendHeader.
    if (length_ < 3 || frame_[0] != SOH) [[unlikely]]
        ThrowNotOpen(function);
}

void TRATEncode::AppendHeader(uint32_t type, uint32_t sid)
{
    const uint32_t gid = gid_;
    XCHECK(gid!=0);
    length_ = 0;
    // Reserving kMaxHeader up front lets the header bytes be written without further checks.
    Reserve(kMaxHeader);
    uint8_t* out = frame_.get();
    *out++ = SOH;
    out = PutNumber(out, type);
    *out++ = BEL;
    // The whole room of a number is within the header's.
    std::memcpy(out, gidBytes_, kMaxNumber);
    out += gidLength_;
    if (sid != 0) {
        *out++ = BEL;
        out = PutNumber(out, sid);
    }
    *out++ = STX;
    length_ = static_cast<size_t>(out - frame_.get());
}

void TRATEncode::AppendHeader(uint32_t type, uint32_t sid, const void* data, uint32_t length)
{
    AppendHeader(type, sid);
    // A frame with raw data only: STX, ETX, escaped data, EOT.
    Push(ETX);
    if (data)
        PushEscaped(static_cast<const uint8_t*>(data), TextLength(data, length));
    Push(EOT);
}

void TRATEncode::AddBody()
{
    CheckOpen(__func__);
    if (LastByte() == EOT)
        return;
    Push(ETX);
    Push(EOT);
}

void TRATEncode::AddKey(std::string_view Key, const void* Value, uint32_t Length)
{
    CheckOpen(__func__);
    XCHECK(!Key.empty());
    // A later pair overwrites the final EOT; the first pair after the header opens the body with
    // ETX.
    if (LastByte() == EOT)
        --length_;
    else if (LastByte() == STX)
        Push(ETX);
    Push(ENQ);
    PushEscaped(reinterpret_cast<const uint8_t*>(Key.data()), static_cast<uint32_t>(Key.size()));
    if (Value) {
        Push(ACK);
        PushEscaped(static_cast<const uint8_t*>(Value), TextLength(Value, Length));
    }
    Push(EOT);
}

void TRATEncode::AddKey(std::string_view Key, std::string_view Value)
{
    // An empty value goes as a zero-ended empty text: the pair keeps its ACK.
    AddKey(Key, Value.empty() ? "" : Value.data(), static_cast<uint32_t>(Value.size()));
}

void TRATEncode::AddData(const void* Data, uint32_t Length)
{
    CheckOpen(__func__);
    XCHECK(Data);
    const uint32_t length = TextLength(Data, Length);
    // The separator, every byte escaped and EOT.
    Reserve(2 * static_cast<size_t>(length) + 2);
    // The final EOT becomes BEL, marking raw data after the pairs.
    if (LastByte() == EOT)
        frame_[length_ - 1] = BEL;
    else if (LastByte() == STX)
        frame_[length_++] = ETX;
    uint8_t* out = CopyEscaped(frame_.get() + length_, static_cast<const uint8_t*>(Data), length);
    *out++ = EOT;
    length_ = static_cast<size_t>(out - frame_.get());
}

void TRATEncode::PushEscaped(const uint8_t* data, uint32_t length)
{
    // Each escaped byte takes at most two bytes.
    Reserve(2 * static_cast<size_t>(length));
    length_ = static_cast<size_t>(CopyEscaped(frame_.get() + length_, data, length) - frame_.get());
}

void TRATEncode::Push(uint8_t byte)
{
    Reserve(1);
    frame_[length_++] = byte;
}

uint8_t* TRATEncode::PutNumber(uint8_t* out, uint32_t value)
{
    // The significant bytes, at least one.
    const int bytes = value == 0 ? 1 : 4 - __builtin_clz(value) / 8;
    for (int i = bytes - 1; i >= 0; --i) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (NeedsEscape(byte))
            *out++ = DLE;
        *out++ = byte;
    }
    return out;
}

uint8_t TRATEncode::LastByte() const
{
    // Callers check the header first, so length_ is at least 3 here.
    return frame_[length_ - 1];
}

} // namespace RAT
