#pragma once
// TDataSend: one queued outgoing buffer (a copy of the caller's bytes) and its tags.
#include <cstdint>
#include <memory>

class TDataSend {
public:
    TDataSend(int socket, const void* data, uint32_t length, bool closeAfterSend, int32_t value1, int32_t value2,
              uint64_t generation);

    std::unique_ptr<char[]> Data;
    int Socket;
    uint32_t Length;
    // Close and unregister the connection once this buffer was handled.
    bool CloseAfterSend;
    int32_t Value1;
    int32_t Value2;
    // Generation of the connection registered on Socket when the buffer was written; 0 when
    // none was.
    uint64_t Generation;
};
