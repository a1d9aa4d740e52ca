#pragma once
// Linux stand-in for a Win32 thread handle: a started pthread whose handle becomes
// signalled when its routine has returned, with the routine's exit code.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/timing.h"

namespace platform {

// Kernel id of the calling thread.
uint32_t GetCurrentThreadId();

// Times of a thread: creation and exit as FILETIME counts (0 while running), kernel and
// user processor time in 100 ns units.
struct TThreadTimes {
    uint64_t Creation = 0;
    uint64_t Exit = 0;
    uint64_t Kernel = 0;
    uint64_t User = 0;
};

// Now as a FILETIME count: 100 ns units since 1601-01-01 UTC.
uint64_t GetSystemTimeAsFileTime();

class TThread {
public:
    using Routine = uint32_t (*)(void* argument);

    // Starts routine(argument) on a new thread; null when the thread cannot be made.
    // A stack size of 0 takes the system default; other sizes are raised to at least 1 MiB.
    static std::unique_ptr<TThread> Start(Routine routine, void* argument, size_t stackSize);

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Joins a thread that has returned; a thread still running (or one that will never
    // return, see MarkEnded) is detached.
    ~TThread();

    // True when the routine has returned (or MarkEnded was called) within the time-out.
    bool Wait(uint32_t milliseconds) const;
    bool IsEnded() const;
    uint32_t ExitCode() const;
    // For a thread that will never return: signals the handle with the given exit code.
    void MarkEnded(uint32_t exitCode);
    // Processor times are read while the thread runs, else those taken when it returned.
    TThreadTimes GetTimes() const;
    uint32_t GetThreadId() const;

private:
    struct TState;
    explicit TThread(std::shared_ptr<TState> state);
    static void* Entry(void* raw);

    std::shared_ptr<TState> state_;
};

} // namespace platform
