#include "project/rat/rat_encode.h"

#include <cstring>

#include "generic/exception/myexception.h"
#include "project/rat/rat_control.h"

namespace RAT {

namespace {

uint32_t TextLength(const void* data, uint32_t length)
{
    return length != 0 ? length : static_cast<uint32_t>(std::strlen(static_cast<const char*>(data)));
}

} // namespace

void TRATEncode::AppendHeader(uint32_t type, uint32_t sid)
{
    const uint32_t gid = gid_;
    XCHECK(gid!=0);
    frame_.SetSize(0);
    frame_.Push(SOH);
    PushNumber(type);
    frame_.Push(BEL);
    PushNumber(gid);
    if (sid != 0) {
        frame_.Push(BEL);
        PushNumber(sid);
    }
    frame_.Push(STX);
}

void TRATEncode::AppendHeader(uint32_t type, uint32_t sid, const void* data, uint32_t length)
{
    AppendHeader(type, sid);
    frame_.Push(ETX);
    if (data)
        PushEscaped(static_cast<const uint8_t*>(data), TextLength(data, length));
    frame_.Push(EOT);
}

void TRATEncode::AddBody()
{
    CheckOpen(__func__);
    if (LastByte() == EOT)
        return;
    frame_.Push(ETX);
    frame_.Push(EOT);
}

void TRATEncode::AddKey(const std::string& Key, const void* Value, uint32_t Length)
{
    CheckOpen(__func__);
    XCHECK(!Key.empty());
    if (LastByte() == EOT)
        frame_.Pop();
    else if (LastByte() == STX)
        frame_.Push(ETX);
    frame_.Push(ENQ);
    PushEscaped(reinterpret_cast<const uint8_t*>(Key.data()), static_cast<uint32_t>(Key.size()));
    if (Value) {
        frame_.Push(ACK);
        PushEscaped(static_cast<const uint8_t*>(Value), TextLength(Value, Length));
    }
    frame_.Push(EOT);
}

void TRATEncode::AddKey(const std::string& Key, const std::string& Value)
{
    // c_str keeps an empty value a zero-ended empty text.
    AddKey(Key, Value.c_str(), static_cast<uint32_t>(Value.size()));
}

void TRATEncode::AddData(const void* Data, uint32_t Length)
{
    CheckOpen(__func__);
    XCHECK(Data);
    if (LastByte() == EOT) {
        frame_.Pop();
        frame_.Push(BEL);
    } else if (LastByte() == STX) {
        frame_.Push(ETX);
    }
    PushEscaped(static_cast<const uint8_t*>(Data), TextLength(Data, Length));
    frame_.Push(EOT);
}

void TRATEncode::CheckOpen(const char* function) const
{
    if (frame_.Count() < 3 || frame_.Data()[0] != SOH)
        throw TMyException("0", __FILE__, __LINE__, function);
}

void TRATEncode::PushEscaped(const uint8_t* data, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        if (NeedsEscape(data[i]))
            frame_.Push(DLE);
        frame_.Push(data[i]);
    }
}

void TRATEncode::PushNumber(uint32_t value)
{
    int bytes = 1;
    while (bytes < 4 && (value >> (8 * bytes)) != 0)
        ++bytes;
    for (int i = bytes - 1; i >= 0; --i) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        PushEscaped(&byte, 1);
    }
}

uint8_t TRATEncode::LastByte() const
{
    return frame_.Data()[frame_.Count() - 1];
}

} // namespace RAT
