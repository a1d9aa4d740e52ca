#pragma once
// A room of a client (hotel).
#include <cstdint>

#include "generic/string/xstring.h"

struct TClientRoom {
    int32_t Client = 0;
    xstring RoomName;
};
