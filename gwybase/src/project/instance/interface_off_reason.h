#pragma once
// Why the interface does not run, as the dashboard's State card says it: the cause, kept
// when it happens, and what the operator does about it, judged when the card asks, so that
// a station id saved meanwhile counts. Any thread may set and read it.
#include <mutex>
#include <string>

enum class TInterfaceOff {
    Running,     // the last activation succeeded
    SwitchedOff, // "System"/"Active" was not set at the start
    StopOption,  // started with --stop
    Deactivated, // deactivated by a command
    NoStation,   // an activation failed: no valid station id
    StartFailed, // an activation failed otherwise; it is retried
};

class TInterfaceOffReason {
public:
    // True when cause or detail changed (the caller logs the change). detail: why a start
    // failed.
    bool Set(TInterfaceOff cause, const std::string& detail = std::string());
    // The State card's text; stationSet: a valid station id is configured now. retrySeconds:
    // the pace of the retries of a failed start.
    std::string Text(bool stationSet, int64_t retrySeconds) const;
    // The last activation failed.
    bool StartFailed() const;
    // Why the last activation failed; empty when it did not.
    std::string Failure() const;

private:
    mutable std::mutex lock_;
    TInterfaceOff cause_ = TInterfaceOff::Running;
    std::string detail_;
};
