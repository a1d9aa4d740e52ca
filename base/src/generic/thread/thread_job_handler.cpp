/*
 * Runs one worker of the thread pool. Each pass of the loop waits on the handler's own wake event
 * or the pool's job event, takes the highest-priority job from the pool and runs it. After 30 s
 * without work it asks whether it should end. The running job is kept in CurrentJob under JobLock,
 * so the pool's threads can notify, match or report on it while the body runs it outside the lock.
 * The pool pointer is read again on each pass, which lets MoveToPool switch pools between waits.
 */
#include "generic/thread/thread_job_handler.h"

#include <algorithm>

#include "generic/exception/shared_lock.h"
#include "generic/thread/threadpool.h"
#include "platform/timing.h"

namespace {
constexpr uint32_t IdleTimeout = 30000;
const char* const HandlerName = "XThreadJobHandler";
} // namespace

XThreadJobHandler::XThreadJobHandler(XThreadPool* pool)
    : Pool(pool)
{
    SetName(HandlerName);
}

XThreadJobHandler::~XThreadJobHandler() { StopThread(); }

void XThreadJobHandler::MoveToPool(XThreadPool* pool)
{
    XThreadPool* const old = Pool;
    // A null pool or the same pool does nothing, and a handler that the old pool no longer holds
    // stays where it is.
    if (!pool || pool == old)
        return;
    std::unique_ptr<XThreadJobHandler> self = old->DetachHandler(this);
    if (!self)
        return;
    Pool = pool;
    pool->AttachHandler(std::move(self));
    WakeEvent.Set(); // wait on the new pool's event from now on
}

bool XThreadJobHandler::IsBusy()
{
    scope_lock lock(JobLock);
    return CurrentJob && GetState() != STATE_ABORTED;
}

bool XThreadJobHandler::IsIdle()
{
    scope_lock lock(JobLock);
    return !CurrentJob && GetState() == STATE_RUNNING;
}

bool XThreadJobHandler::IsEnded()
{
    scope_lock lock(JobLock);
    const int32_t state = GetState();
    // A job that is still held means its Execute never returned, so with a job only an aborted
    // state counts as ended.
    if (CurrentJob)
        return state == STATE_ABORTED;
    // Without a job, any state except running or suspended counts as ended, including new and
    // finished.
    return state != STATE_RUNNING && state != STATE_SUSPENDED;
}

void XThreadJobHandler::NotifyJob(uint16_t code)
{
    scope_lock lock(JobLock);
    if (CurrentJob)
        CurrentJob->Notify(code);
}

bool XThreadJobHandler::MatchJob(const std::string& key)
{
    scope_lock lock(JobLock);
    return CurrentJob && CurrentJob->Match(key);
}

void XThreadJobHandler::Execute()
{
    bool timedOutBefore = false;
    for (;; platform::Sleep(1)) {
        SuspendPoint();
        XThreadPool* const pool = Pool;
        // WakeEvent carries termination and pool moves, while the job event carries queued work of
        // the pool read just above.
        const uint32_t result = platform::TEvent::WaitAny(WakeEvent, pool->JobEvent, IdleTimeout);
        if (result == platform::TEvent::WAIT_OBJECT_0) {
            if (IsTerminated())
                return;
            WakeEvent.Reset();
        } else if (result == platform::TEvent::WAIT_OBJECT_1) {
            // TakeJob returns null when another handler took the last job first, and it then
            // resets the job event.
            if (std::unique_ptr<XThreadJob> job = pool->TakeJob()) {
                RunJob(std::move(job));
                timedOutBefore = false;
            }
        } else {
            // timedOutBefore is cleared only after a job runs, so a second 30 s timeout with no
            // job in between ends the handler.
            if (CleanUpAfterTimeout(timedOutBefore))
                return;
            timedOutBefore = true;
        }
    }
}

void XThreadJobHandler::RunJob(std::unique_ptr<XThreadJob> job)
{
    XThreadJob* const running = job.get();
    SetName(std::string(HandlerName) + " " + running->GetName());
    {
        scope_lock lock(JobLock);
        CurrentJob = std::move(job);
    }
    // Execute runs without JobLock held, so NotifyJob and MatchJob can reach the job while it
    // runs, and running stays valid because CurrentJob owns it.
    running->Execute();
    {
        scope_lock lock(JobLock);
        CurrentJob.reset();
    }
    SetName(HandlerName);
}

bool XThreadJobHandler::CleanUpAfterTimeout(bool timedOutBefore)
{
    XThreadPool& pool = *Pool;
    std::vector<std::unique_ptr<XThreadJobHandler>> ended; // deleted after the lock is left
    size_t idle = 0;
    {
        scope_lock lock(pool.HandlerLock);
        ended = pool.TakeEndedHandlers(this);
        idle = static_cast<size_t>(std::count_if(pool.Handlers.begin(), pool.Handlers.end(),
                                                 [](const auto& handler) { return handler->IsIdle(); }));
    }
    // The handler ends when another idle handler remains, because this one counts itself, or on
    // its second timeout in a row. With two idle handlers, idle is 2 and this one ends.
    return idle > 1 || timedOutBefore;
}

void XThreadJobHandler::OnFatalError(int signal, const std::string& text)
{
    XThread::OnFatalError(signal, text);
    scope_lock lock(JobLock);
    if (CurrentJob)
        CurrentJob->OnFatalError();
}
