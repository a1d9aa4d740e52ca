#pragma once
// A worker thread of the thread pool: runs queued jobs one after another.
#include <atomic>
#include <memory>
#include <string>

#include "generic/thread/thread.h"
#include "generic/thread/thread_job.h"
#include "platform/critical_section.h"
#include "platform/event.h"

class XThreadPool;

class XThreadJobHandler : public XThread {
public:
    explicit XThreadJobHandler(XThreadPool* pool);
    ~XThreadJobHandler() override;

    // Leaves its pool and joins another one.
    void MoveToPool(XThreadPool* pool);

    // Has a job and has not died of it.
    bool IsBusy();
    // Runs without a job.
    bool IsIdle();
    // Ended: no job and not running, or died with a job.
    bool IsEnded();
    void NotifyJob(uint16_t code);
    bool MatchJob(const std::string& key);

    platform::TEvent WakeEvent{false};

protected:
    void Execute() override;
    void OnFatalError(int signal, const std::string& text) override;

private:
    void RunJob(std::unique_ptr<XThreadJob> job);
    // After 30 s without work; true when this handler should end.
    bool CleanUpAfterTimeout(bool timedOutBefore);

    std::atomic<XThreadPool*> Pool;
    std::unique_ptr<XThreadJob> CurrentJob;
    platform::TCriticalSection JobLock;
};
