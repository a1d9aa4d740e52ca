#include "project/gui/gui/gui_sweep_timer.h"

#include <utility>

#include "platform/time_scale.h"

TSweepTimer::TSweepTimer(std::function<void()> sweep) : Sweep(std::move(sweep)) { SetName("TSweepTimer"); }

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
    while (!IsTerminated()) {
        if (StopEvent.Wait(platform::ScaledMs(SweepPeriodMs)) || IsTerminated())
            return;
        Sweep();
    }
}

void TSweeper::Start(const std::function<void()>& sweep)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Timer)
        return;
    Timer = std::make_unique<TSweepTimer>(sweep);
    if (!Timer->Create(TSweepTimer::StackSize))
        Timer.reset();
}

void TSweeper::Stop()
{
    std::unique_ptr<TSweepTimer> stopping;
    {
        std::lock_guard<std::mutex> lock(Lock);
        stopping.swap(Timer);
    }
    stopping.reset();
}
