#pragma once
// What the dispatcher needs of a communication handler: its device, sending a
// packet from a template, and stopping. The dispatcher owns the handlers in its
// list; tests use a recording fake.
#include <cstdint>

#include "generic/string/xstring.h"

class TParameters;

class TDeviceHandler {
public:
    virtual ~TDeviceHandler() = default;
    virtual int32_t GetDeviceNumber() const = 0;
    // The device type; 0 while the handler has no device.
    virtual int32_t GetDeviceType() const = 0;
    // Queues the packet of the template name for the device; true when queued.
    virtual bool SendPacket(int32_t automate, int32_t automateClass, const xstring& name,
                            const TParameters* parameters, bool confirm, uint16_t subdevice, uint32_t timeoutSeconds,
                            bool registerPacket) = 0;
    virtual void StopDevice() = 0;
    // The device still reports itself running.
    virtual bool IsDeviceRunning() = 0;
    virtual void Deactivate() = 0;
};

// The one thread that serves every handler.
class TCommunicationThread {
public:
    virtual ~TCommunicationThread() = default;
    // Starts the thread; false when it did not start.
    virtual bool Start() = 0;
    // Running or suspended.
    virtual bool IsRunning() = 0;
    // Asks the thread to rebuild its wait list.
    virtual void Refresh() = 0;
    // A rebuild asked for has not been taken yet.
    virtual bool IsRefreshPending() = 0;
    // Asks the thread to stop without waiting.
    virtual void Terminate() = 0;
    // Waits up to the time for the thread to end; true when it ended.
    virtual bool Stop(uint32_t milliseconds) = 0;
};
