#pragma once
// A pool of worker threads that run queued jobs by priority.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generic/thread/thread_job.h"
#include "generic/thread/thread_job_handler.h"
#include "platform/critical_section.h"
#include "platform/event.h"

class XThreadPool {
public:
    // Throws TMyException when maximum is 0.
    XThreadPool(uint16_t count, uint16_t maximum);
    XThreadPool(const XThreadPool&) = delete;
    XThreadPool& operator=(const XThreadPool&) = delete;
    virtual ~XThreadPool();

    void AddThreads(uint16_t count);
    // Takes ownership of job; null is ignored.
    void AddJob(XThreadJob* job);
    bool CanAcceptJob();
    bool AllIdle();
    void WaitIdle(uint32_t tries);
    // The handler whose current job matches key, else null.
    XThreadJobHandler* FindJob(const std::string& key);
    void ClearJobs();
    // Type 1: notify the running jobs and wait; 2: also end the handlers; other: also delete them.
    void Stop(uint16_t type);

private:
    friend class XThreadJobHandler;

    // The highest-priority queued job; resets the job event when there is none.
    std::unique_ptr<XThreadJob> TakeJob();
    std::unique_ptr<XThreadJobHandler> DetachHandler(const XThreadJobHandler* handler);
    // Under the handler lock: moves the handlers that have ended (all but keep) out of the list.
    std::vector<std::unique_ptr<XThreadJobHandler>> TakeEndedHandlers(const XThreadJobHandler* keep);
    void AttachHandler(std::unique_ptr<XThreadJobHandler> handler);

    uint16_t MaxThreadsCount;
    platform::TEvent JobEvent{false};
    platform::TCriticalSection QueueLock;
    platform::TCriticalSection HandlerLock;
    std::vector<std::unique_ptr<XThreadJobHandler>> Handlers;
    std::vector<std::unique_ptr<XThreadJob>> Jobs; // max-heap on priority
};
