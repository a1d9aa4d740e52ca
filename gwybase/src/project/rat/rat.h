#pragma once
// The handler of the remote-device protocol: numbers and sends frames, gives every received
// packet kind its meaning, acknowledges device data, keeps the remote devices and their sids.
// The connector client derives from it and supplies the transport.
//
// Lock order: device lock before sid lock; connection (send) lock before sid lock, before the
// session container's lock and before the scheduler's. The device lock is never held while
// the connection lock is taken. The sid lock is held for single map operations only. The
// delivery lock is held while a received packet, a send failure or a setup task reaches a
// device (taken before the connection lock); a removed device is not freed before the delivery
// under way has left it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/string/xstring.h"
#include "generic/exception/shared_lock.h"
#include "platform/critical_section.h"
#include "project/rat/rat_device_base.h"
#include "project/rat/rat_encode.h"
#include "project/rat/rat_host.h"
#include "project/rat/rat_parser.h"
#include "project/rat/rat_tasks.h"
#include "project/rat/tag_container.h"

class TLog;
class XXML;
namespace Json {
class Value;
}

// Packet kinds (the type of a frame's header).
enum : uint32_t {
    RAT_ACK = 10,
    RAT_NAK = 20,
    RAT_TRIGGER = 30,
    RAT_JSON_COMMAND = 40,
    RAT_JSON_MESSAGE = 41,
    RAT_DEVICE_DATA = 50,
    RAT_DATA_ACK = 51,
    RAT_DATA_REFUSED = 52,
    RAT_XML_COMMAND = 53,
    RAT_SUBDEVICE_CONNECTED = 60,
    RAT_SUBDEVICE_DISCONNECTED = 61,
    RAT_REMOTE_ERROR = 69,
    RAT_REMOTE_SETUP = 70,
    RAT_REMOTE_ACTIVATED = 71,
    RAT_OPEN = 80,
    RAT_CLOSE = 81,
    RAT_RESTART = 90,
    RAT_GOING_DOWN = 91,
    RAT_ERROR_ANSWER = 1000, // + the kind answered
};

// Error codes in "err".
enum : int32_t {
    RAT_ERR_NAK = 100,
    RAT_ERR_UNKNOWN = 300,
    RAT_ERR_UNKNOWN_SID = 301,
    RAT_ERR_RESTART = 302,
};

class TRAT : public RAT::TRATParser, public RAT::TRATEncode, public RAT::TTagContainer {
public:
    // Highest sid; the next after it is 1.
    static constexpr uint32_t kMaxSid = 0xFFFFFE;
    // Tries of the connection lock, 50 ms apart: acknowledgements and commands.
    static constexpr int kAcknowledgeTries = 40;
    static constexpr int kCommandTries = 20;
    static constexpr uint32_t kLockPauseMs = 50;
    // Seconds before a deleted remote device is set up again, and after its connector was
    // detected.
    static constexpr int64_t kResetupSeconds = 5;
    static constexpr int64_t kSetupSeconds = 3;

    enum TAnswerMode { ANSWER_ACKNOWLEDGED, ANSWER_REFUSED, ANSWER_CONNECTED, ANSWER_DISCONNECTED };

    // connectionLock: the transport's send lock (not owned).
    TRAT(TRATHost* instance, TRATTasks* scheduler, platform::TCriticalSection* connectionLock, uint32_t gid);
    ~TRAT() override;

    // --- received packets (on the thread that parses the socket) ---
    void OnPacket(RAT::TSession* session) override;
    // A frame over the limit: one log line; device data is refused (52), as for an unknown
    // sid when none has it, otherwise with err 300, since its bytes were not kept.
    void OnFrameTooLong(RAT::TSession* session) override;
    // A frame could not be sent: routed to the device by sid and flag.
    void OnSendFailed(const TConnectionHandle& link, uint32_t length, uint32_t sent, uint32_t referenceLow,
                      uint32_t referenceHigh);
    // The transport's worker failed: emergency shutdown of the instance.
    void OnWorkerFailure(int kind, const std::string& text);

    // --- the common send path (callers hold the connection lock) ---
    bool SendPacket(const TConnectionHandle& link, uint32_t kind, uint32_t sid, bool finish);
    void Acknowledge(const RAT::TSession& packet, bool ok, int32_t errorCode = 0);
    void SendErrorAnswer(const RAT::TSession& packet, uint32_t kind, int32_t errorCode);

    // --- commands, triggers, device traffic ---
    uint64_t SendCommand(const TConnectionHandle& link, uint32_t sid, const XXML& document, uint32_t kind);
    uint64_t SendCommand(const TConnectionHandle& link, uint32_t sid, const Json::Value& json, uint32_t kind);
    bool SendTrigger(int32_t code, uint32_t cid);
    void SendTriggerToAll(int32_t code);
    bool SendData(const TConnectionHandle& link, int32_t handle, uint64_t reference, uint32_t sid, const uint8_t* data,
                  uint32_t length);
    void SendOpen(TRATDeviceBase* device, int32_t handle);
    void SendClose(TRATDeviceBase* device, int32_t handle);
    void SendRemoteSetup(TRATDeviceBase* device);
    void SendDeviceRestart(uint32_t sid);
    void SendDeviceGoingDown(TRATDeviceBase* device);

