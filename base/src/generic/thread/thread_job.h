#pragma once
// A job for the thread pool; callers derive from it. Larger priorities run first.
#include <cstdint>
#include <string>

class XThreadJob {
public:
    explicit XThreadJob(int32_t priority = 0) : Priority(priority) {}
    XThreadJob(const XThreadJob&) = delete;
    XThreadJob& operator=(const XThreadJob&) = delete;
    virtual ~XThreadJob() = default;

    virtual void Execute() = 0;
    // A message from the pool's Stop with the stop type.
    virtual void Notify(uint16_t code) = 0;
    // The handler thread running the job died of a fatal signal.
    virtual void OnFatalError() = 0;
    virtual bool Match(const std::string& key) = 0;
    // Shown in the handler's thread name while the job runs.
    virtual std::string GetName() = 0;

    int32_t Priority;
};
