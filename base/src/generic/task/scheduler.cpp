/*
 * Keeps named one-shot tasks in a list guarded by the scheduler's own lock and runs them on a
 * TTaskHandler thread. AddTask applies the skip and replace flags, InsertTask keeps pending tasks
 * in due order, and WakeEvent makes the thread recompute its wait. The thread asks WaitTime how
 * long to sleep, takes a due task with TakeDueTask (marked RUNNING), calls it through RunTask
 * outside the lock, then calls DeleteTask(id, false), which erases it only when DONE. No removal
 * path erases a RUNNING task, so the record the thread points at stays alive while it executes.
 */
#include "generic/task/scheduler.h"

#include <algorithm>
#include <exception>

#include "generic/exception/myexception.h"
#include "generic/log/log.h"
#include "platform/timing.h"

namespace {

// Level of the routine task lines; a failed task is logged at level 2.
constexpr int32_t LogLevel = 7;
// Starts of the task thread; one given up on a busy machine leaves the thread unused.
constexpr int StartAttempts = 3;

// Milliseconds until due, rounded up (in units a little under a millisecond: never too few).
int64_t MillisecondsUntil(const xtime& due)
{
    // Rounding up: a remainder of 2 units plus 1 tick gives (2u + 1 + u - 1) / u = 3 units.
    constexpr uint64_t unit = xtime::OneSecond / 1000;
    // The unsigned difference of a past due time wraps, and the signed cast turns it negative, so
    // a due or overdue task gives 0.
    const uint64_t remaining = static_cast<uint64_t>(due.value) - static_cast<uint64_t>(xtime::Now());
    return static_cast<int64_t>(remaining) <= 0 ? 0 : static_cast<int64_t>((remaining + unit - 1) / unit);
}

// A trailing '*' makes the rest a prefix: "backup*" matches "backup" and "backup-db", and "*"
// matches every name; an empty pattern matches only an empty name.
bool NameMatches(const std::string& name, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return name == pattern;
}

} // namespace

// Create can give up on a slow start and return false, so the start is retried up to StartAttempts
// times with a 0x10000-byte stack.
TScheduler::TScheduler(TLog* log) : Log(log)
{
    Tasks.reserve(16);
    TaskThread = std::make_unique<TTaskHandler>(*this);
    bool started = false;
    for (int attempt = 0; attempt < StartAttempts && !started; ++attempt)
        started = TaskThread->Create(0x10000);
    // Without its thread no task would ever run.
    if (!started)
        throw TMyException("TaskThread", __FILE__, __LINE__, "TScheduler");
}

TScheduler::~TScheduler()
{
    Shutdown();
    // The thread goes first: a task that still runs keeps its record until it returns.
    TaskThread.reset();
    // Tasks that never ran are destroyed here together with their functors.
    scope_lock lock(*this);
    Tasks.clear();
}

void TScheduler::LogText(const std::string& text, int32_t level)
{
    if (Log)
        Log->Log(text, level, LOG_MAIN_CHANNEL);
}

bool TScheduler::AddTask(FunctionPointer::TFunctor* functor, int64_t seconds, const std::string& name,
                         uint32_t flags)
{
    // Wrapped at once, so the functor is freed even when the task is skipped.
    return AddTask(std::unique_ptr<FunctionPointer::TFunctor>(functor), seconds, name, flags);
}

