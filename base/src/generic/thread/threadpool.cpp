/*
 * Keeps a priority heap of owned jobs and a list of owned handler threads, each guarded by its own
 * lock. AddJob queues a job, adds a handler when none is idle and sets JobEvent. Handlers pull
 * jobs through TakeJob, and the pool removes handlers that have ended whenever it adds threads.
 * Stop runs in stages: clear the queue, notify the running jobs, wait, then end the handlers and
 * possibly delete them.
 */
#include "generic/thread/threadpool.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "generic/exception/myexception.h"
#include "generic/exception/shared_lock.h"
#include "platform/timing.h"

namespace {

// Used as the less-than test for push_heap and pop_heap, it keeps the largest Priority at
// Jobs.front(). Jobs of equal priority come out in no fixed order.
bool LowerPriority(const std::unique_ptr<XThreadJob>& a, const std::unique_ptr<XThreadJob>& b)
{
    return a->Priority < b->Priority;
}

} // namespace

XThreadPool::XThreadPool(uint16_t count, uint16_t maximum)
    : MaxThreadsCount(maximum)
{
    XCHECK(MaxThreadsCount!=0);
    AddThreads(count);
}

XThreadPool::~XThreadPool()
{
    Stop(0);
    scope_lock lock(QueueLock);
    Jobs.clear();
}

void XThreadPool::AddThreads(uint16_t count)
{
    // Declared before the lock so that the taken handlers are deleted only after HandlerLock is
    // released.
    std::vector<std::unique_ptr<XThreadJobHandler>> ended; // deleted after the lock is left
    scope_lock lock(HandlerLock);
    // A handler that has ended no longer counts: else a pool whose handlers all ended
    // would never run a job again.
    ended = TakeEndedHandlers(nullptr);
    // The pool grows only up to MaxThreadsCount. With a maximum of 4 and 3 handlers, a count of 5
    // adds one handler.
    for (uint16_t added = 0; added < count && Handlers.size() < MaxThreadsCount; ++added) {
        auto handler = std::make_unique<XThreadJobHandler>(this);
        // A handler that fails to start is deleted here, and no further handlers are tried.
        if (!handler->Create(0x10000))
            break;
        Handlers.push_back(std::move(handler));
    }
}

void XThreadPool::AddJob(XThreadJob* job)
{
    if (!job)
        return;
    scope_lock lock(QueueLock);
    Jobs.emplace_back(job);
    std::push_heap(Jobs.begin(), Jobs.end(), LowerPriority);
    bool idle = false;
    {
        scope_lock handlerLock(HandlerLock);
        idle = std::any_of(Handlers.begin(), Handlers.end(), [](const auto& handler) { return handler->IsIdle(); });
    }
    // A new handler is added only when none is idle, and still only up to MaxThreadsCount.
    if (!idle)
        AddThreads(1);
    JobEvent.Set();
}

std::unique_ptr<XThreadJob> XThreadPool::TakeJob()
{
    scope_lock lock(QueueLock);
    if (Jobs.empty()) {
        // The event is reset under QueueLock, so AddJob cannot set it between the empty check and
        // the reset. While jobs remain, the event stays set.
        JobEvent.Reset();
        return nullptr;
    }
    std::pop_heap(Jobs.begin(), Jobs.end(), LowerPriority);
    std::unique_ptr<XThreadJob> job = std::move(Jobs.back());
    Jobs.pop_back();
    return job;
}

bool XThreadPool::CanAcceptJob()
{
    scope_lock lock(HandlerLock);
    if (Handlers.size() < MaxThreadsCount)
        return true;
    return std::any_of(Handlers.begin(), Handlers.end(), [](const auto& handler) { return handler->IsIdle(); });
}

bool XThreadPool::AllIdle()
{
    scope_lock lock(HandlerLock);
    // A handler that died with its job does not count as busy, so it does not hold up WaitIdle.
    return std::none_of(Handlers.begin(), Handlers.end(), [](const auto& handler) { return handler->IsBusy(); });
}

void XThreadPool::WaitIdle(uint32_t tries)
{
    if (AllIdle())
        return;
    std::printf("cleanup pending threads .");
    // Makes at most tries-1 further checks, 250 ms apart. Stop passes 5, which gives about one
    // second.
    for (uint32_t attempt = 1; attempt < tries; ++attempt) {
        if (AllIdle())
            break;
        std::printf(".");
        std::fflush(stdout);
        platform::Sleep(250);
    }
    std::printf("\n");
    std::fflush(stdout);
}

XThreadJobHandler* XThreadPool::FindJob(const std::string& key)
{
    scope_lock lock(HandlerLock);
    for (const auto& handler : Handlers) {
        if (handler->MatchJob(key))
            return handler.get();
    }
    return nullptr;
}

void XThreadPool::ClearJobs()
{
    scope_lock lock(QueueLock);
    Jobs.clear();
}

void XThreadPool::Stop(uint16_t type)
{
    // Queued jobs are removed first, so no handler starts a new job while the running ones are
    // being told to stop.
    ClearJobs();
    {
        scope_lock lock(HandlerLock);
        for (const auto& handler : Handlers) {
            handler->NotifyJob(type);
            std::this_thread::yield();
        }
    }
    WaitIdle(5);
    // Type 1 leaves the handlers running. Type 2 ends them but keeps their objects in the list,
    // where a later AddThreads removes the ones that have ended.
    if (type == 1)
        return;
    if (type == 2) {
        scope_lock lock(HandlerLock);
        for (const auto& handler : Handlers) {
            handler->Terminate(5000, &handler->WakeEvent);
            std::this_thread::yield();
        }
        return;
    }
    std::vector<std::unique_ptr<XThreadJobHandler>> handlers;
    {
        scope_lock lock(HandlerLock);
        // The list is swapped out under the lock, and the handlers are ended outside it, each
        // waited for up to 5 s through its WakeEvent.
        handlers.swap(Handlers);
    }
    for (const auto& handler : handlers) {
        handler->Terminate(5000, &handler->WakeEvent);
        std::this_thread::yield();
    }
    handlers.clear();
}

std::unique_ptr<XThreadJobHandler> XThreadPool::DetachHandler(const XThreadJobHandler* handler)
{
    scope_lock lock(HandlerLock);
    const auto found = std::find_if(Handlers.begin(), Handlers.end(),
                                    [handler](const auto& entry) { return entry.get() == handler; });
    if (found == Handlers.end())
        return nullptr;
    std::unique_ptr<XThreadJobHandler> detached = std::move(*found);
    Handlers.erase(found);
    return detached;
}

std::vector<std::unique_ptr<XThreadJobHandler>> XThreadPool::TakeEndedHandlers(const XThreadJobHandler* keep)
{
    std::vector<std::unique_ptr<XThreadJobHandler>> ended;
    scope_lock lock(HandlerLock);
    for (auto it = Handlers.begin(); it != Handlers.end();) {
        // keep is skipped because that handler is the caller, which is still running its own
        // cleanup.
        if (it->get() != keep && (*it)->IsEnded()) {
            ended.push_back(std::move(*it));
            it = Handlers.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void XThreadPool::AttachHandler(std::unique_ptr<XThreadJobHandler> handler)
{
    scope_lock lock(HandlerLock);
    Handlers.push_back(std::move(handler));
}
