#pragma once
// The connector link a remote device is set up on; several threads set and read it.
#include <mutex>

#include "generic/socket/connectionhandle.h"

class TDeviceLink {
public:
    TConnectionHandle Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return link_;
    }
    void Set(const TConnectionHandle& link)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = link;
    }
    void Clear() { Set({}); }
    bool IsValid() const { return Get().IsValid(); }

private:
    mutable std::mutex mutex_;
    TConnectionHandle link_;
};
