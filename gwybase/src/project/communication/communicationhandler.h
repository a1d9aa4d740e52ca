#pragma once
// The communication handler of one configured device: owns the device, its packet templates,
// the packets waiting to be sent and the packets received and not yet routed, and the
// callbacks other components register for the device's events. The one communication thread
// drives its queues through Pump.
//
// Locks, each held for one operation: the handler lock (device operations), the command lock,
// the template lock, the pending lock, the received lock, the partial lock and the automate
// lock. None of them is held while the dispatcher is called (WithAutomate and the other host
// calls take the dispatcher's locks), so the dispatcher may hold its own locks while it calls
// into the handler. The callback lock of the base is held only for one fan-out.
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "generic/callback/multi_callback.h"
#include "generic/exception/shared_lock.h"
#include "generic/socket/connectionhandle.h"
#include "generic/string/xstring.h"
#include "platform/event.h"
#include "project/communication/communication_host.h"
#include "project/communication/communicationdevice.h"
#include "project/packets/packet_codes.h"
#include "project/packets/packet_start_filter.h"
#include "project/packets/packet_template.h"
#include "project/packets/physical_packet.h"

class TAutomate;
class XXML;

// Socket settings of a device configuration.
struct TDeviceSettings {
    xstring IP;
    int32_t Port = 0;
    int32_t ListenPort = 0;
    int32_t ConnectTimeout = 0;
    int32_t MaxConnections = 0;
    bool SSL = false;
    int32_t RxSize = 1024;
    int32_t TxSize = 1024;
    xstring Certificate;
};

// A packet waiting to be sent or for its transmit report, with its limits as ticks (ms).
struct TPendingPacket : public TOutgoingPhysicalPacket {
    using TOutgoingPhysicalPacket::TOutgoingPhysicalPacket;
    // 0: no expiry.
    uint64_t ExpiryTick = 0;
    // A handed-over packet without report is dropped after this tick.
    uint64_t FinishTick = 0;
};

// Reads the socket settings; a root other than "Config" throws.
void ReadConfig(XXML& configuration, TDeviceSettings& settings);

class TCommunicationHandler : public TMultiCallback<unsigned short>, public TSharedLock {
    using TPending = std::list<std::unique_ptr<TPendingPacket>>;

public:
    // Device types ("DeviceType").
    enum : int32_t {
        TYPE_FILE = 1,
        TYPE_SERIAL = 2,
        TYPE_CLIENT_SINGLE = 3,
        TYPE_SERVER_SINGLE = 4,
        TYPE_CLIENT = 5,
        TYPE_SERVER = 6,
    };
    // Callback kinds.
    enum : unsigned short {
        CALLBACK_CONNECTED = 0,
        CALLBACK_DISCONNECTED = 1,
        CALLBACK_COMMAND_ANSWER = 2,
        CALLBACK_STATUS = 3,
        CALLBACK_ERROR = 4,
    };
    // Device notices.
    enum : int32_t { STATUS_FAILED = 0, STATUS_NOT_AVAILABLE = 1, STATUS_RUNNING = 2 };
    // Pending packet states.
    enum : int32_t { PACKET_QUEUED = 0, PACKET_HANDED = 1, PACKET_FINISHED = 3 };

    // A handed-over packet that is never reported is finished this long after its expiry
    // (or after its hand-over when it has none).
    static constexpr int64_t kUnreportedSeconds = 3600;
    // Checks, 1 ms apart, whether a subdevice that another automate waits on became free.
    static constexpr int kBusySubdeviceChecks = 499;
    // Tries of the connector's send lock, 50 ms apart, before a subdevice is reset.
    static constexpr int kResetLockTries = 10;
    static constexpr uint32_t kResetLockPauseMs = 50;
    // Most bytes kept for a subdevice that form no whole packet yet.
    static constexpr uint32_t kMaxPartialBytes = 64u << 20;
    // Bytes of one look at a start position; grows while a template needs more.
    static constexpr uint32_t kMatchWindow = 64;

