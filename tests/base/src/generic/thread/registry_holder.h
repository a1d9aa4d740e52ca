#pragma once

#include <stdexcept>
#include <string>

#include "generic/thread/thread.h"
#include "platform/event.h"

// Reports a fault of its own and holds the process's thread registry while the report
// runs: no new thread can start until Release is set.
class TRegistryHolder : public XThread {
public:
    ~TRegistryHolder() override
    {
        Release.Set();
        StopThread();
    }
    platform::TEvent Reporting;
    platform::TEvent Release;

protected:
    void Execute() override { throw std::runtime_error("held"); }
    void OnFatalError(int /*signal*/, const std::string& /*text*/) override
    {
        Reporting.Set();
        Release.Wait(platform::INFINITE);
    }
};
