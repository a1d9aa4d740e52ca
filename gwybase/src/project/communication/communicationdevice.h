#pragma once
// The device of a communication handler: the object that reaches the real device. It keeps
// the device's name, type and packet-log settings, numbers the sends and passes what happens
// on the device to its handler.
#include <atomic>
#include <cstdint>

#include "generic/string/xstring.h"

class TCommunicationHandler;
class XXML;

class TCommunicationDevice {
public:
    // The handler must outlive the device (it owns it).
    TCommunicationDevice(TCommunicationHandler* handler, const xstring& name, int32_t logLevel, int32_t deviceType);
    TCommunicationDevice(const TCommunicationDevice&) = delete;
    TCommunicationDevice& operator=(const TCommunicationDevice&) = delete;
    virtual ~TCommunicationDevice();

    virtual bool Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Stop() = 0;
    // Reference of the command sent; 0 when nothing was sent.
    virtual uint64_t SendCommand(const XXML& command) = 0;
    virtual void Open(int32_t subdevice) = 0;
    virtual void Close(int32_t subdevice) = 0;
    // Chooses or confirms the subdevice for the next send.
    virtual bool GetSubDevice(int32_t& subdevice) = 0;
    // True when the bytes were handed on; they are reported later as transmitted or failed.
    virtual bool Send(int32_t subdevice, uint32_t token, const uint8_t* bytes, uint32_t length) = 0;

    virtual void OnReceived(int32_t subdevice, const uint8_t* bytes, uint32_t length, int64_t reference);
    virtual void OnTransmitted(int32_t subdevice, uint32_t length, int64_t reference);
    virtual void OnTransmitFailed(int32_t subdevice, uint32_t length, uint32_t sent, int64_t reference);
    virtual void OnConnect(int32_t subdevice);
    virtual void OnDisconnect(int32_t subdevice);
    virtual void NotifyHandler(int32_t status);
    virtual void NotifyHandlerAll(int32_t error, int32_t value);
    virtual bool IsActive() const = 0;

    // GetSubDevice, then the next token: never 0 or 0xFFFFFFFF; 0 when no subdevice is ready.
    // Only the communication thread takes tokens.
    uint32_t NextToken(int32_t& subdevice);

    const xstring& GetName() const { return Name; }
    int32_t GetDeviceType() const { return DeviceType; }
    uint64_t GetPacketLogMask() const { return PacketLogMask; }
    uint64_t GetExtraLogChannel() const { return ExtraLogChannel; }
    TCommunicationHandler* GetHandler() const { return Handler; }

protected:
    void Trace(const xstring& text);

    TCommunicationHandler* const Handler;
    const int32_t DeviceType;
    uint64_t PacketLogMask = 0;
    uint64_t ExtraLogChannel = 0;
    uint32_t TokenCounter = 0;
    const xstring Name;
};
