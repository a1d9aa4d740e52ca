#pragma once
// TWebFlow: where one connection of the web server stands between its requests: the bytes
// read behind a request that is not taken yet, the requests handed to the request workers
// and not answered yet, and the body bytes it holds against the server's budget.
#include <cstdint>
#include <string>

struct TWebFlow {
    enum class TReading : uint8_t {
        // Its bytes are read and its next request taken as it comes.
        Open,
        // Answers are owed: the next request waits in Backlog and the socket is not read.
        Held,
    };

    TReading Reading = TReading::Open;
    std::string Backlog;
    // Requests on the request workers whose answer is not written yet.
    uint32_t Owed = 0;
    // Bytes of its request being collected, and of its requests on the request workers.
    uint64_t Collecting = 0;
    uint64_t Handed = 0;

    uint64_t HeldBytes() const { return Collecting + Handed; }
};
