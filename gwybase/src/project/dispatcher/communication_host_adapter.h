#pragma once
// TCommunicationHostAdapter: what a communication handler asks of its dispatcher, answered
// by a TDispatcher, and what it asks of the instance, answered by the instance's parts.
#include <cstdint>
#include <functional>
#include <memory>

#include "project/communication/communication_host.h"

class TDispatcher;

// The instance's parts a handler uses; each may be empty or null while there is none.
struct TCommunicationServices {
    TLog* Log = nullptr;
    TLogPacket* PacketLog = nullptr;
    // With a trailing "/".
    xstring LogPath;
    // TInstance::UpdateCommunicator.
    std::function<void()> UpdateCommunicator;
    // The connector client's protocol handler, shared with its owner.
    std::function<std::shared_ptr<TRAT>()> GetRAT;
};

class TCommunicationHostAdapter : public TCommunicationHost {
public:
    // The dispatcher outlives the handlers made with this host.
    TCommunicationHostAdapter(TDispatcher& dispatcher, TCommunicationServices services);

    TLog* GetLog() override { return Services.Log; }
    TLogPacket* GetPacketLog() override { return Services.PacketLog; }
    xstring GetLogPath() override { return Services.LogPath; }
    void UpdateCommunicator() override;
    std::shared_ptr<TRAT> GetRAT() override;

    bool WithAutomate(const TAutomateId& id, const std::function<void(TAutomate&)>& body) override;
    TAutomateId GetPacketSettings(const xstring& name, int32_t deviceNumber, const TParameters* parameters) override;
    // The dispatcher reads the parameters and leaves them with the caller: always false.
    bool HandleDevicePacket(const xstring& name, std::unique_ptr<TParameters>& parameters, int32_t value) override;
    bool IsActive() override;
    void RestartDevice(int32_t deviceNumber, int32_t status) override;

private:
    TDispatcher& Dispatcher;
    const TCommunicationServices Services;
};
