/*
 * Runs the single worker that serves every communication handler: it asks the dispatcher for the
 * current handler list, then waits on a reload event plus each handler's received and outgoing
 * events and pumps whichever handlers have work. Execute takes a fresh list each time WaitLoop
 * returns on a reload, and NextWake caps each wait at the earliest handler wake tick. The thread
 * ends by itself once the list comes back empty. A fatal error is passed on to the dispatcher's
 * emergency shutdown, carrying the last exception text when there is one.
 */
#include "project/communication/communicationthread.h"

#include "platform/timing.h"
#include "project/communication/communicationhandler.h"

TCommunicationHandlerCommunicate::TCommunicationHandlerCommunicate(TCommunicationHandlerSource& dispatcher)
    : dispatcher_(dispatcher)
{
    SetName("TCommunicationHandler");
}

// Waits without limit, so Execute has finished using dispatcher_ before this object goes.
TCommunicationHandlerCommunicate::~TCommunicationHandlerCommunicate() { Stop(platform::INFINITE); }

void TCommunicationHandlerCommunicate::Execute()
{
    while (!IsTerminated()) {
        // Reset before the list is read: a change made after this is seen by the next round.
        reload_.Reset();
        const THandlers handlers = dispatcher_.GetHandlers();
        // An empty list ends the thread, and a Refresh made after that is never taken.
        if (handlers.empty())
            return;
        WaitLoop(handlers);
    }
}

uint32_t TCommunicationHandlerCommunicate::NextWake(const THandlers& handlers)
{
    const uint64_t now = platform::GetTickCount64();
    uint64_t earliest = 0;
    for (const auto& handler : handlers) {
        const uint64_t wake = handler->GetWakeTick();
        // A wake tick of 0 means the handler has no timed wake and is skipped.
        if (wake != 0 && (earliest == 0 || wake < earliest))
            earliest = wake;
    }
    if (earliest == 0)
        return platform::INFINITE;
    // Example: earliest 5000 and now 4200 give an 800 ms wait, while an overdue tick gives 0; the
    // cap stops the cast from wrapping on very distant ticks.
    return earliest <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(earliest - now, 0x7FFFFFFF));
}

void TCommunicationHandlerCommunicate::WaitLoop(const THandlers& handlers)
{
    std::vector<platform::TEvent*> events;
    events.push_back(&reload_);
    for (const auto& handler : handlers) {
        events.push_back(&handler->GetReceivedEvent());
        events.push_back(&handler->GetOutgoingEvent());
    }
    size_t first = 0;
    for (;;) {
        platform::TEvent::WaitAny(events, NextWake(handlers));
        // Stop passes reload_ to Terminate, and a set reload_ sends control back to Execute, which
        // reads the list again.
        if (IsTerminated() || reload_.IsSet())
            return;
        // Every handler with work gets one pass; the first one served moves on each round, so
        // a busy handler early in the list cannot starve the others.
        const uint64_t now = platform::GetTickCount64();
        for (size_t k = 0; k < handlers.size(); ++k) {
            TCommunicationHandler& handler = *handlers[(first + k) % handlers.size()];
            const uint64_t wake = handler.GetWakeTick();
            // Only a handler with a set event or a due wake tick is pumped; the others stay idle
            // this pass.
            if (handler.GetReceivedEvent().IsSet() || handler.GetOutgoingEvent().IsSet() || (wake != 0 && wake <= now))
                handler.Pump();
        }
        first = (first + 1) % handlers.size();
        platform::Sleep(kPassPauseMs);
    }
}

void TCommunicationHandlerCommunicate::OnFatalError(int signal, const std::string& text)
{
    XThread::OnFatalError(signal, text);
    // The text saved by OnException is preferred over the fatal error's own text.
    dispatcher_.EmergencyShutdown(xstring("exception: comhandler " + (failure_.empty() ? text : failure_)));
}