bool TScheduler::AddTask(std::unique_ptr<FunctionPointer::TFunctor> functor, int64_t seconds,
                         const std::string& name, uint32_t flags)
{
    // A null functor adds nothing and is the only case that returns false.
    if (!functor)
        return false;
    scope_lock lock(*this);
    // Zero or negative seconds make the task due now.
    xtime due(xtime::Now());
    if (seconds > 0)
        due.AddSeconds(seconds);

    for (const auto& task : Tasks) {
        if (task->Name != name)
            continue;
        // A pending same-named task with exactly the same due time is skipped whatever the flags;
        // otherwise the skip flags alone decide.
        const bool pending = task->State == TTask::PENDING;
        if ((pending && task->DueTime == due) || (pending && (flags & TASK_SKIP_IF_PENDING)) ||
            (task->State == TTask::RUNNING && (flags & TASK_SKIP_IF_RUNNING)))
            return true; // skipped: the functor goes with the unique_ptr
    }

    // TASK_REPLACE_ALL holds both replace bits, so it is tested first. RemoveTask also treats a
    // trailing '*' as a prefix, while the other two branches match the exact name. Example: with a
    // pending task due 10:00, adding the same name for 10:05 with TASK_REPLACE_EARLIER removes the
    // 10:00 one.
    if ((flags & TASK_REPLACE_ALL) == TASK_REPLACE_ALL)
        RemoveTask(name);
    else if (flags & TASK_REPLACE_EARLIER)
        RemoveWhere([&](const TTask& task) { return task.Name == name && task.DueTime <= due; }, false);
    else if (flags & TASK_REPLACE_LATER)
        RemoveWhere([&](const TTask& task) { return task.Name == name && task.DueTime >= due; }, false);

    auto task = std::make_unique<TTask>();
    // Ids run from 1; the reset below makes the next id 1 again, so 0 is never handed out and
    // DeleteTask can ignore it.
    task->Id = ++LastId;
    task->DueTime = due;
    task->Functor = std::move(functor);
    // The stamp lets NextDueTask notice a daylight-saving change before this task is due.
    task->DSTStamp = xtime::IsDST();
    task->KeepWallClock = (flags & TASK_KEEP_WALL_CLOCK) != 0;
    task->Name = name;
    const uint32_t id = task->Id;
    InsertTask(std::move(task));

    // The thread already sleeps until the earliest pending task, so it is woken only when the new
    // task is that earliest one and its wait must shrink.
    const TTask* next = NextDueTask();
    if (!next || next->DueTime == due)
        WakeEvent.Set();
    if (!(flags & TASK_NO_LOG))
        LogText("task: " + std::to_string(id) + " to process at " + due.Format("%Y.%m.%d %H:%M:%S ") + name, LogLevel);
    if (LastId > 0x7FFFFFFD)
        LastId = 0;
    return true;
}

// Only pending tasks strictly later count, so tasks with equal due times keep the order they were
// added in; with none later the task goes to the end.
void TScheduler::InsertTask(std::unique_ptr<TTask> task)
{
    scope_lock lock(*this);
    const auto later = std::find_if(Tasks.begin(), Tasks.end(), [&](const std::unique_ptr<TTask>& other) {
        return other->State == TTask::PENDING && other->DueTime > task->DueTime;
    });
    Tasks.insert(later, std::move(task));
}

template <typename Match>
void TScheduler::RemoveWhere(Match match, bool log)
{
    // Callers hold the lock. Erasing the unique_ptr destroys the task and its functor, so a
    // RUNNING task, which the task thread still uses, is passed over.
    for (auto it = Tasks.begin(); it != Tasks.end();) {
        TTask& task = **it;
        if (task.State == TTask::RUNNING || !match(task)) {
            ++it;
            continue;
        }
        if (log)
            LogText("task: " + std::to_string(task.Id) + " deleted", LogLevel);
        it = Tasks.erase(it);
    }
}

void TScheduler::RemoveTask(const std::string& name)
{
    scope_lock lock(*this);
    RemoveWhere([&](const TTask& task) { return NameMatches(task.Name, name); }, true);
}

bool TScheduler::ExistTaskBefore(const std::string& name, int64_t seconds)
{
    scope_lock lock(*this);
    const xtime limit(true, seconds);
    return std::any_of(Tasks.begin(), Tasks.end(), [&](const std::unique_ptr<TTask>& task) {
        return task->State == TTask::PENDING && task->Name == name && task->DueTime <= limit;
    });
}

bool TScheduler::IsTaskRunning(const std::string& name)
{
    scope_lock lock(*this);
    return std::any_of(Tasks.begin(), Tasks.end(), [&](const std::unique_ptr<TTask>& task) {
        return task->State == TTask::RUNNING && task->Name == name;
    });
}

bool TScheduler::HasPendingTasks()
{
    scope_lock lock(*this);
    return std::any_of(Tasks.begin(), Tasks.end(),
                       [](const std::unique_ptr<TTask>& task) { return task->State == TTask::PENDING; });
}

void TScheduler::DeleteTask(uint32_t id, bool force)
{
    // AddTask never assigns id 0.
    if (id == 0)
        return;
    scope_lock lock(*this);
    const auto found =
        std::find_if(Tasks.begin(), Tasks.end(), [id](const std::unique_ptr<TTask>& task) { return task->Id == id; });
    if (found == Tasks.end())
        return;
    const int32_t state = (*found)->State;
    // Without force only DONE tasks go, so FAILED ones stay in the list; force removes any task
    // that is not RUNNING.
    if (state == TTask::DONE || (force && state != TTask::RUNNING))
        Tasks.erase(found);
}

