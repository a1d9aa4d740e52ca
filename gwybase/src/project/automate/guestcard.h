#pragma once
// A key card issued for a reservation (table Guests.Cards).
#include <cstdint>

#include "generic/string/xstring.h"

struct TGuestCard {
    int32_t Client = 0;
    uint32_t ResNo = 0;
    xstring CardIdentifier;
};
