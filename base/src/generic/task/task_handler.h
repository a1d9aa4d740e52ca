#pragma once
// The scheduler's task thread: sleeps until the earliest task is due and runs due tasks.

#include "generic/thread/thread.h"
#include "platform/event.h"

class TScheduler;

class TTaskHandler : public XThread {
public:
    explicit TTaskHandler(TScheduler& scheduler);
    ~TTaskHandler() override;

    // Set while a task runs (and after a fatal signal); watched by the watchdog.
    platform::TEvent TaskStartedEvent{false};
    // Pulsed for 50 ms after each task.
    platform::TEvent TaskFinishedEvent{false};

protected:
    void Execute() override;
    void OnFatalError(int signal, const std::string& text) override;

private:
    void RunDueTasks();

    TScheduler& Scheduler;
};
