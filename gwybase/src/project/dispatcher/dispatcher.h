#pragma once
// TDispatcher: owns the message queue and its dispatcher thread, the registry
// of running automates with their factory, the load balancer of the POS
// postings and the registered command flags. A build's project derives its own
// dispatcher and overrides the hooks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "generic/socket/connectionhandle.h"
#include "generic/string/xstring.h"
#include "platform/critical_section.h"
#include "project/automate/automate_numbers.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate/automate_host.h"
#include "project/automate/hold_event.h"
#include "project/dispatcher/device_handler.h"

class TAutomate;
class TDispatcher;
class TFlagsXml;
class THttpIncoming;
class TReservation;
class TSocketBase;
struct TRoomRef;
class TMessages;
class TQueueLink;
class TDispatcherInstance;
class XThread;
class TParameters;
class TPostingServices;
class TPostingServicesAdapter;
class TWakeupCall;
class XXML;
class xtime;

// Makes one automate of a number and class; null when it cannot.
using TAutomateMaker = std::function<std::unique_ptr<TAutomate>(TDispatcher&, int32_t number, int32_t automateClass)>;

struct TAutomateRecipe {
    TAutomateMaker Make;
    uint32_t StackSize = 64 * 1024;
};

// Lock order: main lock, queue lock, registry lock, automate lock. The registry
// lock is never held while waiting for an automate thread: status reads only
// try the automate lock, a hand-over that finds it taken leaves the order
// pending, a start and its wait for Init run without it (the number and class
// stay reserved meanwhile), an automate whose Init has not finished within the
// start wait is kept apart until it is ready, and one whose thread does not stop
// in time is kept (never freed while it runs) and waited for when the dispatcher
// shuts down. An automate used after the registry lock is let go is pinned.
// SendPacket asks the PMS link and its client connections without the registry
// lock (a slow connect must not stall the others) and takes it only to enter a
// waiter; a server id that came in between wakes that automate at once. The
// handler-list lock is taken inside the registry lock; the blocked lists have a
// leaf lock of their own.
class TDispatcher : public TSharedLock, public TAutomateHost {
public:
    static constexpr int32_t kPosPosting = 22;
    static constexpr int32_t kPosGuestPosting = 23;
    static constexpr uint32_t kPosLanes = 8;
    static constexpr int32_t kMaxInstances = 10;
    static constexpr uint16_t kDefaultThreshold = 50;
    static constexpr int32_t kParkedAutomate = automate_number::kParked;
    // Waits for automate threads to stop.
    static constexpr uint32_t kIdleStopWait = 1000;
    static constexpr uint32_t kShutdownStopWait = 30000;
    static constexpr uint32_t kRemoveStopWait = 30000;
    static constexpr uint32_t kCommunicationStopWait = 30000;
    // The connector's remote devices are tested this often, this far apart (scaled), before
    // the shutdown stops the connector anyway.
    static constexpr int kConnectorWaitTries = 20;
    static constexpr uint32_t kConnectorWaitPauseMs = 500;
    // The idle shutdown runs again this long after it had to give up (scaled).
    static constexpr uint32_t kIdleRearmMs = 300000;
    static constexpr uint32_t kIdleTaskFlags = 1;
    // An automate whose thread did not start is started again after 1 s, doubling up to
    // 5 min (scaled); the tenth failure in a row is reported once as an interface error.
    static constexpr uint32_t kStartRetryFirstMs = 1000;
    static constexpr uint32_t kStartRetryMaxMs = 300000;
    static constexpr int32_t kStartFailuresReported = 10;
    static constexpr int32_t kInterfaceErrorMessage = 1;
    static constexpr const char* kIdleTask = "_shutdown_idle_automates";

    // Throws "Instance" without an instance.
    explicit TDispatcher(TDispatcherInstance* instance);
    ~TDispatcher() override;

    // --- life cycle ---
    // Builds the registry, the balancer, the queue (its thread starts) and the
    // flags; true, also when already initialised. Throws "Config" without a
    // configuration store.
    bool Init();
    // Stops the hand-out, then every automate, and frees what Init built.
    void Shutdown();
    bool IsInitialised() const { return Initialised; }
    // Try-locks only: the main lock, with lists also the registry and
    // handler-list locks.
    bool IsBusy(bool lists);