    // --- devices and sids ---
    void RegisterDevice(TRATDeviceBase* device);
    // Takes the device out of the list and releases its sid, so no later frame reaches it.
    virtual void RemoveDevice(TRATDeviceBase* device);
    void ResetDevices();
    void SetupDevices(uint32_t cid);
    void RestartDevice(int32_t deviceNumber);
    // The link of the cid's first device; invalid when it has none.
    TConnectionHandle GetConnectorLink(uint32_t cid);
    virtual bool AllDevicesInactive();
    TRATDeviceBase* FindDevice(uint32_t sid);
    void AssignSid(TRATDeviceBase* device);
    virtual void ReleaseSid(uint32_t sid);
    void RemoveDeviceTasks(uint32_t sid);
    // The setup task of a device: "_rbox_device_" gid "_" sid "_setup_" after seconds. It names
    // the device by its sid: a device removed meanwhile is not reached.
    void AddSetupTask(TRATDeviceBase* device, int64_t seconds);
    // Body of the setup task: sends the set-up of the sid's device, if it still has one.
    void RunSetupTask(uint32_t sid);
    void AddTask(std::unique_ptr<FunctionPointer::TFunctor> task, int64_t seconds, const std::string& name,
                 uint32_t flags);

    // An accepted connector link: recorded, and every device of the cid detects it.
    void AcceptLink(const TConnectionHandle& link, uint32_t cid);
    // A lost link: forgotten, and its devices lose the connector.
    void LoseLink(const TConnectionHandle& link);
    // The accepted links held.
    std::vector<TConnectionHandle> AcceptedLinks() const;
    // Removes the "_rbox_*" tasks, every parser session and every link.
    virtual void Stop();
    virtual bool OnSessionAccepted(const TConnectionHandle& /*link*/, uint32_t /*cid*/) { return false; }
    virtual uint32_t IsConnected() const = 0;
    virtual int GetSocketType() const = 0;

    // Runs a body under the device lock (connector-wide operations of the transport).
    template <typename Body>
    void ForEachDevice(Body body)
    {
        scope_lock lock(deviceLock_);
        for (TRATDeviceBase* device : devices_)
            body(device);
    }

    TRATHost* GetInstance() const { return instance_; }

    // The connection lock, tried count times 50 ms apart (scaled); true when taken, and then
    // UnlockConnection follows.
    bool TryLockConnection(int count) { return TryConnectionLock(count); }
    void UnlockConnection() { connectionLock_->Leave(); }

protected:
    void LogText(const xstring& text, int32_t level);
    bool IsPaused() const;
    // Tries the connection lock count times, 50 ms apart; true when taken.
    bool TryConnectionLock(int count);
    // The raw data of a packet as text, inflated when "zip" is not 0; false (with a log line)
    // when the inflation is refused.
    bool PacketText(const RAT::TSession& packet, const char* what, std::string& text);

    TRATHost* const instance_;
    TRATTasks* const scheduler_;
    platform::TCriticalSection* const connectionLock_;
    TLog* const log_;

private:
    void OnNak(uint32_t kind, uint32_t sid);
    void OnErrorPacket(uint32_t kind, uint32_t sid, int32_t code);
    void OnDataAnswer(const RAT::TSession& packet, TAnswerMode mode);
    void OnJsonMessage(const RAT::TSession& packet);
    void OnXmlAnswer(const RAT::TSession& packet, TRATDeviceBase* device);
    void OnDeviceDeleted(const RAT::TSession& packet, TRATDeviceBase* device);
    // Under the device lock: takes the device out of the list and releases its sid.
    bool RemoveListed(TRATDeviceBase* device);
    uint64_t SendText(const TConnectionHandle& link, uint32_t sid, const std::string& text, uint32_t kind);

    std::unique_ptr<platform::TCriticalSection> sidLock_;
    std::map<uint32_t, TRATDeviceBase*> sids_;
    std::unique_ptr<platform::TCriticalSection> deviceLock_;
    std::vector<TRATDeviceBase*> devices_;
    // Accepted links (link, cid of their connector), under the device lock: a device
    // registered while its connector is linked is set up on that link.
    std::map<TConnectionHandle, uint32_t> links_;
    std::recursive_mutex deliveryLock_;
};

// Guard of a critical section given by pointer.
class TSectionGuard {
public:
    explicit TSectionGuard(platform::TCriticalSection* section) : section_(section) { section_->Enter(); }
    // Adopts a section entered by the caller.
    TSectionGuard(platform::TCriticalSection* section, bool /*adopt*/) : section_(section) {}
    TSectionGuard(const TSectionGuard&) = delete;
    TSectionGuard& operator=(const TSectionGuard&) = delete;
    ~TSectionGuard() { section_->Leave(); }

private:
    platform::TCriticalSection* section_;
};
