// The dispatcher thread round.
#include "project/dispatcher/messages_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "project/automate/automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"

namespace {

// After the second round in a row that placed no order while orders stayed pending: the
// automates they wait for are busy, and every idle automate that wakes signals a change, so
// rounds back to back would walk the same queue again and again under its lock. One such
// round alone is common (an automate still finishing its order when the next one arrives)
// and is not paused for.
constexpr auto kRoundPause = std::chrono::milliseconds(1);

} // namespace

TMessagesDispatcher::TMessagesDispatcher(TMessages& messages, TDispatcher& dispatcher)
    : Messages(messages), Dispatcher(dispatcher)
{
    SetName("TMessagesDispatcher");
}

TMessagesDispatcher::~TMessagesDispatcher()
{
    StopThread();
}

void TMessagesDispatcher::Execute()
{
    while (WaitForWork()) {
        Messages.GetChangedEvent().Reset();
        const TRoundResult result = Round();
        ++Rounds;
        const bool fruitless = result.Placed == 0 && result.LeftPending > 0;
        if (fruitless && PreviousFruitless)
            std::this_thread::sleep_for(kRoundPause);
        PreviousFruitless = fruitless;
    }
    Deferred.clear();
}

bool TMessagesDispatcher::WaitForWork()
{
    // Both events are manual-reset: waiting for one then the other, and again
    // while the first was cleared meanwhile, waits for both without polling.
    for (;;) {
        if (IsTerminated())
            return false;
        SuspendPoint();
        Messages.GetRunningEvent().Wait();
        // An automate whose thread did not start is started again when its retry is due,
        // here without any lock; a round then hands out the orders that waited for it.
        const bool changed = Messages.GetChangedEvent().Wait(Dispatcher.GetStartRetryWait());
        Dispatcher.RetryStarts();
        if (!changed)
            continue;
        if (IsTerminated())
            return false;
        if (Messages.GetRunningEvent().IsSet())
            return true;
    }
}

TMessagesDispatcher::TRoundResult TMessagesDispatcher::Round()
{
    TRoundResult result;
    scope_lock lock(Messages);
    // A pause or the dispatcher's shutdown may have come since the wait saw the queue run.
    if (!Messages.HandsOut())
        return result;
    auto& queue = Messages.GetQueue();
    if (!Deferred.empty() && queue.size() >= 2)
        PromoteDeferred();
    for (size_t slot = 0; slot < queue.size();) {
        TQueuedMessage* const entry = queue[slot].get();
        if (!entry) {
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(slot));
            continue;
        }
        ++slot;
        if (!entry->Pending || entry->Ref == 0 || entry->Automate == TDispatcher::kParkedAutomate)
            continue;
        TAutomate* const automate = Dispatcher.LoadAutomate(entry->Automate, entry->AutomateClass, entry->MessageID);
        if (automate && automate->TryAssignMessage(entry)) {
            ++result.Placed;
            continue;
        }
        ++result.LeftPending;
        if (automate && entry->AutomateClass == 0)
            Deferred.push_back(entry->QueueClient);
    }
    return result;
}

void TMessagesDispatcher::PromoteDeferred()
{
    auto& queue = Messages.GetQueue();
    for (auto lane = Deferred.rbegin(); lane != Deferred.rend(); ++lane) {
        const int32_t client = *lane;
        std::stable_partition(queue.begin(), queue.end(),
                              [client](const auto& entry) { return entry && entry->QueueClient == client; });
    }
    Deferred.clear();
}

void TMessagesDispatcher::OnException(const std::string& text)
{
    ExceptionText = text;
}

void TMessagesDispatcher::OnFatalError(int signal, const std::string& text)
{
    XThread::OnFatalError(signal, text);
    // The queue lock was left while the exception unwound; a thread stopped by a
    // signal stays parked and cannot hand its lock over.
    Dispatcher.EmergencyShutdown("exception: ksh " + (ExceptionText.empty() ? text : ExceptionText));
}
