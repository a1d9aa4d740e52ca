// Orders handed to an idle automate without a dispatcher round (a new head to its waiting
// automate, and an automate that goes idle to the head waiting for it), and the pause and
// close of every hand-out.
#include <mutex>

#include "platform/critical_section.h"
#include "platform/thread.h"
#include "project/automate/automate.h"
#include "project/automate/automate_numbers.h"
#include "project/dispatcher/messages.h"

bool TMessages::PauseHandOut()
{
    const bool was = RunningEvent.IsSet();
    RunningEvent.Reset();
    // Every hand-out looks at the event under the lock: one under way ends here, a later
    // one sees the event clear.
    scope_lock pass(*this);
    return was;
}

void TMessages::CloseHandOut()
{
    RunningEvent.Reset();
    scope_lock lock(*this);
    HandOutClosed = true;
}

bool TMessages::HandOutDirectly(TQueuedMessage& entry)
{
    if (entry.AutomateClass == 0 || entry.Automate == automate_number::kParked || !HandsOut())
        return false;
    if (FirstWaitingFor(entry.Automate, entry.AutomateClass) != &entry)
        return false;
    TAutomate* const automate = Host.GetRegisteredAutomate(entry.Automate, entry.AutomateClass);
    // An automate appending for itself holds its own lock: a try-lock would not see that.
    if (!automate || automate->GetThreadId() == platform::GetCurrentThreadId())
        return false;
    return automate->TryAssignMessage(&entry);
}

void TMessages::OfferWaiting(TAutomate& automate)
{
    std::unique_lock<platform::TCriticalSection> lock(*CriticalSection, std::try_to_lock);
    if (!lock.owns_lock() || !HandsOut()) {
        ChangedEvent.Set();
        return;
    }
    const int32_t number = automate.GetAutomateNumber();
    const int32_t automateClass = automate.GetAutomateClass();
    TQueuedMessage* const waiting = FirstWaitingFor(number, automateClass);
    if (!waiting)
        return;
    // Only a registered automate holds an order: a rebuild of the queue finds it by the
    // registry, and one taken out of it is about to stop.
    if (waiting->AutomateClass != 0 && !automate.IsTerminated() &&
        Host.GetRegisteredAutomate(number, automateClass) == &automate && automate.TryAssignMessage(waiting))
        return;
    ChangedEvent.Set();
}

TQueuedMessage* TMessages::FirstWaitingFor(int32_t automate, int32_t automateClass) const
{
    for (const auto& entry : Queue) {
        if (!entry || !entry->Pending || entry->Ref == 0 || entry->Automate != automate)
            continue;
        if (entry->AutomateClass == automateClass || entry->AutomateClass == 0)
            return entry.get();
    }
    return nullptr;
}
