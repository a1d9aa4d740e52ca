#pragma once
// Console and service signals taken on a thread of one's own instead of in a handler:
// the signals are blocked in every thread and read from a signalfd.
#include <csignal>
#include <initializer_list>

namespace platform {

// Blocks the signals in the calling thread and in every thread it starts afterwards.
// Called by main before any thread exists.
void BlockSignals(std::initializer_list<int> signals);

class TSignalWaiter {
public:
    // The signals must be blocked (BlockSignals) in every thread.
    explicit TSignalWaiter(std::initializer_list<int> signals);
    TSignalWaiter(const TSignalWaiter&) = delete;
    TSignalWaiter& operator=(const TSignalWaiter&) = delete;
    ~TSignalWaiter();

    // The number of the next signal, or 0 once Wake was called (or on failure).
    int Wait();
    // Ends the current and every later Wait; callable from any thread.
    void Wake();
    // Drops the signal from the set: later ones are not returned (they stay blocked).
    void Ignore(int signal);

private:
    sigset_t signals_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
};

} // namespace platform
