#include "project/instance/shutdown_watchdog.h"

#include <unistd.h>

#include "platform/event.h"
#include "platform/timing.h"
#include "platform/watchdog_limit.h"

TShutdown::TShutdown(platform::TEvent* terminated, uint32_t waitLimitMs)
    : terminated_(terminated), waitLimitMs_(waitLimitMs)
{
    SetName("TShutdown");
}

TShutdown::~TShutdown() { StopThread(); }

void TShutdown::Execute()
{
    if (!terminated_)
        _exit(ExitNoEvent);
    for (;;) {
        if (!terminated_->Wait(platform::ScaledWatchdogMs(waitLimitMs_)))
            _exit(ExitHung);
        terminated_->Reset();
        if (IsTerminated())
            return;
        platform::Sleep(1);
    }
}
