/*
 * Implements manual-reset events: Set wakes every Wait, and the event stays set until Reset.
 * WaitAny registers one shared Waiter with each event, and Set flags and notifies every registered
 * Waiter. The waiting thread then polls the events in order, so the lowest index that is set wins.
 */
#include "platform/event.h"

#include <algorithm>
#include <chrono>

namespace platform {

TEvent::TEvent(bool initiallySet) : set_(initiallySet) {}

TEvent::~TEvent() = default;

void TEvent::Set()
{
    std::vector<std::shared_ptr<Waiter>> toWake;
    {
        // Notified under the lock: a waiter that sees the event set may destroy it as soon
        // as the lock is free, so nothing of the event is touched after that.
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        // The shared_ptr copies keep each Waiter alive after the event lock is released, even if
        // its WaitAny returns and unregisters it meanwhile.
        toWake = waiters_;
        cv_.notify_all();
    }
    for (const auto& waiter : toWake) {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->woken = true;
        waiter->cv.notify_all();
    }
}

void TEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool TEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool TEvent::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (milliseconds == INFINITE) {
        cv_.wait(lock, [this] { return set_; });
        return true;
    }
    // Returns whether the event was set when the wait ended; 0 milliseconds only checks.
    return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

size_t TEvent::WaitAnyWaiters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_.size();
}

void TEvent::AddWaiter(const std::shared_ptr<Waiter>& waiter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.push_back(waiter);
}

void TEvent::RemoveWaiter(const std::shared_ptr<Waiter>& waiter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

uint32_t TEvent::WaitAny(TEvent& first, TEvent& second, uint32_t milliseconds)
{
    TEvent* const events[] = {&first, &second};
    return WaitAny(events, milliseconds);
}

uint32_t TEvent::WaitAny(std::span<TEvent* const> events, uint32_t milliseconds)
{
    const auto firstSet = [&events]() -> uint32_t {
        for (size_t index = 0; index < events.size(); ++index)
            if (events[index]->IsSet())
                return WAIT_OBJECT_0 + static_cast<uint32_t>(index);
        return WAIT_TIMEOUT;
    };
    auto waiter = std::make_shared<Waiter>();
    // Registering before the first check means a Set that comes between the check and the wait
    // still leaves woken true, so it is not missed.
    for (TEvent* const event : events)
        event->AddWaiter(waiter);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        result = firstSet();
        if (result != WAIT_TIMEOUT)
            break;
        std::unique_lock<std::mutex> lock(waiter->mutex);
        if (!waiter->woken) {
            if (milliseconds == INFINITE) {
                waiter->cv.wait(lock, [&] { return waiter->woken; });
            } else if (!waiter->cv.wait_until(lock, deadline, [&] { return waiter->woken; })) {
                lock.unlock();
                // A last check at the deadline still reports an event set just before it.
                result = firstSet();
                break;
            }
        }
        // Cleared so the next wake is seen; a Set followed by a Reset before the poll leads to
        // waiting again.
        waiter->woken = false;
    }
    for (TEvent* const event : events)
        event->RemoveWaiter(waiter);
    return result;
}

} // namespace platform
