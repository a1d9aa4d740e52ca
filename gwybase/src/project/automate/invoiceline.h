#pragma once
// One line of a guest's invoice (table Guests.Invoice).
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

struct TInvoiceLine {
    int32_t Client = 0;
    uint32_t ResNo = 0;
    uint32_t Type = 0;
    uint32_t MainGroup = 0;
    bool Payment = false;
    xtime Date;
    xstring Text;
    xstring Currency;
    TDecimal Amount;
};
