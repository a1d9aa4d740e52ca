/*
 * Runs one background thread that calls a sweep callback once per scaled sweep period and, between
 * sweeps, a due callback whose answer in milliseconds bounds the next wait. StopEvent ends the
 * thread and WakeEvent cuts a wait short. TSweeper owns at most one such thread behind a mutex:
 * Start creates it, Wake forwards to it, and Stop takes it out under the lock but destroys and
 * joins it outside, so a sweep blocked elsewhere does not hold up Start or Wake.
 */
#include "project/gui/gui/gui_sweep_timer.h"

#include <algorithm>
#include <utility>

#include "platform/time_scale.h"
#include "platform/timing.h"

TSweepTimer::TSweepTimer(std::function<void()> sweep, std::function<uint32_t()> due)
    : Sweep(std::move(sweep)), Due(std::move(due))
{
    SetName("TSweepTimer");
}

TSweepTimer::~TSweepTimer() { Stop(); }

void TSweepTimer::Stop()
{
    StopEvent.Set();
    if (GetThreadHandle() && !Terminate(StopWaitMs, &StopEvent)) {
        // Never freed under its running thread: a sweep waits for the GUI's lock a bounded time.
        GetStoppedEvent().Wait();
    }
}

void TSweepTimer::Execute()
{
    uint64_t nextSweep = platform::GetTickCount64() + platform::ScaledMs(SweepPeriodMs);
    while (!IsTerminated()) {
        // A wake from here on comes after the due work below has looked.
        WakeEvent.Reset();
        // Due runs on every pass, before the sweep check, so each wake or timeout runs the due
        // work once.
        const uint32_t due = Due();
        const uint64_t now = platform::GetTickCount64();
        if (now >= nextSweep) {
            Sweep();
            nextSweep = platform::GetTickCount64() + platform::ScaledMs(SweepPeriodMs);
            continue;
        }
        // The wait is the nearer of the two deadlines: e.g. due 500 with 60000 ms to the sweep
        // waits 500 ms, and NothingDue leaves only the sweep's bound.
        const uint32_t pause = uint32_t(std::min<uint64_t>(due, nextSweep - now));
        if (platform::TEvent::WaitAny(StopEvent, WakeEvent, pause) == platform::TEvent::WAIT_OBJECT_0 ||
            IsTerminated())
            return;
    }
}

void TSweeper::Start(const std::function<void()>& sweep, const std::function<uint32_t()>& due)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Timer)
        return;
    Timer = std::make_unique<TSweepTimer>(sweep, due);
    // A thread that fails to start is dropped, so a later Start tries again.
    if (!Timer->Create(TSweepTimer::StackSize))
        Timer.reset();
}

void TSweeper::Stop()
{
    std::unique_ptr<TSweepTimer> stopping;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // After the swap Timer is null, so Wake and Start see no thread while the join at reset
        // runs without the lock.
        stopping.swap(Timer);
    }
    stopping.reset();
}

void TSweeper::Wake()
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Timer)
        Timer->Wake();
}
