#pragma once
// What a communication handler needs of the dispatcher that owns it and of the instance
// behind it. The dispatcher implements it and outlives its handlers; tests use a fake.
#include <cstdint>
#include <functional>
#include <memory>

#include "generic/string/xstring.h"
#include "project/packets/physical_packet.h"

class TAutomate;
class TLog;
class TLogPacket;
class TParameters;
class TRAT;

class TCommunicationHost {
public:
    virtual ~TCommunicationHost() = default;

    // The instance's log (main channel) and packet dumper; null when there is none.
    virtual TLog* GetLog() = 0;
    virtual TLogPacket* GetPacketLog() = 0;
    // Folder of the devices' own log files, with a trailing "/".
    virtual xstring GetLogPath() = 0;

    // Creates or updates the instance's connector client (TInstance::UpdateCommunicator).
    virtual void UpdateCommunicator() = 0;
    // The connector client's protocol handler, held by the caller while it uses it; null when
    // there is none.
    virtual std::shared_ptr<TRAT> GetRAT() = 0;

    // Runs body with the dispatcher's automate of that id while the dispatcher keeps it
    // alive (not under its registry lock: body may wait for the automate's lock); false
    // when it has no such automate.
    virtual bool WithAutomate(const TAutomateId& id, const std::function<void(TAutomate&)>& body) = 0;
    // The automate the project routes a packet name to; number 0 for none.
    virtual TAutomateId GetPacketSettings(const xstring& name, int32_t deviceNumber, const TParameters* parameters) = 0;
    // A packet no automate takes; true when the dispatcher took the parameters.
    virtual bool HandleDevicePacket(const xstring& name, std::unique_ptr<TParameters>& parameters, int32_t value) = 0;
    // Whether the dispatcher hands out work.
    virtual bool IsActive() = 0;
    // A device's status changed (0 failed, 1 not available, 2 running).
    virtual void RestartDevice(int32_t deviceNumber, int32_t status) = 0;
};
