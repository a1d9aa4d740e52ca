#pragma once
// The remote device as the RAT handler sees it: the fields the handler reads and writes and
// the hooks it calls when the connector reports on the device. The remote device of a
// communication handler implements it.
#include <atomic>
#include <cstdint>

#include "generic/socket/connectionhandle.h"
#include "generic/string/xstring.h"
#include "project/rat/device_link.h"

class XXML;

class TRATDeviceBase {
public:
    // Device states; the names are what the web interface shows.
    enum : int32_t {
        STATE_DEACTIVATED = 0,  // "deactivated"
        STATE_WAITING = 1,      // "waiting for rBox"
        STATE_SETUP_PENDING = 2, // "setup (pending)"
        STATE_SETUP = 3,        // "setup"
        STATE_CONSTRUCTED = 4,  // "constructed"
        STATE_RUNNING = 5,      // "running"
    };

    explicit TRATDeviceBase(uint32_t cid) : Cid(cid) {}
    TRATDeviceBase(const TRATDeviceBase&) = delete;
    TRATDeviceBase& operator=(const TRATDeviceBase&) = delete;
    virtual ~TRATDeviceBase() = default;

    virtual xstring GetDeviceName() const = 0;
    // Device number of the communication handler that owns the device.
    virtual int32_t GetDeviceNumber() const = 0;
    // The configuration the connector receives (without the keys the system keeps to itself),
    // in the XML text style given.
    virtual xstring GetConfigText(int32_t style) const = 0;
    // True while running: only then data, open and close are sent.
    virtual bool IsActive() const { return State == STATE_RUNNING; }

    // The connector of the device's cid was linked on link, or the link is gone.
    virtual void OnConnectorDetected(const TConnectionHandle& link) = 0;
    virtual void OnConnectorDisconnect(const TConnectionHandle& link) = 0;
    // Kind 50: data of a subdevice.
    virtual void OnData(int32_t handle, const uint8_t* data, uint32_t length, int32_t reference) = 0;
    // Kind 53 (or an error answer / NAK as a "dc" document with "err").
    virtual void OnCommandAnswer(XXML& document) = 0;
    virtual void OnRemoteError(int32_t error, int32_t at) = 0;
    virtual void OnConstructed() = 0;
    // "hnd" of kind 71: the open subdevice handles separated by "|".
    virtual void SyncHandles(const xstring& handles) = 0;
    virtual void OnActivated() = 0;
    virtual void OnDeleted() = 0;
    virtual void SetError(const xstring& text, int32_t code) = 0;
    virtual void OnOpenFailed(int32_t code) = 0;
    virtual void OnConnect(int32_t handle) = 0;
    virtual void OnDisconnect(int32_t handle) = 0;
    // Device data acknowledged (51) or refused (52, 1050, or the frame was not sent).
    virtual void OnTransmitted(int32_t handle, uint32_t length, int64_t reference) = 0;
    virtual void OnTransmitFailed(int32_t handle, uint32_t length, uint32_t sent, int64_t reference) = 0;
    // A command frame of the device could not be sent; goes to its communication handler.
    virtual void OnCommandFailed(const TConnectionHandle& link, uint32_t length, uint32_t sent, uint32_t packetId,
                                 uint32_t value) = 0;

    // Written by the handler and the hooks, read without a lock (Link keeps its own).
    const uint32_t Cid;
    std::atomic<uint32_t> Sid{0};
    TDeviceLink Link;
    std::atomic<int32_t> State{STATE_DEACTIVATED};
    std::atomic<int32_t> ErrorCode{0};
};
