#pragma once
// One room of one client.
#include <cstdint>

#include "generic/string/xstring.h"

struct TRoomRef {
    int32_t Client = 0;
    xstring RoomName;
};
