#pragma once
// TAutomate: the engine of every automate. Named states entered with a time-out, a thread
// that sleeps on six manual-reset events (the lowest set index wins), one queued order at
// a time, the PMS answers and the device packets that reach it.
//
// A most-derived automate stops the thread in its own destructor (Stop), before its
// members go: the thread calls its virtual handlers.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "generic/string/xstring.h"
#include "generic/thread/thread.h"
#include "platform/event.h"
#include "project/automate/automate_numbers.h"
#include "project/automate/packet_data.h"

class TAutomateHost;
class TFlagsXml;
class TQueuedMessage;
class XSOAP;
class XXML;
class xstream;

// Lock order: queue lock, registry lock, then the automate lock. The automate thread holds
// its own lock for each wake-up and takes the queue lock (to finish its order, append a
// follow-up or change the order's flags) and the registry lock (to send, to read the
// flags) inside it. That reverse order never waits: a thread holding the queue or the
// registry lock reaches an automate only through try-locks (IsIdle, IsLocked,
// TryAssignMessage, TryGetStatus) and reads that never lock (the accepted kinds, fixed
// once Init ran; the state). Host calls that may take other locks (the idle command) are
// made after the automate lock is left.
class TAutomate : public TSharedLock, public XThread {
public:
    enum : int32_t { STATE_IDLE = 1, STATE_DELAY = 2, STATE_BUSY = 3 };
    enum : int32_t {
        REASON_DONE = 0,
        REASON_TIMEOUT = 1,
        REASON_CLEANUP = 2,
        REASON_SOCKET_DATA_ERROR = 3,
        REASON_RETRY = 4
    };
    // The six events in order of priority (index 0 first).
    static constexpr uint32_t EVENT_WAKE = 0;
    static constexpr uint32_t EVENT_MESSAGE = 1;
    static constexpr uint32_t EVENT_RESPONSE = 2;
    static constexpr uint32_t EVENT_PACKET = 3;
    static constexpr uint32_t EVENT_USER = 4;
    static constexpr uint32_t EVENT_STOP = 5;
    static constexpr uint32_t EVENT_COUNT = 6;

    static constexpr int32_t kInfinite = -1;
    static constexpr int32_t kDefaultIdleTimeout = 3600000;
    // The stop bound: once a stop is asked, no state waits past this long after it (scaled),
    // whatever answer arrives; a state entered after the bound ended is left at once, its order
    // kept.
    static constexpr int32_t kStopStateTimeout = 2000;
    // Instance command: an automate's idle time ran out.
    static constexpr int32_t kIdleCommand = 11112;
    // Orders of kinds an automate does not accept are parked for this number.
    static constexpr int32_t kParkedAutomate = automate_number::kParked;
    static constexpr int32_t kInterfaceErrorAutomate = automate_number::kInterfaceError;
    static constexpr uint32_t kStartWait = 2500;
    static constexpr uint32_t kMinimumStackSize = 1024 * 1024;
    // Retries of a kept order: the first after 1 s, doubling up to 5 min; the tenth
    // failure in a row is reported once as an interface error.
    static constexpr int32_t kRetryFirstDelay = 1000;
    static constexpr int32_t kRetryMaxDelay = 300000;
    static constexpr int32_t kRetryFailuresReported = 10;

    TAutomate(TAutomateHost& dispatcher, int32_t automateNumber, int32_t automateClass);
    ~TAutomate() override;

    // --- life cycle (the dispatcher) ---
    // Starts the thread (stack at least 1 MiB) and waits up to 2500 ms until Init ran;
    // false when the thread ended or did not get there in time.
    bool Start(uint32_t stackSize = kMinimumStackSize);
    // Asks the thread to end (terminate flag and StopEvent) and waits; false when it did
    // not end within the time. A thread still running is never freed: the destructor waits.
    bool Stop(uint32_t milliseconds);

    // --- states ---
    void AddState(const xstring& name);
    void ChangeState(const xstring& name, int32_t timeout);
    void ChangeState(int32_t id, int32_t timeout, bool quiet);
    xstring GetStateName();
    // The same without the lock, for status reads that must not block: the states are
    // registered by Init before the automate is ready, and only the current id changes.
    xstring GetStateNameNow() const;
    int32_t GetCurrentState() const { return CurrentState; }
    // Tick count (ms) when the current state was entered; 0 before the first change.
    // Never blocks.
    uint64_t GetStateStart() const { return StateStart; }
    int32_t GetStateTimeout() const { return StateTimeout; }
    int64_t UpdateTimeout();
    void RestartTimeout();

