/*
 * Implements a manual-reset event with one mutex. Set marks the event without waking anyone, Reset
 * clears it and wakes every thread in WaitCleared, and Wake only makes those threads check their
 * stop predicate again. waiters_ counts the threads inside WaitCleared.
 */
#include "project/automate/hold_event.h"

void THoldEvent::Set()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // There is no notify here, because waiters only wait for the event to become clear.
    set_ = true;
}

void THoldEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
    cleared_.notify_all();
}

bool THoldEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool THoldEvent::WaitCleared(const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    cleared_.wait(lock, [&] { return !set_ || stop(); });
    --waiters_;
    return !set_;
}

void THoldEvent::Wake()
{
    // Under the lock: a waiter between its stop check and its sleep cannot miss it.
    std::lock_guard<std::mutex> lock(mutex_);
    cleared_.notify_all();
}

int THoldEvent::Waiters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
}
