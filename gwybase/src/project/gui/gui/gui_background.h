#pragma once
// TBackgroundTask: the GUI's one background thread. It runs the queued log searches one
// after the other, oldest first, and sends each answer on the connection that waits for it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "generic/sqlweb/webconnection.h"
#include "generic/thread/thread.h"
#include "platform/event.h"

class TGUI;

struct TBackgroundJob {
    TWebConnection Connection;
    std::string Query;
    uint64_t SessionId = 0; // who hears of the progress
};

class TBackgroundTask : public XThread {
public:
    static constexpr uint32_t StackSize = 1 << 20;
    // Jobs waiting at most; a request beyond is refused.
    static constexpr size_t MaxJobs = 32;
    // Wait for the thread at a stop before the wait becomes unbounded.
    static constexpr uint32_t StopWaitMs = 1000;

    explicit TBackgroundTask(TGUI& gui);
    // Stops the thread and waits for it: a search notices the stop between blocks.
    ~TBackgroundTask() override;

    bool AddJob(const TBackgroundJob& job);
    // A job would be taken now.
    bool HasRoom();
    // Stop asked: a running search gives up.
    bool IsStopping() const { return StopEvent.IsSet() || IsTerminated(); }
    void Stop();

protected:
    void Execute() override;

private:
    void RunNextJob();

    TGUI& Gui;
    std::deque<TBackgroundJob> Jobs;
    std::mutex JobLock;
    platform::TEvent WorkEvent;
    platform::TEvent StopEvent;
};