TTask* TScheduler::NextDueTask()
{
    scope_lock lock(*this);
    const auto first = std::find_if(Tasks.begin(), Tasks.end(),
                                    [](const std::unique_ptr<TTask>& task) { return task->State == TTask::PENDING; });
    if (first == Tasks.end())
        return nullptr;
    const bool dst = xtime::IsDST();
    // Only the first pending task's stamp is compared; a mismatch shifts every pending task at
    // once.
    if ((*first)->DSTStamp != dst)
        return ShiftForDaylightSaving(dst);
    return first->get();
}

// Tasks keep their real delay across a clock change; those that keep the wall clock keep
// their local time.
TTask* TScheduler::ShiftForDaylightSaving(bool dst)
{
    for (const auto& task : Tasks) {
        if (task->State != TTask::PENDING || task->KeepWallClock || task->DSTStamp == dst)
            continue;
        // A change into daylight saving adds 3600 s and a change out of it subtracts 3600 s.
        // Wall-clock tasks keep their old stamp and time.
        task->DueTime.AddSeconds(dst ? 3600 : -3600);
        task->DSTStamp = dst;
    }
    // Shifted and unshifted tasks may now be out of order, so the whole list is sorted again; the
    // stable sort keeps equal due times in insertion order.
    std::stable_sort(Tasks.begin(), Tasks.end(), [](const std::unique_ptr<TTask>& a, const std::unique_ptr<TTask>& b) {
        return a->DueTime < b->DueTime;
    });
    const auto first = std::find_if(Tasks.begin(), Tasks.end(),
                                    [](const std::unique_ptr<TTask>& task) { return task->State == TTask::PENDING; });
    return first == Tasks.end() ? nullptr : first->get();
}

TTask* TScheduler::TakeDueTask()
{
    scope_lock lock(*this);
    TTask* task = NextDueTask();
    if (!task || !task->DueTime.IsReached())
        return nullptr;
    // Marked under the lock, so that no remove can take it from here on.
    task->State = TTask::RUNNING;
    return task;
}

void TScheduler::RunTask(TTask& task)
{
    // Any exception from the functor makes the task FAILED, else it is DONE. The functor runs
    // without the lock, so it can call AddTask and the other locked methods.
    int32_t state = TTask::DONE;
    std::string failure;
    try {
        task.Functor->Execute();
    } catch (const std::exception& error) {
        state = TTask::FAILED;
        failure = error.what();
    } catch (...) {
        state = TTask::FAILED;
        failure = "unknown exception";
    }
    // Logged with the state change, so the line comes before any removal of the task.
    scope_lock lock(*this);
    task.State = state;
    if (state == TTask::FAILED)
        LogText("task: " + std::to_string(task.Id) + " " + task.Name + " failed: " + failure, 2);
}

uint32_t TScheduler::WaitTime()
{
    scope_lock lock(*this);
    // Nothing pending: the thread waits for WakeEvent alone.
    if (!HasPendingTasks())
        return platform::INFINITE;
    const TTask* next = NextDueTask();
    if (!next)
        return 5000;
    // Until the task is due: never shorter, so the thread neither runs it early nor polls
    // for it; at least 1 ms.
    const int64_t milliseconds = MillisecondsUntil(next->DueTime);
    // Example: an overdue task gives 0 ms, raised to 1 ms; the upper bound keeps a far-off task
    // below INFINITE.
    return static_cast<uint32_t>(std::clamp<int64_t>(milliseconds, 1, platform::INFINITE - 1));
}

void TScheduler::Shutdown()
{
    // Without the scheduler's lock: the task thread needs it to finish its current task.
    if (!TaskThread)
        return;
    // Passing WakeEvent sets it, so a sleeping thread wakes and sees the terminate request. After
    // the first try come up to nine more with 25 ms pauses, and then the thread is left as it is.
    if (TaskThread->Terminate(1000, &WakeEvent))
        return;
    LogText("shutdown scheduler ... wait for pending operations ...", LogLevel);
    for (int attempt = 0; attempt < 9; ++attempt) {
        if (TaskThread->Terminate(1000, &WakeEvent))
            return;
        platform::Sleep(25);
    }
}

bool TScheduler::IsStopped() const
{
    // A missing handle means the thread never started or its start was cancelled; otherwise
    // anything but running or suspended counts as stopped.
    if (!TaskThread)
        return false;
    if (!TaskThread->GetThreadHandle())
        return true;
    const int32_t state = TaskThread->GetState();
    return state != XThread::STATE_RUNNING && state != XThread::STATE_SUSPENDED;
}
