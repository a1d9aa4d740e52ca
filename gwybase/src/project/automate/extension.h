#pragma once
// A telephone extension (table Extensions).
#include <cstdint>

#include "generic/string/xstring.h"

class TExtension {
public:
    // Note the argument order: groups comes before switch and lamp.
    void Set(const xstring& extension, bool wakeup, int32_t groups, bool switched, bool lamp, int32_t cct);

    xstring Extension;
    bool Wakeup = false;
    bool Switch = false;
    bool Lamp = false;
    int32_t Groups = 0;
    int32_t CCT = 0;
};
