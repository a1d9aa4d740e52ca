#pragma once
// TSweepTimer: the GUI's sweeper thread. Every SweepPeriodMs (scaled) it has the GUI remove
// the sessions that ended, whatever the interface's state and the audit setting, so that
// log-ins that never load a page go with their sessions too. Between the sweeps it runs the
// due work (the waits that passed their deadline) whenever that is due or woken.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "generic/thread/thread.h"
#include "platform/event.h"

class TSweepTimer : public XThread {
public:
    static constexpr uint32_t StackSize = 1 << 20;
    // Pause between two sweeps, unscaled.
    static constexpr uint32_t SweepPeriodMs = 60000;
    // Wait for the thread at a stop before the wait becomes unbounded.
    static constexpr uint32_t StopWaitMs = 5000;
    // The due work's answer when nothing is due.
    static constexpr uint32_t NothingDue = UINT32_MAX;

    // due runs the work that is due and returns the milliseconds till more is, or NothingDue.
    TSweepTimer(std::function<void()> sweep, std::function<uint32_t()> due);
    // Stops the thread and waits for it.
    ~TSweepTimer() override;

    void Stop();
    // The due work runs now and tells anew when it is due again.
    void Wake() { WakeEvent.Set(); }

protected:
    void Execute() override;

private:
    std::function<void()> Sweep;
    std::function<uint32_t()> Due;
    platform::TEvent StopEvent;
    platform::TEvent WakeEvent;
};

// The GUI's one sweeper thread: the web server's restart task starts it, the shutdown stops it
// on another thread; one lock orders them. The thread is stopped outside the lock: a sweep
// may wait for the GUI's request lock, never for this one.
class TSweeper {
public:
    ~TSweeper() { Stop(); }

    // Starts the thread unless it runs.
    void Start(const std::function<void()>& sweep, const std::function<uint32_t()>& due);
    // Stops the thread and waits for it.
    void Stop();
    // Has a running thread run its due work now.
    void Wake();

private:
    std::mutex Lock;
    std::unique_ptr<TSweepTimer> Timer;
};