    // --- status queries: never block ---
    bool IsIdle(bool withoutMessage);
    bool IsLocked();
    bool IsIdleWithoutTimeout();
    bool IsMessageAccepted(int32_t messageId);
    int32_t GetMessageRef();
    // The accepted MessageIDs, empty until Init ran; never locks.
    std::vector<int32_t> GetMessageIDs();
    // What status listings show; copied only when the lock is free at once (false otherwise).
    struct TStatus {
        // Tick count (ms) when the current state was entered; 0: never.
        uint64_t StateStart = 0;
        // Failures of the order in hand in a row.
        int32_t Failures = 0;
        // Received device packets not handled yet.
        uint32_t Packets = 0;
    };
    bool TryGetStatus(TStatus& status);
    // True once Init ran on the automate thread and the automate entered the idle state.
    bool IsReady() const { return ReadyEvent.IsSet(); }

    // --- work handed over by other threads ---
    void AssignMessage(TQueuedMessage* message);
    // For a caller holding the queue lock: assigns only when the lock is free at once and
    // the automate is idle without an order; false leaves the entry pending.
    bool TryAssignMessage(TQueuedMessage* message);
    // A PMS answer (null: none arrived).
    void ReceivePacket(XSOAP* answer);

    // --- the PMS request in flight (the PMS link calls these) ---
    // A request went out for this automate: its number, which its answer and the end of its
    // connection carry. The automate waits for its newest request only, and for none once it
    // took its answer or left the waiting for the idle state.
    uint64_t AwaitNewRequest();
    // The request did not go out after all.
    void CancelRequest(uint64_t request);
    // The request's connection ended without an answer: the automate is woken to try again,
    // unless it no longer waits for that request (one line then). Takes no lock but the
    // log's: callers may hold locks that the automate waits for.
    void EndRequest(uint64_t request);
    // The answer of a request; dropped with one line unless the automate waits for it. Held
    // until the thread takes it, before a wake-up or a time-out that came beside it; the
    // request is checked again then, and going idle drops it.
    void ReceiveAnswer(XSOAP* answer, uint64_t request);
    // The request waited for; 0: none.
    uint64_t GetAwaitedRequest() const { return AwaitedRequest; }
    void AddPacket(const xstring& name, std::unique_ptr<TParameters> parameters, int32_t value);
    void QueuePacket(std::unique_ptr<TPacketData> packet);
    void SendInterfaceError(const xstream& text);

    // The communication handler calls these, then sets UserEvent or WakeEvent.
    virtual void OnPacketSent(int32_t /*subdevice*/, uint32_t /*length*/) {}
    virtual void OnPacketFailed(int32_t /*subdevice*/, uint32_t /*bytesSent*/) {}

    platform::TEvent& GetWakeEvent() { return Events[EVENT_WAKE]; }
    platform::TEvent& GetUserEvent() { return Events[EVENT_USER]; }
    platform::TEvent& GetStopEvent() { return Events[EVENT_STOP]; }

    int32_t GetAutomateNumber() const { return AutomateNumber; }
    int32_t GetAutomateClass() const { return AutomateClass; }
    const xstring& GetPrefix() const { return Prefix; }

protected:
    // --- handlers, all on the automate thread under its lock ---
    virtual void OnTimeout();
    virtual void Trigger(bool passive);
    // The thread ended by a fatal signal or an escaping exception.
    virtual void OnException(int32_t level, const xstring& text);
    virtual void LogError(const xstring& text);
    virtual void Retry();
    virtual void HandleBufferedMessage() = 0;
    virtual void HandleDeviceMessage();
    // The response event: the answer in Response goes to HandleDeviceMessage. An automate
    // that collects answers elsewhere (without taking its lock on the delivering thread)
    // moves them into Response here.
    virtual void OnResponse();
    virtual void OnPacket();
    virtual void OnUserEvent() {}
    virtual void Process();
    virtual void OnStart() {}
    virtual void Init() = 0;

    void ChangeToIdleState(int32_t reason);
    // Posts the instance command once the automate lock is left (the instance may take
    // locks of its own); a later call in the same round replaces it.
    void PostCommand(int32_t code) { PendingCommand = code; }
    void LogReceived();
    void Log(const xstring& text, int32_t level);
    bool HasPackets() const { return !Packets.empty(); }
    // Id of the registered state of that name, 0 when there is none.
    int32_t FindState(const xstring& name) const;
    platform::TEvent& Event(uint32_t index) { return Events[index]; }

