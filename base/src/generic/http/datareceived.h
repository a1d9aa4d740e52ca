#pragma once
// TDataReceived: one received piece of bytes with its connection and a process-wide id.
#include <cstdint>
#include <memory>

#include "generic/http/httpscan.h"

class TDataReceived {
public:
    // Copies length bytes (none for length 0); null data throws.
    TDataReceived(int socket, const char* byte, uint32_t length);
    TDataReceived(const TDataReceived& other);
    TDataReceived& operator=(const TDataReceived&) = delete;
    ~TDataReceived();

    // Adds the bytes of a later piece of the same connection at the end. The piece then counts as
    // a new one: next id, not examined yet.
    void Join(const char* data, uint32_t length);

    // Takes the next id of the process (1, 2, ... 0x7FFFFFFF, then 1 again).
    static int32_t NextId();
    // The id that follows id.
    static int32_t IdAfter(int32_t id);

    int32_t State = 0;         // 1 once taken from a receive queue
    // Not examined yet, else the decode state of its bytes (THttpIncoming::State).
    static constexpr int32_t kUnexamined = 1;
    int32_t DetectorState = kUnexamined;
    int32_t Id = 0;
    uint32_t Length = 0;
    std::unique_ptr<char[]> Data; // the bytes and one zero byte; null for length 0
    int Socket = -1;
    THttpScan Scan; // what the packet detector learnt of the bytes so far

private:
    void AppendBytes(const char* data, uint32_t length);

    uint32_t Capacity = 0;
};
