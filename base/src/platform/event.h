#pragma once
// Manual-reset event: stays signalled from Set until Reset.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/timing.h"

namespace platform {

class TEvent {
public:
    enum WaitResult : uint32_t { WAIT_OBJECT_0 = 0, WAIT_OBJECT_1 = 1, WAIT_TIMEOUT = 258 };

    explicit TEvent(bool initiallySet = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;
    ~TEvent();

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) set within the time-out; INFINITE waits forever.
    bool Wait(uint32_t milliseconds = INFINITE);
    // Waits until either event is set: WAIT_OBJECT_0 for the first, WAIT_OBJECT_1 for the
    // second (the first wins when both are set), WAIT_TIMEOUT when neither is.
    static uint32_t WaitAny(TEvent& first, TEvent& second, uint32_t milliseconds = INFINITE);
    // Waits until any of the events is set: WAIT_OBJECT_0 + the index of the first set one
    // (the lowest index wins), WAIT_TIMEOUT when none is set within the time.
    static uint32_t WaitAny(std::span<TEvent* const> events, uint32_t milliseconds = INFINITE);
    // Threads inside WaitAny on this event now: a test learns that a waiter's wait ended.
    size_t WaitAnyWaiters() const;

private:
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    void AddWaiter(const std::shared_ptr<Waiter>& waiter);
    void RemoveWaiter(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

} // namespace platform
