#pragma once
// TSweepTimer: the GUI's sweeper thread. Every SweepPeriodMs (scaled) it has the GUI remove
// the sessions that ended, whatever the interface's state and the audit setting, so that
// log-ins that never load a page go with their sessions too.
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

    explicit TSweepTimer(std::function<void()> sweep);
    // Stops the thread and waits for it.
    ~TSweepTimer() override;

    void Stop();

protected:
    void Execute() override;

private:
    std::function<void()> Sweep;
    platform::TEvent StopEvent;
};

// The GUI's one sweeper thread: the web server's restart task starts it, the shutdown stops it
// on another thread; one lock orders them. The thread is stopped outside the lock: a sweep
// may wait for the GUI's request lock, never for this one.
class TSweeper {
public:
    ~TSweeper() { Stop(); }

    // Starts the thread unless it runs.
    void Start(const std::function<void()>& sweep);
    // Stops the thread and waits for it.
    void Stop();

private:
    std::mutex Lock;
    std::unique_ptr<TSweepTimer> Timer;
};
