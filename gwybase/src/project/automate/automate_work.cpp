// The work cycle of one order: hand-over, end of work with its reason, retries and
// interface errors.
#include <algorithm>
#include <mutex>

#include "generic/string/xstream.h"
#include "platform/critical_section.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/automate/automate_host.h"
#include "project/automate/flagsxml.h"
#include "project/automate/log_mask.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"

namespace {

// Message ID under which interface-error entries are appended to the dispatcher's queue.
constexpr int32_t kInterfaceErrorMessage = 1;

// Text added to the idle log line; REASON_DONE and any other reason add nothing.
const char* ReasonSuffix(int32_t reason)
{
    switch (reason) {
    case TAutomate::REASON_TIMEOUT:
        return " (timeout)";
    case TAutomate::REASON_CLEANUP:
        return " (cleanup)";
    case TAutomate::REASON_SOCKET_DATA_ERROR:
        return " (socket data error)";
    case TAutomate::REASON_RETRY:
        return " (retry)";
    default:
        return "";
    }
}

} // namespace

void TAutomate::AssignMessage(TQueuedMessage* message)
{
    scope_lock lock(*this);
    if (!message)
        throw TMyException("Message", __FILE__, __LINE__, "AssignMessage");
    // A second order is refused with only a log line; the refused message is left untouched, and
    // its Pending flag stays as it was.
    if (BufferedMessage) {
        {
            xstream line;
            line << "refuse: " << message->Ref << " still: " << BufferedMessage->Ref << " in process ...";
            Log(xstring(line.str()), 7);
        }
        return;
    }
    AssignLocked(message);
}

bool TAutomate::TryAssignMessage(TQueuedMessage* message)
{
    if (!message || !CriticalSection)
        return false;
    // Never blocks. If the automate's own thread holds the lock, or an order is buffered, or the
    // state is not idle, the caller gets false and keeps the message.
    const std::unique_lock<platform::TCriticalSection> lock(*CriticalSection, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const bool free = !BufferedMessage && CurrentState == STATE_IDLE;
    if (free)
        AssignLocked(message);
    return free;
}

void TAutomate::AssignLocked(TQueuedMessage* message)
{
    // Runs under the automate lock. Setting EVENT_MESSAGE lets the thread's HandleMessageEvent
    // start the order, with failure count and retry flag fresh.
    message->Pending = false;
    BufferedMessage = message;
    if (BufferedCommand)
        BufferedCommand->Parse(message->Command, true);
    FailureCount = 0;
    RetryDue = false;
    Events[EVENT_MESSAGE].Set();
}

void TAutomate::ChangeToIdleState(int32_t reason)
{
    // Reasons outside REASON_DONE..REASON_RETRY throw before any state is touched.
    if (reason < REASON_DONE || reason > REASON_RETRY)
        throw TMyException("reason", __FILE__, __LINE__, "ChangeToIdleState");
    if (reason == REASON_SOCKET_DATA_ERROR || reason == REASON_RETRY)
        ++RetryCount;
    // Only done and cleanup end the order and reset RetryCount. A timeout keeps the order without
    // counting it as a retry.
    if (reason == REASON_DONE || reason == REASON_CLEANUP) {
        if (Response)
            Response->Parse(std::string(), true);
        FinishBufferedMessage();
        RetryCount = 0;
    }
    CurrentState = STATE_IDLE;
    EnterState(IdleTimeout);
    // Whatever was asked is no longer waited for: its late answer or end is dropped, and so
    // is an answer held for it.
    AwaitedRequest = 0;
    DropHeldAnswer();
    Log(Prefix + "change to 'idle state'" + ReasonSuffix(reason), 6);
    // By now done and cleanup have cleared BufferedMessage, so only a kept order is rescheduled.
    if (BufferedMessage && (reason == REASON_TIMEOUT || reason == REASON_SOCKET_DATA_ERROR || reason == REASON_RETRY))
        ScheduleRetry();
    // The wake lets a stopping thread see the idle state and leave its loop.
    if (IsTerminated())
        Events[EVENT_WAKE].Set();
}

void TAutomate::FinishBufferedMessage()
{
    if (!BufferedMessage)
        return;
    // Delete frees the entry: keep what is needed of it first.
    const int32_t ref = BufferedMessage->Ref;
    BufferedMessage = nullptr;
    FailureCount = 0;
    RetryDue = false;
    if (BufferedCommand)
        BufferedCommand->Clear();
    if (TMessages* const messages = Dispatcher.GetMessages()) {
        // The queue lock is taken while the automate lock is held: automate first, then queue.
        scope_lock queueLock(*messages);
        // A stopping automate offers itself nothing more: the next head goes to a round.
        if (IsTerminated())
            messages->Delete(ref, AutomateClass);
        else
            messages->Finish(ref, AutomateClass);
    }
}

// Never a tight loop against a peer: the kept order waits 1 s, doubling up to 5 min.
void TAutomate::ScheduleRetry()
{
    ++FailureCount;
    // FailureCount 1 gives the first delay, and 4 gives the first delay shifted by 3, eight times
    // as long. The 20-doubling cap keeps the shift within int64 before the maximum is applied.
    const int32_t doublings = std::min(FailureCount - 1, 20);
    const int32_t delay = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(kRetryFirstDelay) << doublings, kRetryMaxDelay));
    StateTimeout = StopBounded(delay);
    RetryDue = true;
    xstream line;
    line << Prefix << "retry ref: " << BufferedMessage->Ref << " in " << delay << "ms";
    Log(line.str(), 6);
    // Reported once, at exactly that failure count, not on each later failure. The interface-error
    // automate never reports, so its own failures queue no further error orders for it.
    if (FailureCount == kRetryFailuresReported && AutomateNumber != kInterfaceErrorAutomate) {
        xstream text;
        text << Prefix << "ref: " << BufferedMessage->Ref << " failed " << FailureCount
             << " times in a row, still retrying";
        SendInterfaceError(text);
    }
    // Wakes the thread so that it waits with the new time-out.
    Events[EVENT_MESSAGE].Set();
}

void TAutomate::SendInterfaceError(const xstream& text)
{
    TFlagsXml error{xstring()};
    error.AddText("EM", text.str());
    TMessages* const messages = Dispatcher.GetMessages();
    if (!messages)
        return;
    // With an order in hand, the error entry goes with that order; otherwise it goes to the
    // dispatcher's first client.
    if (BufferedMessage) {
        messages->Append(kInterfaceErrorMessage, kInterfaceErrorAutomate, 1, BufferedMessage, &error);
        return;
    }
    messages->Append(kInterfaceErrorMessage, kInterfaceErrorAutomate, 1, Dispatcher.GetFirstClient(), 0,
                     error.ToString(), xstring(), 0, 0, 0);
}

void TAutomate::LogReceived()
{
    if (Response)
        Log(Prefix + "received " + MaskCardData(Response->GetText(XXML::PRINT_TREE)), 6);
}
