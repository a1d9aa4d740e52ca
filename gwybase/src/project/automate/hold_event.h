#pragma once
// The dispatcher's hold event: manual-reset, set while a PMS call without automate is
// worked on. Idle automates wait until it is clear before they start anything.
#include <condition_variable>
#include <functional>
#include <mutex>

class THoldEvent {
public:
    THoldEvent() = default;
    THoldEvent(const THoldEvent&) = delete;
    THoldEvent& operator=(const THoldEvent&) = delete;

    void Set();
    // Clears the event and wakes every waiter.
    void Reset();
    bool IsSet() const;
    // Blocks while the event is set and stop() is false; true when the event is clear.
    // stop is checked again after each Wake.
    bool WaitCleared(const std::function<bool()>& stop);
    // Makes the waiters look at their stop condition again.
    void Wake();
    // Threads blocked in WaitCleared now.
    int Waiters() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cleared_;
    bool set_ = false;
    int waiters_ = 0;
};
