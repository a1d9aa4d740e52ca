#pragma once
// The order's reservation number as the PMS knows it: unsigned, 0 without an order.
#include <cstdint>

#include "project/dispatcher/queued_message.h"

inline uint32_t OrderResNo(const TQueuedMessage* order)
{
    return order ? static_cast<uint32_t>(order->ResNo) : 0;
}
