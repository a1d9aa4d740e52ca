#pragma once
// One row for table PostedItems; client, room and reservation travel beside it.
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

class TPostedItem {
public:
    // Not stored.
    bool Marked = false;
    // Written with a decimal comma.
    TDecimal Total;
    int32_t Quantity = 0;
    // The PMS's posting reference.
    int32_t HalvikRef = 0;
    // Raw xtime value; 0 or invalid is stored as the time of storing.
    int64_t TimeStamp = xtime::Invalid;
    // Parameter text of the posting order.
    xstring Command;
};
