#pragma once
// The parts of the running interface that the console pages read and the console commands
// act on, as the instance hands them to the console (TConsoleHost). Each is implemented by
// the instance over its own object, which keeps its locks: reading a state never blocks.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"

// --- automates ---

// A thread as the listings show it (XThread fields).
struct TThreadView {
    uint32_t Id = 0;
    int32_t State = 0;
    bool HasHandle = false;
};

// One registered automate (TAutomate). The listing holds it only while it builds its row.
class TConsoleAutomate {
public:
    virtual ~TConsoleAutomate() = default;

    virtual int32_t GetNumber() const = 0;
    virtual int32_t GetClass() const = 0;
    // A try-lock: false while the automate's lock is taken; true in the idle state.
    virtual bool IsIdle() = 0;
    // A try-lock test: true while another thread holds the automate's lock.
    virtual bool IsLocked() = 0;
    virtual TThreadView GetThread() const = 0;
    // Time of the last state change; the invalid time when none.
    virtual xtime GetStateChanged() const = 0;
    // Time-out of the current state in ms; all bits set for none.
    virtual uint32_t GetStateTimeout() const = 0;
    virtual int32_t GetErrorCount() const = 0;
    // Received device packets waiting in the automate's packet queue.
    virtual uint32_t GetPacketCount() const = 0;
    // Under the automate's lock.
    virtual bool IsMessageAccepted(int32_t messageType) = 0;
    // Ref of the current queued message under the automate's lock; 0 without one.
    virtual int32_t GetMessageRef() = 0;
    // Name of the current state under the automate's lock.
    virtual xstring GetStateName() = 0;
};

// --- communication handlers ---

// One communication handler as the device listing shows it, read under its queue locks.
struct TDeviceHandlerInfo {
    int32_t Device = 0;
    // TCommunicationHandler::GetDeviceType: 0 without device.
    int32_t Type = 0;
    xstring Name;
    bool HasDevice = false;
    // The device's own type and its configuration elements, as text.
    int32_t DeviceType = 0;
    xstring Port;
    xstring BaudRate;
    xstring Parity;
    xstring DataSize;
    xstring StopBits;
    xstring IP;
    xstring ListenPort;
    xstring ConnectorId;
    // The device holds the session id of a detected connector.
    bool ConnectorDetected = false;
    // TRATDevice::GetConnectionCount.
    int32_t Connections = 0;
    // Name and state number of each queued outgoing packet.
    std::vector<std::pair<xstring, int32_t>> Outgoing;
    // Received packets not yet processed.
    uint32_t Incoming = 0;
};

enum class TDropResult { NotFound, CallbacksRegistered, Dropped };

// The dispatcher (TDispatcher) with its message queue (TMessages).
class TConsoleDispatcher {
public:
    virtual ~TConsoleDispatcher() = default;

    virtual bool IsRunning() = 0;
    // Registered automates under the automate-list lock; -1 without list.
    virtual int32_t GetAutomateCount() = 0;
    // A copy of the registered automates taken under the automate-list lock; false when empty.
    virtual bool GetAutomates(std::vector<std::shared_ptr<TConsoleAutomate>>& list) = 0;
    // Stops the automate's thread, unregisters and deletes it; false when there is none.
    virtual bool RemoveAutomate(int32_t number, int32_t automateClass) = 0;
    // TDispatcher::IsBusy: one try of the main lock (and with sub the automate-list and
    // handler-list locks); a free lock is left at once.
    virtual bool IsBusy(bool sub) = 0;

    // Communication handlers counted under the handler-list lock.
    virtual int32_t GetHandlerCount() = 0;
    // The handler with the next higher device number than after (0 gives the first);
    // false after the last (TDispatcher::NextHandler).
    virtual bool GetNextHandler(int32_t after, TDeviceHandlerInfo& info) = 0;
    // Removes the handler of the device unless callbacks are registered with it (tested
    // under its callback lock).
    virtual TDropResult DropHandler(int32_t device) = 0;

