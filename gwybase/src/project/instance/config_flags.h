#pragma once
// The interface behaviour flags of the configuration section "Config", as one record.
#include <cstdint>

#include "generic/string/xstring.h"

struct TConfigFlags {
    bool MovesAllowed = false;
    bool ReportChanges = false;
    bool ExtensionBased = false;
    bool InhouseInquiry = false;
    bool SendCodingSuccess = false;
    xstring TemplateGuestName;
    xstring AccessPoints; // upper case
    int32_t ForeCast = 0;
};
