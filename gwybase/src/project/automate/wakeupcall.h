#pragma once
// One wake-up call; an invalid WakeUpTime stands for no call.
#include <cstdint>

#include "generic/date/xtime.h"

class TWakeupCall {
public:
    // Back to a record without call.
    void Clear();

    int32_t Client = 0;
    int32_t WakeTries = 0;
    uint32_t ResNo = 0;
    int32_t WakeNumber = 0;
    xtime WakeUpTime;
};
