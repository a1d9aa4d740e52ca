#pragma once
// What the call-charge calculator needs of the interface instance that owns it.
#include <cstdint>

#include "generic/string/xstring.h"

class TSQLBase;
class TSQLConfig;

class TCallCalculationHost {
public:
    virtual ~TCallCalculationHost() = default;

    // Main log channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    // Null while the instance has none.
    virtual TSQLConfig* GetConfig() = 0;
    virtual TSQLBase* GetMasterConnection() = 0;
};
