#pragma once
// Base class of every worker thread, and the process-wide registry of running threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"

// One row of the thread list.
struct TThreadInfo {
    uint32_t ThreadId = 0;
    const platform::TThread* ThreadHandle = nullptr;
    uint32_t CreatorThreadId = 0;
    int32_t State = 0;
    std::string Name;
    int32_t Priority = 0;
    // FILETIME counts (creation, exit) and 100 ns durations (kernel, user); all zero
    // unless times were asked for.
    uint64_t CreationTime = 0;
    uint64_t ExitTime = 0;
    uint64_t KernelTime = 0;
    uint64_t UserTime = 0;
};

class XThread {
public:
    enum : int32_t { STATE_NEW = 0, STATE_RUNNING = 1, STATE_SUSPENDED = 2, STATE_FINISHED = 3, STATE_ABORTED = 4 };

    XThread();
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;
    virtual ~XThread();

    // Starts the thread; false when it was started before or cannot be started.
    bool Create(uint32_t stackSize);
    // Sets the terminate flag, wakes the thread through event (may be null) and waits for
    // it to end; false when it did not end within the time.
    bool Terminate(uint32_t milliseconds, platform::TEvent* event = nullptr);

    // Pause and resume a registered thread. Linux cannot stop a thread from outside: a
    // suspended thread pauses at its next SuspendPoint.
    static void SuspendById(uint32_t id);
    static void ResumeById(uint32_t id);
    static bool GetThreadInfos(std::vector<TThreadInfo>& list, bool withTimes);
    static bool CompareKernelTime(const TThreadInfo& a, const TThreadInfo& b);
    static bool CompareUserTime(const TThreadInfo& a, const TThreadInfo& b);
    static void ClearRegistry();
    // Runs on a thread of its own before a fatal signal ends the process with its default
    // action (a signal on a thread that is no XThread), for at most a few seconds. Installs
    // the handlers of the fatal signals.
    static void SetBeforeFatalEnd(void (*hook)());

    uint32_t GetThreadId() const { return ThreadId; }
    int32_t GetState() const { return State; }
    bool IsTerminated() const { return TerminateFlag; }
    const platform::TThread* GetThreadHandle() const { return ThreadHandle.get(); }
    uint32_t GetCreatorThreadId() const { return CreatorThreadId; }
    // A thread stopped by a fatal signal stays parked for good: never free its object. A
    // thread ended by an exception has returned and can be freed.
    bool IsParked() const { return parked_; }
    std::string GetName() const;
    platform::TEvent& GetStoppedEvent() { return StoppedEvent; }
    platform::TEvent& GetStartedEvent() { return StartedEvent; }

protected:
    virtual void Execute() = 0;
    virtual void OnTerminated() {}
    virtual void OnStop() {}
    virtual void OnException(const std::string& /*text*/) {}
    virtual void OnFatalError(int signal, const std::string& text);

    void SetName(const std::string& name);
    // Called by thread bodies at their waits: blocks while the thread is suspended.
    void SuspendPoint();
    // Stops a still-running thread for destruction; subclasses whose body uses their own
    // members call it first in their destructor.
    void StopThread();

    std::atomic<uint32_t> ThreadId{0};
    std::atomic<int32_t> State{STATE_NEW};
    std::atomic<bool> TerminateFlag{false};
    platform::TEvent StoppedEvent{false};
    platform::TEvent StartedEvent{false};
    std::atomic<uint32_t> CreatorThreadId{0};
    std::unique_ptr<platform::TThread> ThreadHandle;

private:
    enum : int { GATE_OPEN = 0, GATE_STARTED = 1, GATE_CANCELLED = 2 };

    struct TFatalSignals;

    static uint32_t ThreadEntry(void* argument);
    uint32_t Run();
    uint32_t EndAborted();
    void Resume();
    // Under the registry lock: the registered thread of id, else null.
    static XThread* FindRegistered(uint32_t id);
    // Under the registry lock: the fatal report of this thread and its removal.
    void ReportFatal(int signal);

    std::atomic<bool> parked_{false};
    mutable std::mutex nameMutex_;
    std::string name_;
    std::atomic<int> startGate_{GATE_OPEN};
    std::atomic<platform::TThread*> handleView_{nullptr};
    std::mutex suspendMutex_;
    std::condition_variable resumed_;
};