    // Filled by Init and not changed afterwards: others read it without the lock once
    // the automate is ready.
    std::vector<int32_t> MessageIDs;
    std::map<int32_t, xstring> AutomateStates;
    // Tick count (ms) when the current state was entered; 0: never.
    std::atomic<uint64_t> StateStart{0};
    // Milliseconds of the current state (unscaled); -1: none.
    std::atomic<int32_t> StateTimeout{kInfinite};
    int32_t IdleTimeout = kDefaultIdleTimeout;
    std::atomic<int32_t> CurrentState{0};
    int32_t RetryCount = 0;
    TAutomateHost& Dispatcher;
    TQueuedMessage* BufferedMessage = nullptr;
    std::unique_ptr<TFlagsXml> BufferedCommand;
    std::unique_ptr<XXML> Response;
    std::deque<std::unique_ptr<TPacketData>> Packets;
    const xstring Prefix;
    const int32_t AutomateNumber;
    const int32_t AutomateClass;

private:
    void Execute() final;
    void OnException(const std::string& text) final;
    void OnFatalError(int signal, const std::string& text) final;
    void OnStop() final;

    // One round of the thread body after the wait; states is the count of state changes
    // when the wait began. False ends the body.
    bool HandleWakeUp(uint32_t result, bool passive, uint64_t states);
    // The same; an exception of a handler is logged and the order in hand kept for a retry.
    bool HandleWakeUpGuarded(uint32_t result, bool passive, uint64_t states);
    void RecoverFromException(const std::string& text);
    // A wake-up while a request is under way that is not the end of that request.
    bool IsStaleWake();
    // The event to handle: the held answer's before a wake-up or a time-out beside it.
    uint32_t AnswerFirst(uint32_t result);
    // The held answer is still the awaited one's: it is taken (true), else dropped with a line.
    bool TakeHeldAnswer();
    // Going idle: a held answer is dropped.
    void DropHeldAnswer();
    void DropAnswer(const char* what);
    // An answer (request 0: given without a number) becomes the one the thread takes next.
    void HoldAnswer(XSOAP* answer, uint64_t request);
    void HandleMessageEvent(bool passive);
    // False ends the body.
    bool HandleStateTimeout(bool passive);
    bool HandleDelayTimeout();
    // The order in hand is started, or parked for automate 99 when not accepted.
    void StartBufferedMessage();
    void ParkBufferedMessage();
    void FinishBufferedMessage();
    // A kept order waits for its next try (reasons 1, 3 and 4).
    void ScheduleRetry();
    // The wait of the current state in real milliseconds, within the stop bound.
    uint32_t WaitTime() const;
    // The time-out (unscaled) cut to what is left of the stop bound; unchanged before a stop.
    int32_t StopBounded(int32_t timeout) const;
    // The current state runs from now with the time-out, cut to the stop bound.
    void EnterState(int32_t timeout);
    // The current state was entered once the stop bound had ended.
    bool IsPastStopBound() const;
    // The order in hand ends as kept (as done when its result is stored already) with the reason.
    void EndKeepingOrder(int32_t reason);
    void AssignLocked(TQueuedMessage* message);
    void LogStateChange(const xstring& name, int32_t timeout, bool withRef);
    // Busy fault: stays in the current state for the wait.
    void RestartStateFor(int32_t wait);
    void SetResponseFault(const xstring& code, const xstring& text);
    void SetResponseAnswer(const xstring& text);

    platform::TEvent Events[EVENT_COUNT];
    platform::TEvent ReadyEvent;
    // Failures of the order in hand in a row (reasons 1, 3, 4); 0 for a new order.
    int32_t FailureCount = 0;
    // The idle time-out starts the kept order again.
    bool RetryDue = false;
    // Instance command to post once the lock is left; 0: none.
    int32_t PendingCommand = 0;
    // Tick count (ms) when the stop bound ends; 0: no stop asked. Set once, by the first stop.
    std::atomic<uint64_t> StopBoundEnd{0};
    // Counts the state changes: a time-out of the wait is the current state's only while
    // no other thread changed the state meanwhile.
    std::atomic<uint64_t> StateChanges{0};
    // PMS requests: the last number given, the one waited for (0: none) and the last one
    // whose connection ended without an answer.
    std::atomic<uint64_t> LastRequest{0};
    std::atomic<uint64_t> AwaitedRequest{0};
    std::atomic<uint64_t> EndedRequest{0};
    // The request whose answer Response holds until the thread takes it; 0: none, or an
    // answer given without a number.
    uint64_t AnsweredRequest = 0;
};
