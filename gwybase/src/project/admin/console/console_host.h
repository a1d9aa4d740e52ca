#pragma once
// What the console needs of the interface instance. The listener is given a null host when
// it serves a console without instance; the instance implements this interface (or hands
// an adapter of itself) when it makes the listener.
#include <cstdint>

#include "generic/string/xstring.h"

class TConsoleHost {
public:
    virtual ~TConsoleHost() = default;

    // Writes to the instance log on the main channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    // The "-#" number of the command line; 0 for the first instance.
    virtual int32_t GetInstanceNumber() const = 0;
    // Tries the instance lock once and leaves it at once; false while another thread holds it.
    virtual bool TryInstanceLock() = 0;
    // True when the dispatcher has a communication handler of that device number.
    virtual bool HasDeviceHandler(int32_t device) = 0;
    // Hands typed bytes, unchanged, to that handler's device as data received on the
    // connection; false when the handler or its device is missing.
    virtual bool SendToDevice(int32_t device, uint32_t connection, const char* data, uint32_t length) = 0;
};