    // --- registry ---
    // Starts the automate's thread and registers it once its Init ran; null when the
    // thread ended, while its Init is still running (then registered by the first look-up
    // that finds it ready) and when the thread did not start: then it is started again
    // after a back-off, and its number and class stay taken meanwhile. Waits without the
    // registry lock; call it without that lock.
    TAutomate* StartAutomate(std::unique_ptr<TAutomate> automate, uint32_t stackSize);
    // Starts again the automates whose retry is due (the dispatcher thread, without locks).
    void RetryStarts();
    // Milliseconds until the next start retry is due; INFINITE when none waits.
    uint32_t GetStartRetryWait();
    // Throws on misuse (no accepted kinds, number and class taken). False without
    // automate or registry. Takes the automate on success.
    bool RegisterAutomate(std::unique_ptr<TAutomate>& automate);
    TAutomate* GetAutomate(int32_t number, int32_t automateClass);
    TAutomate* FindAutomate(int32_t number, int32_t automateClass) { return GetAutomate(number, automateClass); }
    // Runs body with the registered automate, which is not freed before body returned;
    // false when there is none. body runs without the registry lock: it may wait for the
    // automate's lock while the automate, holding it, sends through the dispatcher.
    bool WithAutomate(int32_t number, int32_t automateClass, const std::function<void(TAutomate&)>& body);
    bool GetAutomates(std::vector<TAutomate*>& list);
    // (number, class) of every registered automate: a copy that stays valid when an
    // automate goes; reach one through WithAutomate.
    std::vector<std::pair<int32_t, int32_t>> GetAutomateKeys();
    bool GetIdleAutomates(std::vector<TAutomate*>& list);
    bool GetAutomatesOf(std::vector<TAutomate*>& list, int32_t messageId);
    int32_t GetAutomateCount();
    // Registered instances of the number; idle: the first idle one without order,
    // else null.
    int32_t GetIdleInstance(int32_t number, TAutomate*& idle);
    TAutomate* FindAutomateByState(const xstring& state);
    bool HasLockedAutomate();
    // The automate's thread when it did not stop in time (it is kept), else null.
    const XThread* RemoveAutomate(TAutomate* automate);
    void RemoveAutomates(int32_t messageId);
    // Body of the task "_shutdown_idle_automates".
    void ShutdownIdleAutomates();
    void ShutdownAutomates();

    // --- load balancer ---
    void InitLoadBalancer();
    void SetLoadBalancer(int32_t number, bool on);
    bool IsLoadBalancerActive();
    uint16_t GetLoadBalancerThreshold();

    // --- command flags ---
    static const xstring& FullFlagList();
    static const xstring& SuppressibleFlagList();
    void RegisterFlags(xstring list);
    void RegisterFlag(xstring flag);
    xstring GetFlagList();
    // Holds the registry lock for the caller's scope. A caller that calls into the
    // dispatcher inside a transaction takes it before the transaction holds the database
    // handle: automates are built under the registry lock and read settings there.
    [[nodiscard]] scope_lock HoldRegistry() { return scope_lock(RegistryLock); }
    xstring GetMarkedFlagList();
    bool IsFlagRegistered(const xstring& flag);
    xstring GetTestFlagValue(const xstring& flag);