    // The configuration text's root is "Config". Failures leave the handler without a device.
    TCommunicationHandler(TCommunicationHost& host, const xstring& name, int32_t deviceNumber,
                          const xstring& configuration);
    ~TCommunicationHandler() override;

    // --- device events ---
    virtual void OnPacketTransmitted(int32_t subdevice, uint32_t length, int64_t reference);
    virtual void OnPacketFailed(int32_t subdevice, uint32_t length, uint32_t sent, int64_t reference);
    virtual void OnSubDeviceConnected(int32_t subdevice);
    virtual void OnSubDeviceDisconnected(int32_t subdevice);
    virtual void OnDeviceStatus(int32_t status);
    virtual void OnDeviceError(int32_t error);
    virtual bool QueuePacket(int32_t subdevice, const TPacketCodes& codes, const TAutomateId& automate, bool confirm,
                             int32_t timeout, bool registerAutomate);
    // Cuts packets out of the collected bytes; true when a packet was taken, more tells
    // whether unconsumed bytes remain.
    virtual bool ProcessIncomingData(int32_t subdevice, TIncomingPhysicalPacket& packet, bool& more);
    // Hooks for a project's handler; this build's handlers leave them empty.
    virtual void OnChecksumError(int32_t /*subdevice*/) {}
    virtual void OnChecksumOk(int32_t /*subdevice*/) {}
    virtual bool OnPendingPacketsStuck(int32_t /*subdevice*/) { return false; }
    virtual void SelectAutomate(int32_t /*subdevice*/, const xstring& /*name*/, TAutomateId& /*automate*/) {}
    virtual bool Activate();
    virtual void Deactivate();
    virtual void OnReceive(int32_t subdevice, uint32_t length, const uint8_t* bytes);

    // --- operations ---
    int32_t GetDeviceType() const;
    void StopDevice();
    void CloseSubDevice(int32_t subdevice);
    void OpenSubDevice(int32_t subdevice);
    uint64_t SendDeviceCommand(const XXML& command);
    void DeliverCommandAnswer(XXML& document);
    void RegisterOutgoingTemplate(std::unique_ptr<TPacketTemplate> packetTemplate);
    void RegisterIncomingTemplate(std::unique_ptr<TPacketTemplate> packetTemplate);
    void OnCommandFailed(const TConnectionHandle& link, uint32_t length, uint32_t sent, uint64_t reference);

    // --- outgoing ---
    bool SendPacket(const TAutomateId& automate, const xstring& name, const std::vector<xstring>& parameters,
                    bool confirm, int32_t subdevice, int32_t timeout, bool registerAutomate);
    // One pass of the communication thread.
    void Pump();
    bool HasUnansweredPacket();
    size_t PendingCount();
    // Name and state of each packet waiting to be sent or reported, in queue order.
    std::vector<std::pair<xstring, int32_t>> GetPendingPackets();
    void SetPendingAutomate(int32_t subdevice, const TAutomateId& automate);
    TAutomateId TakePendingAutomate(int32_t subdevice);
    TAutomateId GetPendingAutomate(int32_t subdevice);
    bool HasPendingAutomate(int32_t subdevice);
    void RemovePendingAutomate(int32_t subdevice);
    bool ResetDeviceBuffer(int32_t subdevice);

    // --- incoming ---
    void ProcessReceivedQueue();
    // Received packets not routed yet.
    size_t ReceivedCount();
    // Bytes handed to the incoming templates so far: the work of cutting packets.
    uint64_t ScannedBytes() const { return scannedBytes_.load(); }
    // Bytes looked at to find where a packet may start, junk included.
    uint64_t SkippedBytes() const { return skippedBytes_.load(); }
    void ProcessIncomingPacket(TPacketCodes& codes);

    // --- for the communication thread ---
    platform::TEvent& GetReceivedEvent() { return receivedEvent_; }
    platform::TEvent& GetOutgoingEvent() { return outgoingEvent_; }
    // Tick (ms) at which a packet left waiting for an inactive device expires; 0 for none.
    uint64_t GetWakeTick() const { return wakeTick_; }

