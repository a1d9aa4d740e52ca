/*
 * Tracks connections whose request waits for an automate. One watcher thread runs posted work and
 * delivers answers, wakes released entries once their delay has passed, and hands overdue ones to
 * the overdue callback. An entry that is taken, woken or due moves from entries_ to delivering_,
 * and a TDelivery owns that move: its destruction removes the entry from delivering_ and notifies
 * delivered_, which RemoveAutomate waits on. Automate calls and the overdue callback run without
 * mutex_ held, and the watcher is notified on registration or release only when WatchSleepsPast
 * holds for the new moment.
 */
#include "project/halvik/pending_requests.h"

#include <algorithm>
#include <chrono>

#include "generic/xml/xsoap.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"

// The source is left without an owner, so only one of the two ends the delivery.
TPendingRequests::TDelivery::TDelivery(TDelivery&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_)
{
}

TPendingRequests::TDelivery& TPendingRequests::TDelivery::operator=(TDelivery&& other) noexcept
{
    if (this != &other) {
        // A delivery that this object still owns is ended before it takes over another.
        if (owner_)
            owner_->EndDelivery(entry_);
        owner_ = std::exchange(other.owner_, nullptr);
        entry_ = other.entry_;
    }
    return *this;
}

TPendingRequests::TDelivery::~TDelivery()
{
    if (owner_)
        owner_->EndDelivery(entry_);
}

TPendingRequests::TPendingRequests(TOverdue overdue) : overdue_(std::move(overdue))
{
    watch_ = std::thread([this] { Watch(); });
}

TPendingRequests::~TPendingRequests()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (watch_.joinable())
        watch_.join();
}

// Refuses a second unreleased entry for the same connection. An entry without an automate gets
// zero number, class and request; Find and Count ignore it, and Release erases it.
bool TPendingRequests::Register(const TConnectionHandle& connection, TAutomate* automate, uint64_t request)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const TEntry& entry : entries_)
            if (entry.Handle() == connection && !entry.Released)
                return false;
        TEntry entry;
        // The Id identifies the entry's copy in delivering_ when the delivery ends, because
        // entries are copied by value.
        entry.Id = ++lastId_;
        entry.Socket = connection.Socket;
        entry.Generation = connection.Generation;
        entry.Automate = automate;
        entry.Number = automate ? automate->GetAutomateNumber() : 0;
        entry.Class = automate ? automate->GetAutomateClass() : 0;
        entry.Request = automate ? request : 0;
        entry.Registered = xtime(true);
        entry.RegisteredTick = platform::GetTickCount64();
        entries_.push_back(entry);
        // The entry becomes due one scaled answer timeout after its registration tick.
        wake = WatchSleepsPast(entry.RegisteredTick + platform::ScaledMs(kAnswerTimeoutMs));
    }
    if (wake)
        changed_.notify_all();
    return true;
}

// Marked Closing, the entries stay in the list but the watcher no longer reports them overdue.
// Entries that are already Closing are not returned twice.
std::vector<TPendingRequests::TEntry> TPendingRequests::Abandon(const TAutomate* automate)
{
    std::vector<TEntry> left;
    if (!automate)
        return left;
    std::lock_guard<std::mutex> lock(mutex_);
    for (TEntry& entry : entries_) {
        if (entry.Automate == automate && !entry.Released && !entry.Closing) {
            entry.Closing = true;
            left.push_back(entry);
        }
    }
    return left;
}

bool TPendingRequests::Find(const TConnectionHandle& connection, TEntry& found)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TEntry& entry : entries_) {
        if (entry.Handle() == connection && !entry.Released && entry.Automate) {
            found = entry;
            return true;
        }
    }
    return false;
}

// Released entries are not taken. Without a match the TDelivery is empty and ends nothing.
TPendingRequests::TDelivery TPendingRequests::Take(const TConnectionHandle& connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&connection](const TEntry& entry) {
        return entry.Handle() == connection && !entry.Released;
    });
    if (it == entries_.end())
        return TDelivery();
    const TEntry entry = *it;
    entries_.erase(it);
    delivering_.push_back(entry);
    return TDelivery(this, entry);
}

// delayMs is added unscaled: released at tick 5000 with 1000, the entry is woken once the tick
// reaches 6000.
bool TPendingRequests::Release(const TConnectionHandle& connection, uint32_t delayMs, TEntry& released)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&connection](const TEntry& entry) {
            return entry.Handle() == connection && !entry.Released;
        });
        if (it == entries_.end())
            return false;
        if (!it->Automate) {
            entries_.erase(it);
            return false;
        }
        it->Released = true;
        it->WakeTick = platform::GetTickCount64() + delayMs;
        released = *it;
        wake = WatchSleepsPast(it->WakeTick);
    }
    if (wake)
        changed_.notify_all();
    return true;
}

