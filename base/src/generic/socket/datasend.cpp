#include "generic/socket/datasend.h"

#include <cstring>

TDataSend::TDataSend(int socket, const void* data, uint32_t length, bool closeAfterSend, int32_t value1,
                     int32_t value2, uint64_t generation)
    : Data(std::make_unique<char[]>(length)), Socket(socket), Length(length), CloseAfterSend(closeAfterSend),
      Value1(value1), Value2(value2), Generation(generation)
{
    std::memcpy(Data.get(), data, length);
}
