#pragma once
// TPendingRequests: the automates that wait for an answer, at most one per connection,
// and the work on them, done by a thread of its own so that the socket thread never waits
// for an automate: answers are handed to their automates there, an answer that does not
// come within the answer time-out has its connection closed, and an automate released
// after a lost connection is woken once its back-off has passed. Work posted by the owner
// (reports to the link and the dispatcher) runs there too.
//
// An automate handed out for an answer or a wake-up is marked as being delivered until
// the caller is done with it; RemoveAutomate waits for that, so an automate is never
// used after the dispatcher removed it. No lock of this object is held while an automate
// is called.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <deque>
#include <memory>

#include "generic/date/xtime.h"
#include "generic/socket/connectionhandle.h"

class TAutomate;
class XSOAP;

class TPendingRequests {
public:
    // The longest wait for an answer (scaled by the time scale).
    static constexpr uint32_t kAnswerTimeoutMs = 120000;

    struct TEntry;
    // Called on the watch thread, without a lock, for a connection whose answer is overdue
    // (number and class 0 when no automate waits).
    using TOverdue = std::function<void(const TEntry& entry)>;

    struct TEntry {
        uint64_t Id = 0;
        int Socket = -1;
        // The connection's generation on Socket (the socket library's); it is closed by it, so
        // a descriptor number reused meanwhile is never closed.
        uint64_t Generation = 0;
        TAutomate* Automate = nullptr;
        int32_t Number = 0;
        int32_t Class = 0;
        // The automate's number of the request (TAutomate::AwaitNewRequest); 0 without automate.
        uint64_t Request = 0;
        xtime Registered;
        uint64_t RegisteredTick = 0;
        // Released after the connection ended: woken at WakeTick.
        bool Released = false;
        uint64_t WakeTick = 0;
        // The connection was closed for an overdue answer, or left for a later request.
        bool Closing = false;

        TConnectionHandle Handle() const { return {Socket, Generation}; }
    };

    // An automate handed out; while it lives, RemoveAutomate for that automate waits.
    class TDelivery {
    public:
        TDelivery() = default;
        TDelivery(TPendingRequests* owner, const TEntry& entry) : owner_(owner), entry_(entry) {}
        TDelivery(TDelivery&& other) noexcept;
        TDelivery& operator=(TDelivery&& other) noexcept;
        TDelivery(const TDelivery&) = delete;
        ~TDelivery();

        TAutomate* Automate() const { return entry_.Automate; }
        const TEntry& Entry() const { return entry_; }

    private:
        TPendingRequests* owner_ = nullptr;
        TEntry entry_;
    };

    explicit TPendingRequests(TOverdue overdue);
    ~TPendingRequests();
    TPendingRequests(const TPendingRequests&) = delete;
    TPendingRequests& operator=(const TPendingRequests&) = delete;

    // A request went out on the connection (its handle closes it); automate is null for one
    // that no automate waits for (its connection is still closed when the answer is overdue),
    // request is the automate's number of it (0: none). False when the connection already has
    // an entry. The entries are found by handle: an earlier connection on the same descriptor
    // number never finds a later one's.
    bool Register(const TConnectionHandle& connection, TAutomate* automate, uint64_t request = 0);
    // The automate's requests still waiting on an open connection are left: their entries,
    // returned for the caller to close their connections, count as closing; what still comes
    // on them carries their old request numbers.
    std::vector<TEntry> Abandon(const TAutomate* automate);
    // The connection's waiting automate without removing it; false when none.
    bool Find(const TConnectionHandle& connection, TEntry& entry);
    // Removes the connection's entry and hands its automate out (empty when none).
    TDelivery Take(const TConnectionHandle& connection);
    // The connection ended: its automate is woken after delayMs (real milliseconds).
    // False when no automate waited on it.
    bool Release(const TConnectionHandle& connection, uint32_t delayMs, TEntry& entry);
    // Forgets every entry of that automate and waits until it is no longer handed out.
    void RemoveAutomate(int32_t number, int32_t automateClass);
    // Hands the answer to the delivery's automate on the watch thread.
    void Deliver(TDelivery delivery, std::unique_ptr<XSOAP> answer);
    // Runs the work on the watch thread, in order, with no lock of the caller held.
    void Post(std::function<void()> work);
    // Wakes every automate that waits or was released, and forgets them; answers already
    // handed over are still delivered by the watch thread. Ends their requests
    // (TAutomate::EndRequest), which takes no automate lock, so it may be called under locks
    // that automates wait for.
    void WakeAll();
    size_t Count();

private:
    struct TAnswer {
        TDelivery Delivery;
        std::unique_ptr<XSOAP> Answer;
    };

    void Watch();
    // Hands over the queued answers and runs the posted work; called with the lock held,
    // returns with it held.
    void DeliverAnswers(std::unique_lock<std::mutex>& lock);
    void EndDelivery(const TEntry& entry);
    // The entry's request ended without an answer.
    static void EndRequestOf(const TEntry& entry);
    // Wakes the watch thread when it sleeps beyond the tick due; called with the lock held.
    bool WatchSleepsPast(uint64_t due) const { return watchUntil_ != kWatchRunning && due < watchUntil_; }

    // The watch thread is between two waits: it looks at every entry before it waits again.
    static constexpr uint64_t kWatchRunning = 0;

    const TOverdue overdue_;
    std::mutex mutex_;
    // Wakes the watch thread: work, an answer, or an entry due before it would wake.
    std::condition_variable changed_;
    // Wakes RemoveAutomate when a delivery ended.
    std::condition_variable delivered_;
    // The tick the watch thread sleeps until, or kWatchRunning.
    uint64_t watchUntil_ = kWatchRunning;
    std::vector<TEntry> entries_;
    std::vector<TEntry> delivering_;
    std::deque<TAnswer> answers_;
    std::deque<std::function<void()>> work_;
    uint64_t lastId_ = 0;
    bool stop_ = false;
    std::thread watch_;
};