// ReceiveAnswer runs later on the watcher thread, and the entry stays in delivering_ until that
// answer is destroyed.
void TPendingRequests::Deliver(TDelivery delivery, std::unique_ptr<XSOAP> answer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(TAnswer{std::move(delivery), std::move(answer)});
    }
    changed_.notify_all();
}

void TPendingRequests::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void TPendingRequests::RemoveAutomate(int32_t number, int32_t automateClass)
{
    const auto same = [number, automateClass](const TEntry& entry) {
        return entry.Automate && entry.Number == number && entry.Class == automateClass;
    };
    // The pulled answers are destroyed with the lock released, because each TDelivery's destructor
    // locks mutex_ in EndDelivery.
    std::deque<TAnswer> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), same), entries_.end());
    for (auto it = answers_.begin(); it != answers_.end();) {
        if (same(it->Delivery.Entry())) {
            dropped.push_back(std::move(*it));
            it = answers_.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    dropped.clear();
    lock.lock();
    // Waits until no delivery of this automate is still in flight on another thread.
    delivered_.wait(lock, [&] { return std::none_of(delivering_.begin(), delivering_.end(), same); });
}

// Every entry is woken, released or not and with or without an automate. The deliveries end when
// woken goes out of scope.
void TPendingRequests::WakeAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<TDelivery> woken;
    for (const TEntry& entry : entries_) {
        delivering_.push_back(entry);
        woken.emplace_back(this, entry);
    }
    entries_.clear();
    lock.unlock();
    for (const TDelivery& delivery : woken)
        EndRequestOf(delivery.Entry());
}

void TPendingRequests::DeliverAnswers(std::unique_lock<std::mutex>& lock)
{
    // Posted work runs before answers, each call with the lock released.
    while (!work_.empty()) {
        const std::function<void()> work = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
    while (!answers_.empty()) {
        {
            TAnswer answer = std::move(answers_.front());
            answers_.pop_front();
            lock.unlock();
            if (TAutomate* const automate = answer.Delivery.Automate())
                automate->ReceiveAnswer(answer.Answer.get(), answer.Delivery.Entry().Request);
        }
        lock.lock();
    }
}

size_t TPendingRequests::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Released entries count as well, as long as they have an automate.
    return size_t(std::count_if(entries_.begin(), entries_.end(), [](const TEntry& entry) { return entry.Automate; }));
}

void TPendingRequests::EndDelivery(const TEntry& ended)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(delivering_.begin(), delivering_.end(),
                                     [&](const TEntry& entry) { return entry.Id == ended.Id; });
        if (it != delivering_.end())
            delivering_.erase(it);
    }
    delivered_.notify_all();
}

void TPendingRequests::EndRequestOf(const TEntry& entry)
{
    if (entry.Automate)
        entry.Automate->EndRequest(entry.Request);
}

// Wakes released automates whose back-off has passed and closes connections whose answer
// is overdue; sleeps until the earliest of these moments or a change.
void TPendingRequests::Watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        DeliverAnswers(lock);
        const uint64_t now = platform::GetTickCount64();
        const uint64_t answerLimit = platform::ScaledMs(kAnswerTimeoutMs);
        // Without an earlier moment it looks again after one answer limit: an entry registered
        // meanwhile is not due before, so registering it need not wake this thread.
        uint64_t next = now + answerLimit;
        std::vector<TDelivery> due;
        std::vector<TEntry> overdue;
        for (auto it = entries_.begin(); it != entries_.end();) {
            // A released entry whose wake tick has come leaves the list and is woken through a
            // delivery.
            if (it->Released && it->WakeTick <= now) {
                delivering_.push_back(*it);
                due.emplace_back(this, *it);
                it = entries_.erase(it);
                continue;
            }
            if (it->Released) {
                next = std::min(next, it->WakeTick);
            } else if (!it->Closing) {
                const uint64_t limit = it->RegisteredTick + answerLimit;
                // Registered at tick 10000 with a scaled limit of 30000, the entry is reported at
                // tick 40000 or later.
                if (limit <= now) {
                    it->Closing = true;
                    overdue.push_back(*it);
                } else {
                    next = std::min(next, limit);
                }
            }
            ++it;
        }
        if (!due.empty() || !overdue.empty()) {
            lock.unlock();
            for (const TDelivery& delivery : due)
                EndRequestOf(delivery.Entry());
            due.clear();
            for (const TEntry& entry : overdue)
                overdue_(entry);
            lock.lock();
            // The list is scanned again, because the callbacks ran unlocked and entries may have
            // changed meanwhile.
            continue;
        }
        // Answers, work or a stop that arrived while the lock was free are handled without
        // sleeping.
        if (!answers_.empty() || !work_.empty() || stop_)
            continue;
        watchUntil_ = next;
        // next is always later than now here, since due wake ticks and passed limits were handled
        // above.
        changed_.wait_for(lock, std::chrono::milliseconds(next - now));
        watchUntil_ = kWatchRunning;
    }
    // Answers and work queued before the stop are still delivered once.
    DeliverAnswers(lock);
}
