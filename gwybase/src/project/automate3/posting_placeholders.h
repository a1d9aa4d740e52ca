#pragma once
// The placeholders of the booking texts of the charge and payment requests.
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"

class TFlagsXml;

// The values of one request's placeholders.
struct TPlaceholders {
    uint32_t Outlet = 0;
    xstring OutletDescription;
    uint32_t Shift = 0;
    xstring ShiftDescription;
    uint32_t Taa = 0;
    xstring User;
    // Of $TM when TM is empty.
    const char* TimeFormat = "%H:%M:%S";
};

// Replaces the placeholders of the keys, in their order, with the order's values.
void Substitute(xstring& text, const std::vector<const char*>& keys, const TPlaceholders& values,
                const TFlagsXml& params, int32_t resNo);