    // --- hooks ---
    // What a project must supply has no body here, so a project that leaves one out does
    // not compile. The hooks with a body are empty (or answer "not handled") in this build.
    virtual void WakeAutomates(const xstring& state);
    // A registered automate of the number and class, or one made on demand by the
    // framework's factory; null: none.
    virtual TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId);
    // The automate that takes a received packet no automate waits for; (0, 0):
    // none.
    virtual std::pair<int32_t, int32_t> GetPacketSettings(const xstring& name, int32_t device,
                                                          const TParameters* parameters) = 0;
    virtual void RegisterProjectFlags() = 0;
    virtual void CreateProjectAutomates() = 0;
    virtual void OnShutdown() {}
    virtual void OnNewDay(const xtime& /*pmsDate*/) {}
    virtual void OnInit() {}
    virtual void OnConnectorDisconnected(const TConnectionHandle& /*link*/) {}
    virtual bool HandleDevicePacket(const xstring& /*name*/, const TParameters* /*parameters*/, int32_t /*device*/)
    {
        return false;
    }
    virtual void OnWakeupCall(const xstring& /*room*/, const TWakeupCall* /*pending*/, bool /*performed*/,
                              const TWakeupCall* /*next*/)
    {
    }
    virtual void OnWakeupCallExpired(const xstring& /*room*/, bool /*performed*/, const TWakeupCall* /*call*/) {}
    virtual void OnGuestMessageRemoved(const xstring& /*room*/, uint32_t /*resNo*/, int32_t /*number*/) {}
    virtual void OnGuestMessageAdded(const xstring& /*room*/, uint32_t /*resNo*/, int32_t /*number*/) {}
    virtual void OnGuestMessagesRemoved(const xstring& /*room*/, uint32_t /*resNo*/) {}
    virtual bool HandleProjectRequest(const xstring& /*function*/, const XXML* /*request*/) { return false; }
    // A PMS call to the own SOAP server that DispatchRequest did not handle; true: the
    // project answers on the server's connection itself. Empty in this build.
    virtual bool HandleSoapAction(const THttpIncoming* /*request*/, const xstring& /*function*/,
                                  TSocketBase* /*server*/, const TConnectionHandle& /*connection*/)
    {
        return false;
    }
    virtual bool SupportsRoomStatus() { return false; }

    // A device's status changed: reports it to the instance (command 11136) and schedules or
    // cancels the device's restart. Not a hook: no project can leave the restarts out.
    void RestartDevice(int32_t device, int32_t status);

    // --- PMS requests and server ids ---
    // True when the request was handed to a client connection; otherwise the
    // automate waits for the server id of the client. Throws
    // "Xml!=0 && HalvikCommunication" without a document or PMS link.
    bool SendPacket(int32_t client, const XXML* request, TAutomate* automate);
    void WaitForServerId(TAutomate* automate, int32_t client);
    void OnServerId(int32_t client);
    void GetServerIdAutomates(std::vector<std::pair<int32_t, int32_t>>& list);
    bool HasServerIdAutomates();
    void RemoveServerIdWaiter(TAutomate* automate);
    void LogReceived(const XXML* document);

    // --- communication handlers ---
    // device: number in the low 16 bits, subdevice in the high 16; 0: the
    // first handler. True when queued.
    bool SendDevicePacket(int32_t automate, int32_t automateClass, const xstring& name, const TParameters* parameters,
                          uint32_t device, bool confirm, uint32_t timeoutSeconds, bool registerPacket);
    // Takes the handler; the list owns it from now on.
    void AddHandler(std::unique_ptr<TDeviceHandler> handler);
    TDeviceHandler* FindHandler(int32_t device);
    // Calls visit for every handler under the handler-list lock.
    void VisitHandlers(const std::function<void(TDeviceHandler&)>& visit);
    TDeviceHandler* NextHandler(int32_t device);
    TDeviceHandler* FindHandlerByType(int32_t type);
    void DropHandler(TDeviceHandler* handler, bool activationFailed);
    void StopDevices();
    void DeleteHandlers();
    void StartCommunication();
    uint16_t GetRestartCount() const { return RestartCount; }
    void SetRestartCount(uint16_t count) { RestartCount = count; }

    // --- in-house changes ---
    void AnnounceGuest(bool pre, int32_t caller, const TReservation& reservation, const TRoomRef& room,
                       int32_t roomType);
    void ChangeGuest(bool pre, int32_t caller, const TReservation& reservation, const TRoomRef& room,
                     int32_t roomType, TFlagsXml& newFlags);
    void CheckOutGuest(int32_t caller, const TReservation& reservation);
    void SendCheckInStatus(int32_t client, uint32_t resNo, const TFlagsXml& compare);
    virtual void SendAuthorizationSwitches();

    // --- PMS calls without automate ---
    // True: handled. request may be null for "SyncStatus".
    bool DispatchRequest(const THttpIncoming* request, const xstring& function);

    // --- new day, wake-up calls, blocked lists ---
    void CheckNewDay(const xstring& date);
    void UpdateWakeupCall(const TRoomRef& room);
    bool IsBlocked(uint32_t kind, uint32_t code);
    void Block(uint32_t kind, uint32_t code);
    void ClearBlocked(uint32_t kind);
    // The lists behind IsBlocked, Block and ClearBlocked, shared with the posting automates.
    TBlockedLists& GetBlockedLists() { return Blocked; }
    // What the posting automates reach the PMS and the stores through.
    TPostingServices& GetPostingServices();
    // A room's status from the PMS; this build keeps none.
    void OnRoomStatus(const TRoomRef& /*room*/, int32_t /*status*/) {}

    // --- TAutomateHost ---
    void Log(const xstring& text, int32_t level) override;
    TMessages* GetMessages() override { return MessagesView.load(); }
    THoldEvent& GetHoldEvent() override { return HoldEvent; }
    bool TriggerFunction(int32_t code, int32_t parameter = 0) override;
    void EmergencyShutdown(const xstring& text) override;
    int32_t GetFirstClient() override;

    // The queue's way back: an automate that is not idle is removed. Its thread when it did not
    // stop in time, else null.
    const XThread* RemoveBusyAutomate(int32_t number, int32_t automateClass);
    // Whether the thread is that of a kept automate that still runs.
    bool IsKeptRunning(const XThread* automate);

    TDispatcherInstance& GetInstance() { return *Instance; }

    static constexpr uint16_t kMaxRestartCount = 11;
    static constexpr int64_t kRestartStepSeconds = 30;
    static constexpr uint32_t kRestartTaskFlags = 22;
    static constexpr uint32_t kStartMessagesFlags = 6;
    static constexpr int64_t kDeactivateMargin = 10;
    // A PMS date further ahead than this is refused.
    static constexpr int64_t kMaxDayStep = 31;

