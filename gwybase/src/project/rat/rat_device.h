#pragma once
// The remote device of a communication handler: a file handler, serial line, TCP client or
// TCP server that exists at the connector. It has itself set up there through the RAT
// handler, follows the connector's reports through its states, keeps the table of open
// subdevice handles and chooses the handle of each send.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "project/communication/communicationdevice.h"
#include "project/rat/rat_device_base.h"

class TRAT;
class XXML;

class TRATDevice : public TCommunicationDevice, public TRATDeviceBase {
public:
    // Longest wait for a new subdevice of a TCP client.
    static constexpr uint32_t kOpenWaitMs = 30000;

    // configuration: the handler's document with its root element selected.
    TRATDevice(TCommunicationHandler* handler, const xstring& name, uint32_t cid, int32_t deviceType,
               XXML& configuration);
    ~TRATDevice() override;

    // --- the communication device ---
    bool Activate() override;
    void Deactivate() override;
    void Stop() override;
    uint64_t SendCommand(const XXML& command) override;
    void Open(int32_t handle) override;
    void Close(int32_t handle) override;
    bool GetSubDevice(int32_t& handle) override;
    // False unless running and the frame was handed to the link.
    bool Send(int32_t handle, uint32_t reference, const uint8_t* data, uint32_t length) override;
    bool IsActive() const override { return State == STATE_RUNNING; }
    void OnConnect(int32_t handle) override;
    void OnDisconnect(int32_t handle) override;
    void OnTransmitted(int32_t handle, uint32_t length, int64_t reference) override;
    void OnTransmitFailed(int32_t handle, uint32_t length, uint32_t sent, int64_t reference) override;

    // --- the RAT handler's view ---
    xstring GetDeviceName() const override { return Name; }
    int32_t GetDeviceNumber() const override;
    xstring GetConfigText(int32_t style) const override;
    void OnConnectorDetected(const TConnectionHandle& link) override;
    void OnConnectorDisconnect(const TConnectionHandle& link) override;
    void OnData(int32_t handle, const uint8_t* data, uint32_t length, int32_t reference) override;
    void OnCommandAnswer(XXML& document) override;
    void OnRemoteError(int32_t error, int32_t at) override;
    void OnConstructed() override;
    void SyncHandles(const xstring& handles) override;
    void OnActivated() override;
    void OnDeleted() override;
    void SetError(const xstring& text, int32_t code) override;
    void OnOpenFailed(int32_t code) override;
    void OnCommandFailed(const TConnectionHandle& link, uint32_t length, uint32_t sent, uint32_t packetId,
                         uint32_t value) override;

    // --- the handle table; each returns its "none" value before the first connector ---
    bool HandleExists(int32_t handle);
    int32_t FirstFreeHandle();
    int32_t PreferredHandle();
    void MarkHandleUsed(int32_t handle);
    size_t GetConnectionCount();
    // The open remote handles in ascending order; false before the first connector detection.
    bool GetHandles(std::vector<int32_t>& handles);

    static const char* StateName(int32_t state);
    const std::shared_ptr<TRAT>& GetRAT() const { return rat_; }

private:
    void Log(const xstring& text, int32_t level);
    // Wakes a GetSubDevice that waits for a handle.
    void Pulse();
    bool GetClientHandle(int32_t& handle);
    // Throws "RemoteHandlesGuard" before the first connector detection.
    void RequireHandles(const char* function) const;

    // The client the device was made on, kept for the device's life.
    const std::shared_ptr<TRAT> rat_;
    std::unique_ptr<XXML> config_;
    std::mutex handlesLock_;
    std::atomic<bool> handlesMade_{false};
    std::map<int32_t, int32_t> handles_;
    std::mutex eventMutex_;
    std::condition_variable event_;
    uint64_t generation_ = 0;
    bool stopped_ = false;
};
