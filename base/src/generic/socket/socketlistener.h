#pragma once
// TSocketListener: one listening socket of a socket object (copied by value).
#include <cstdint>

struct TSocketListener {
    int Socket = -1;
    uint16_t Port = 0;
    // False for the worker's internal wake-up listener.
    bool Real = true;
    // Internal listener only: the connecting end of the wake-up connection, -1 while none.
    int ClientSocket = -1;
};