    // The message queue object.
    virtual bool HasQueue() = 0;
    // The queue's dispatcher thread (a crashed one: handle present, state aborted).
    virtual TThreadView GetQueueThread() = 0;
    // The queue's running event.
    virtual bool IsQueueRunning() = 0;
    // TMessages::Count(0).
    virtual int64_t CountMessages() = 0;
    // Tries the queue lock once and leaves it at once.
    virtual bool TryQueueLock() = 0;
    // Resets the running event, yields once and enters and leaves the queue lock, so that
    // the dispatcher thread has finished its step; true when the event was set before.
    virtual bool PauseQueue() = 0;
    // Sets the running event again.
    virtual void ResumeQueue() = 0;
    // TMessages::Delete with the ref and automate -1: the row and its queue entry.
    virtual void DeleteMessage(int32_t ref) = 0;
};

// --- rBox connector ---

// One remote device (TRATDevice), read under the connector's device-list lock.
struct TRemoteDeviceInfo {
    int32_t Device = 0;
    int32_t Type = 0;
    int32_t State = 0;
    int32_t ErrorCode = 0;
    int32_t SessionId = 0;
    xstring ConnectorId;
    int32_t LocalHandle = -1;
    bool HasHandleTable = false;
    // Open remote handles in ascending order, read under the device's handle lock.
    std::vector<int32_t> Handles;
};

// The instance's remote-device protocol handler (TRAT).
class TConsoleConnector {
public:
    virtual ~TConsoleConnector() = default;

    // 2 for the TCP client to the connector.
    virtual int32_t GetSocketType() = 0;
    // The configured connector address ("Communicator" section).
    virtual xstring GetAddress() = 0;
    virtual uint16_t GetPort() = 0;
    // The registered remote devices in list order; false when there are none.
    virtual bool GetRemoteDevices(std::vector<TRemoteDeviceInfo>& list) = 0;
    // TRAT::SendTrigger; false without a session of that connector.
    virtual bool SendTrigger(uint32_t connectorId, uint32_t code) = 0;
    // Under the device-list lock: a device below state 1 gets state 1 and the setup of its
    // connector's waiting devices (TRAT::SetupDevices), any other a restart packet
    // (TRAT::SendDeviceRestart); false when no device has that number.
    virtual bool RestartDevice(int32_t device) = 0;
    // TRAT::SendDeviceRestart.
    virtual void SendDeviceRestart(uint32_t sessionId) = 0;
};

// --- PMS link ---

struct TServerAddressInfo {
    xstring IP;
    uint16_t Port = 0;
    uint32_t Timeout = 0;
};

// Fields of the PMS link (THalvikCommunication), read without its lock.
struct TPmsLinkInfo {
    xstring Station;
    xstring StationIP;
    // Port of the own SOAP server; -1 while it does not listen.
    int32_t SoapPort = -1;
    TServerAddressInfo ComServer;
    TServerAddressInfo FuncServer;
    // IsLoggedIn(0) (false while the link is not active) and IsLoggedIn(-1).
    bool LoggedIn = false;
    bool FuncLoggedIn = false;
};

class TConsolePmsLink {
public:
    virtual ~TConsolePmsLink() = default;

    // Time-out in seconds of the server address of "GWYLogin" (GetServerAddress).
    virtual uint32_t GetLoginTimeout() = 0;
    // Tries the link's lock once and leaves it at once.
    virtual bool TryLock() = 0;
    virtual TPmsLinkInfo GetInfo() = 0;
};

// --- instance figures ---

struct TInstanceStatus {
    // Creation time of the instance; the invalid time when unknown.
    xtime Created;
    // A figure that was not read: another thread held the database.
    static constexpr int32_t Busy = -2;
    // TInstance::GetErrorCount: -1 without the error-table object, Busy while the database is held.
    int32_t ErrorCount = -1;
    // TInstance::GetBuildString.
    xstring Build;
    bool HasCallCalculation = false;
    bool HasPostingObject = false;
    bool HasInhouse = false;
    bool InhouseCache = false;
    int64_t CachedRooms = 0;
    int64_t CachedReservations = 0;
};