    TCommunicationHost& GetHost() { return host_; }
    TCommunicationDevice* GetDevice() const { return device_.get(); }
    const xstring& GetName() const { return name_; }
    int32_t GetDeviceNumber() const { return deviceNumber_; }
    bool IsSingleConnection() const { return singleConnection_; }
    void Log(const xstring& text, int32_t level);

protected:
    // Sets the device (the project's handler or a test may give its own).
    void SetDevice(std::unique_ptr<TCommunicationDevice> device) { device_ = std::move(device); }
    // Adds the packet to the received list and wakes the communication thread.
    void QueueReceived(std::unique_ptr<TPacketCodes> codes);
    bool HasIncomingTemplates();

    // Most bytes kept for an incomplete packet of one subdevice.
    uint32_t PartialLimit = kMaxPartialBytes;

private:

    void Construct(const xstring& configuration);
    void FireValue(unsigned short kind, intptr_t value);
    void RegisterTemplate(std::unique_ptr<TPacketTemplate> packetTemplate, bool outgoing);
    // Packets handed over long ago without a report move to unreported.
    TPendingPacket* NextOutgoingPacket(TPending& unreported);
    // Leaves the queued packets for a device that is not active; true when they stay.
    bool HoldForInactiveDevice();
    // Hands the packet to the device; it is in state 1 on entry.
    void SendPending(TPendingPacket& packet, int32_t subdevice, uint32_t token);
    // Drops a packet that was not handed over (timeout, not ready, refused by the device).
    void FailPending(TPendingPacket& packet, uint64_t reference, const char* why);
    bool WaitForSubdevice(int32_t subdevice, const TAutomateId& automate);
    // Takes the packet with that reference out of the pending list; it is destroyed when the
    // caller has reported it. Finding and removing are one step under the pending lock.
    std::unique_ptr<TPendingPacket> RemovePendingPacket(int64_t reference);
    void Report(const TPendingPacket& packet, bool transmitted, uint32_t count);
    // Fails every packet handed to the device that will get no report any more.
    void FailHandedOver();
    void Route(const xstring& name, std::unique_ptr<TParameters> parameters, int32_t subdevice, xstream& line);
    bool MatchTemplates(int32_t subdevice, TIncomingPhysicalPacket& packet, bool& more);
    void DropJunk(TIncomingPhysicalPacket& packet, uint32_t count);
    void FeedPartial(int32_t subdevice, std::unique_ptr<TIncomingPhysicalPacket> packet);

    TCommunicationHost& host_;
    std::unique_ptr<TCommunicationDevice> device_;
    std::mutex templateLock_;
    std::vector<std::unique_ptr<TPacketTemplate>> incoming_;
    TPacketStartFilter incomingStarts_;
    std::atomic<uint64_t> scannedBytes_{0};
    std::atomic<uint64_t> skippedBytes_{0};
    std::vector<std::unique_ptr<TPacketTemplate>> outgoing_;
    std::mutex receivedLock_;
    std::deque<std::unique_ptr<TPacketCodes>> received_;
    // Held while the received queue is routed: one router at a time.
    std::mutex routingLock_;
    std::mutex pendingLock_;
    TPending pending_;
    platform::TEvent receivedEvent_{false};
    const xstring name_;
    const int32_t deviceNumber_;
    std::mutex partialLock_;
    std::map<int32_t, std::unique_ptr<TIncomingPhysicalPacket>> partial_;
    std::mutex automateLock_;
    std::map<int32_t, TAutomateId> pendingAutomates_;
    platform::TEvent outgoingEvent_{false};
    std::mutex commandLock_;
    bool singleConnection_ = false;
    std::atomic<uint64_t> wakeTick_{0};
};

// "automate: " number "." class, or "dispatcher" for number 0.
xstring SenderText(const TAutomateId& automate);
