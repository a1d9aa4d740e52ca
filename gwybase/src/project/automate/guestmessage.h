#pragma once
// A message the PMS holds for a guest (table Guests.Messages).
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"

struct TGuestMessage {
    int32_t Client = 0;
    uint32_t ResNo = 0;
    uint32_t Number = 0;
    xstring Text;
    // MurmurHash3 x86_32 of Text, seed 0.
    uint32_t Hash = 0;
    bool Sent = false;
    bool Read = false;
    xtime TimeStamp;
};
