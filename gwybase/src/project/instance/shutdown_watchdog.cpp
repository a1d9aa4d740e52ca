/*
 * A thread that ends the process with ExitHung unless its event is signalled again within the
 * scaled limit after each wake-up. A null event ends the process at once with ExitNoEvent. A stop
 * request is seen only after the event fires.
 */
#include "project/instance/shutdown_watchdog.h"

#include <unistd.h>

#include "platform/event.h"
#include "platform/timing.h"
#include "platform/watchdog_limit.h"

TShutdown::TShutdown(platform::TEvent* terminated, uint32_t waitLimitMs, std::function<void()> beforeExit)
    : terminated_(terminated), waitLimitMs_(waitLimitMs), beforeExit_(std::move(beforeExit))
{
    SetName("TShutdown");
}

TShutdown::~TShutdown() { StopThread(); }

void TShutdown::Execute()
{
    if (!terminated_)
        Exit(ExitNoEvent);
    for (;;) {
        if (!terminated_->Wait(platform::ScaledWatchdogMs(waitLimitMs_)))
            Exit(ExitHung);
        terminated_->Reset();
        if (IsTerminated())
            return;
        platform::Sleep(1);
    }
}

void TShutdown::Exit(int code)
{
    if (beforeExit_)
        beforeExit_();
    // _exit skips atexit handlers and static destructors, so beforeExit is the last code of this
    // program to run.
    _exit(code);
}
