/*
 * Runs the scheduler's task loop: it waits on the scheduler's WakeEvent for the time WaitTime
 * gives, and a timeout means a task may be due. A set event only signals a change to the list or a
 * terminate request, so the loop resets it and recomputes the wait without running anything.
 */
#include "generic/task/task_handler.h"

#include "generic/log/log.h"
#include "generic/task/scheduler.h"
#include "platform/timing.h"

TTaskHandler::TTaskHandler(TScheduler& scheduler)
    : Scheduler(scheduler)
{
    SetName("TTaskHandler");
}

TTaskHandler::~TTaskHandler() { StopThread(); }

void TTaskHandler::Execute()
{
    platform::TEvent& wake = Scheduler.WakeEvent;
    uint32_t wait = platform::INFINITE;
    for (;;) {
        SuspendPoint();
        if (wake.Wait(wait)) {
            if (IsTerminated())
                return;
            wake.Reset();
        } else {
            RunDueTasks();
            if (IsTerminated())
                return;
        }
        wait = Scheduler.WaitTime();
    }
}

void TTaskHandler::RunDueTasks()
{
    while (!IsTerminated()) {
        TTask* task = Scheduler.TakeDueTask();
        if (!task)
            return;
        const uint32_t id = task->Id; // the record may go once it is no longer running
        TaskStartedEvent.Set();
        Scheduler.RunTask(*task);
        // Without force the record goes only if the task ended DONE.
        Scheduler.DeleteTask(id, false);
        TaskStartedEvent.Reset();
        TaskFinishedEvent.Set();
        // Keeps TaskFinishedEvent set long enough for a watcher to see it.
        platform::Sleep(50);
        TaskFinishedEvent.Reset();
    }
}

void TTaskHandler::OnFatalError(int signal, const std::string& text)
{
    XThread::OnFatalError(signal, text);
    if (Scheduler.Log)
        Scheduler.Log->Log(text, 1, LOG_MAIN_CHANNEL);
    TaskStartedEvent.Set();
}
