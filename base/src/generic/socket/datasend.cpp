/*
 * Builds queued send buffers. One kind holds its own copy of the caller's bytes. The other holds a
 * 64 KiB piece that NextPiece refills from a source, resetting Offset and recording whether the
 * source failed.
 */
#include "generic/socket/datasend.h"

#include <cstring>

TDataSend::TDataSend(int socket, const void* data, uint32_t length, bool closeAfterSend, int32_t value1,
                     int32_t value2, uint64_t generation)
    : Data(std::make_unique<char[]>(length)), Socket(socket), Length(length), CloseAfterSend(closeAfterSend),
      Value1(value1), Value2(value2), Generation(generation)
{
    std::memcpy(Data.get(), data, length);
}

// Length starts at 0, so nothing goes out until NextPiece has filled the first piece.
TDataSend::TDataSend(int socket, std::unique_ptr<TSendSource> source, bool closeAfterSend, uint64_t generation)
    : Data(std::make_unique<char[]>(SourceChunk)), Socket(socket), Length(0), CloseAfterSend(closeAfterSend),
      Value1(0), Value2(0), Generation(generation), Source(std::move(source))
{
}

bool TDataSend::NextPiece()
{
    // Without a source the read counts as the end: Length 0, Failed false.
    const int64_t got = Source ? Source->Read(Data.get(), SourceChunk) : 0;
    Failed = got < 0;
    Length = got > 0 ? uint32_t(got) : 0;
    Offset = 0;
    return got > 0;
}
