#pragma once
// TDataSend: one queued outgoing buffer (a copy of the caller's bytes) and its tags.
#include <cstdint>
#include <memory>

#include "generic/socket/connectionhandle.h"

// Bytes handed to the worker piece by piece while it sends, so that a long answer is never
// held in memory as a whole. Read fills at most size bytes: the count, 0 at the end, -1 when
// the source failed (the connection is then closed).
class TSendSource {
public:
    virtual ~TSendSource() = default;
    virtual int64_t Read(char* buffer, uint32_t size) = 0;
};

class TDataSend {
public:
    // Bytes of one piece of a source.
    static constexpr uint32_t SourceChunk = 64 * 1024;

    TDataSend(int socket, const void* data, uint32_t length, bool closeAfterSend, int32_t value1, int32_t value2,
              uint64_t generation);
    // A streamed buffer: Data holds the current piece of the source.
    TDataSend(int socket, std::unique_ptr<TSendSource> source, bool closeAfterSend, uint64_t generation);
    // Fills Data with the next piece; false at the end or on failure (Failed tells which).
    bool NextPiece();
    // Bytes still to go out; a source counts as one piece.
    uint64_t Waiting() const { return Source ? SourceChunk : Length - Offset; }
    // The connection the buffer was written for.
    TConnectionHandle Connection() const { return {Socket, Generation}; }

    std::unique_ptr<char[]> Data;
    int Socket;
    uint32_t Length;
    // Bytes of Data sent so far.
    uint32_t Offset = 0;
    // Close and unregister the connection once this buffer was handled.
    bool CloseAfterSend;
    int32_t Value1;
    int32_t Value2;
    // Generation of the connection registered on Socket when the buffer was written; 0 when
    // none was.
    uint64_t Generation;
    std::unique_ptr<TSendSource> Source;
    bool Failed = false;
};
