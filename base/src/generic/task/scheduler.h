#pragma once
// Runs named one-shot tasks after a delay in seconds on a thread of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "generic/task/task.h"
#include "generic/task/task_handler.h"
#include "platform/event.h"

class TLog;

class TScheduler : public TSharedLockEx {
public:
    // log may be null: nothing is logged then. Throws when the task thread does not start.
    explicit TScheduler(TLog* log);
    ~TScheduler() override;

    // Takes ownership of functor; false only for a null functor (a skipped task is true).
    bool AddTask(FunctionPointer::TFunctor* functor, int64_t seconds, const std::string& name, uint32_t flags);
    bool AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds, const std::string& name,
                 uint32_t flags);
    // Removes tasks that are not running, by exact name or by "prefix*".
    void RemoveTask(const std::string& name);
    bool ExistTaskBefore(const std::string& name, int64_t seconds);
    bool IsTaskRunning(const std::string& name);
    bool HasPendingTasks();
    // Deletes the task when done, or with force whenever it is not running.
    void DeleteTask(uint32_t id, bool force);
    void Shutdown();
    bool IsStopped() const;

    // The task list (pending tasks in due order); read it under scope_lock(scheduler).
    const std::vector<std::unique_ptr<TTask>>& GetTasks() const { return Tasks; }
    TTaskHandler* GetTaskHandler() const { return TaskThread.get(); }

protected:
    friend class TTaskHandler;

    // Puts a new task before the first pending task due later than it.
    void InsertTask(std::unique_ptr<TTask> task);
    // The earliest pending task, after a daylight-saving shift when the clock changed.
    TTask* NextDueTask();
    // The next task that is due, marked running; null when none is due.
    TTask* TakeDueTask();
    // Runs a task taken by TakeDueTask, without the lock.
    void RunTask(TTask& task);
    uint32_t WaitTime();
    void LogText(const std::string& text, int32_t level);

    TLog* Log;
    std::vector<std::unique_ptr<TTask>> Tasks;
    std::unique_ptr<TTaskHandler> TaskThread;
    platform::TEvent WakeEvent{false};
    uint32_t LastId = 0;

private:
    TTask* ShiftForDaylightSaving(bool dst);
    // Removes the not-running tasks for which match is true; logs each when asked.
    template <typename Match>
    void RemoveWhere(Match match, bool log);
};