protected:
    // Starts the automate's thread and waits for its Init (TAutomate::Start).
    virtual bool StartThread(TAutomate& automate, uint32_t stackSize);
    // The factory table's recipe of the number; empty when it makes nothing here.
    TAutomateRecipe FindRecipe(int32_t number);
    // LoadAutomate with the recipe that makes a missing automate.
    TAutomate* LoadWith(int32_t number, int32_t automateClass, int32_t messageId, const TAutomateRecipe& recipe);

private:
    struct TRegistered {
        std::unique_ptr<TAutomate> Automate;
        std::vector<int32_t> MessageIDs;
    };
    using TRegistry = std::map<TAutomate*, TRegistered>;
    // Ends a pin: the automate may be freed once no pin holds it.
    struct TUnpin {
        TDispatcher* Owner = nullptr;
        void operator()(TAutomate* automate) const;
    };
    using TPinned = std::unique_ptr<TAutomate, TUnpin>;

    // Under the registry lock.
    TAutomate* FindRegisteredLocked(int32_t number, int32_t automateClass) const;
    // The registered automate, else one kept apart while its Init ran that is ready now
    // (registered here): one started outside LoadAutomate is found too.
    TAutomate* FindOrAdoptReadyLocked(int32_t number, int32_t automateClass);
    int32_t ChooseClassLocked(int32_t number, int32_t automateClass, int32_t messageId, TAutomate*& idle);
    int32_t LowestFreeClassLocked(int32_t number) const;
    // An automate kept apart while its Init ran, registered once ready; true
    // while one of the number and class is still starting.
    bool AdoptStartedLocked(int32_t number, int32_t automateClass, TAutomate*& adopted);
    TAutomate* RegisterLocked(std::unique_ptr<TAutomate>& automate);
    // Starts an automate reserved in Launching, without the registry lock, and files it by
    // the outcome. failures: failed starts in a row before this one; onDemand: log the
    // load of a started one.
    TAutomate* Launch(std::unique_ptr<TAutomate> automate, uint32_t stackSize, int32_t failures, bool onDemand);
    void LogLoaded(const TAutomate& automate);
    // Logs a failed start, wakes the dispatcher thread for its retry and reports the
    // tenth failure in a row. Without the registry lock.
    void OnStartFailed(int32_t number, int32_t automateClass, int32_t failures);
    // The number and class are being started or wait for a start retry.
    bool IsLaunchingLocked(int32_t number, int32_t automateClass) const;
    // Takes the automate out of the registry; null when it is not registered.
    std::unique_ptr<TAutomate> TakeLocked(TAutomate* automate);
    // Stops the automate within the time and frees it, or keeps it while its
    // thread runs; its thread then, else null.
    const XThread* Dispose(std::unique_ptr<TAutomate> automate, uint32_t milliseconds);
    // Under the main lock: frees the flags, the queue and the registry.
    void FreeShared();
    // Waits a bounded time for the connector's remote devices to go inactive, then ends
    // the connector link.
    void StopConnector();
    // Waits for kept automates and frees them; no lock may be held.
    void WaitForKept();
    // Under the registry lock: keeps the registered automate from being freed until the
    // pin goes, so that it can be used after the lock is let go.
    TPinned PinLocked(TAutomate* automate);
    // Waits until no pin holds the automate (null: any automate).
    void WaitUnpinned(const TAutomate* automate);
    // The marked flags, for the in-house store.
    std::vector<xstring> GetMarkedFlags();
    void ScheduleIdleShutdown();
    void LogShutdown(const TAutomate& automate, const char* reason);
    // Enters the automate for the client unless a server id came after
    // seenServerIds was read; then it is woken at once. Under the registry lock.
    void WaitForServerIdLocked(TAutomate* automate, int32_t client, uint64_t seenServerIds);
    bool IsMovesAllowed();
    bool IsReportChanges();
    // An order with class 1, queue 0, origin 0, due now.
    void AppendOrder(int32_t messageId, int32_t automate, int32_t client, const xstring& command,
                     const xstring& flags, uint32_t resNo);
    // The enabled clients of the store, without the terminating 0.
    std::vector<int32_t> EnabledClients();
    bool DispatchAuthorizations(const THttpIncoming& request, const xstring& function);
    bool DispatchChangeGuestcard(const THttpIncoming& request);
    bool DispatchChangeGuestcardResult(const THttpIncoming& request);
    bool DispatchNewDay(const THttpIncoming& request);
    bool DispatchSyncStatus();
    bool DispatchRoomStatus(const THttpIncoming& request);
    bool IsClientEnabled(int32_t client);
    void RefuseNewDay(const xstring& date);

    // After the queue lock, before an automate's lock. An automate thread takes it inside
    // its own lock (sends, the flags); that reverse order never waits, since under the
    // registry lock an automate is reached only through try-locks and reads that never
    // lock (the accepted kinds, state and idleness). Before the stores' locks and the
    // database handle.
    const std::unique_ptr<platform::TCriticalSection> RegistryLock = std::make_unique<platform::TCriticalSection>();
    const std::unique_ptr<platform::TCriticalSection> HandlerListLock = std::make_unique<platform::TCriticalSection>();
    TDispatcherInstance* const Instance;
    // Outlives the automates that use it.
    const std::unique_ptr<TPostingServicesAdapter> PostingServices;
    std::unique_ptr<TQueueLink> QueueLink;
    std::unique_ptr<TMessages> Messages;
    // What other threads read of Messages: set once the queue is built, cleared before it goes.
    std::atomic<TMessages*> MessagesView{nullptr};
    std::unique_ptr<TRegistry> Registry;
    // Threads running Init past the start wait.
    std::vector<std::unique_ptr<TAutomate>> Starting;
    // Automates a caller is starting without the registry lock; the caller owns them.
    std::vector<const TAutomate*> Launching;
    // Automates whose thread did not start, waiting for their next try.
    struct TStartRetry {
        std::unique_ptr<TAutomate> Automate;
        uint32_t StackSize = 0;
        int32_t Failures = 0;
        uint64_t Due = 0;
    };
    std::vector<TStartRetry> StartRetries;
    // Threads that did not stop in time; freed once they ended.
    std::vector<std::unique_ptr<TAutomate>> Kept;
    // Leaf lock of Kept.
    std::mutex KeptMutex;
    // Pinned automates and how many pins hold each; a pinned automate is freed only once
    // its count is gone. Leaf lock PinMutex.
    std::map<const TAutomate*, uint32_t> Pinned;
    std::mutex PinMutex;
    std::condition_variable Unpinned;
    std::unique_ptr<std::map<xstring, bool>> Flags;
    THoldEvent HoldEvent;
    bool BalancerEnabled = false;
    bool BalancerActive = false;
    uint16_t BalancerThreshold = kDefaultThreshold;
    bool ClientLocking = false;
    // Client number → automates waiting for its server id; under the registry lock.
    std::unique_ptr<std::map<int32_t, std::vector<TAutomate*>>> ServerIdWaiters;
    // Server ids detected so far; a send that read an older count wakes its
    // automate itself instead of waiting for a detection that already came.
    std::atomic<uint64_t> ServerIdCount{0};
    // Under the handler-list lock, which is taken inside the registry lock.
    std::vector<std::unique_ptr<TDeviceHandler>> Handlers;
    std::unique_ptr<TCommunicationThread> Communication;
    std::atomic<uint16_t> RestartCount{0};
    TBlockedLists Blocked;
    std::atomic<bool> Initialised{false};
    // Automates may be made: from the start of Init to the start of Shutdown.
    std::atomic<bool> Creating{false};
};
