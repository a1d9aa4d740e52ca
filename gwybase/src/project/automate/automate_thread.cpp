// The automate thread: the wait on six events, the hold-back, the handling of one wake-up
// under the lock, and the base handlers.
#include <exception>
#include <iterator>
#include <string>
#include <utility>

#include "platform/critical_section.h"
#include "project/automate/automate.h"
#include "project/automate/automate_host.h"
#include "project/automate/flagsxml.h"
#include "project/automate/hold_event.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"

void TAutomate::Execute()
{
    Init();
    CurrentState = STATE_IDLE;
    ReadyEvent.Set();
    OnStart();
    const bool passive = MessageIDs.empty() || MessageIDs.front() == 0;
    platform::TEvent* const events[] = {&Events[EVENT_WAKE],   &Events[EVENT_MESSAGE], &Events[EVENT_RESPONSE],
                                        &Events[EVENT_PACKET], &Events[EVENT_USER],    &Events[EVENT_STOP]};
    static_assert(std::size(events) == EVENT_COUNT);
    for (;;) {
        // Takes the head waiting for it, or asks for a round when one may still be its to serve.
        if (CurrentState == STATE_IDLE && !passive)
            if (TMessages* const messages = Dispatcher.GetMessages())
                messages->OfferWaiting(*this);
        SuspendPoint();
        const uint64_t states = StateChanges;
        const uint32_t result = platform::TEvent::WaitAny(events, WaitTime());
        // Hold-back: an idle automate starts nothing while the dispatcher holds it.
        if (!passive && CurrentState == STATE_IDLE) {
            THoldEvent& hold = Dispatcher.GetHoldEvent();
            if (hold.IsSet() && !hold.WaitCleared([this] { return IsTerminated(); }))
                return;
        }
        if (!HandleWakeUpGuarded(result, passive, states))
            return;
        // Posted outside the lock: the instance may take locks of its own.
        if (const int32_t command = std::exchange(PendingCommand, 0))
            Dispatcher.TriggerFunction(command, 0);
    }
}

// An exception of a handler ends neither the thread nor the interface: the order in hand
// is kept for a retry and the automate goes on serving.
bool TAutomate::HandleWakeUpGuarded(uint32_t result, bool passive, uint64_t states)
{
    try {
        return HandleWakeUp(result, passive, states);
    } catch (const std::exception& error) {
        RecoverFromException(error.what());
    }
    return true;
}

void TAutomate::RecoverFromException(const std::string& text)
{
    scope_lock lock(*this);
    Log(Prefix + "exception in state '" + GetStateName() + "': " + text, 3);
    if (Response)
        Response->Parse(std::string(), true);
    EndKeepingOrder(REASON_RETRY);
}

// A result already stored ends the order; any other order is tried again later with what it
// stored (its TAN), under the usual back-off.
void TAutomate::EndKeepingOrder(int32_t reason)
{
    if (BufferedMessage && !BufferedMessage->RowFinished)
        ChangeToIdleState(reason);
    else
        ChangeToIdleState(REASON_DONE);
}

bool TAutomate::HandleWakeUp(uint32_t result, bool passive, uint64_t states)
{
    scope_lock lock(*this);
    if (CurrentState == STATE_IDLE && IsTerminated())
        return false;
    // Whatever woke it, a state entered after the stop bound waits for nothing more.
    if (IsPastStopBound()) {
        Log(Prefix + "state '" + GetStateName() + "' ends with the stop", 6);
        EndKeepingOrder(REASON_TIMEOUT);
        return true;
    }
    switch (AnswerFirst(result)) {
    case platform::TEvent::WAIT_OBJECT_0 + EVENT_WAKE:
        Events[EVENT_WAKE].Reset();
        if (!IsStaleWake())
            Trigger(passive);
        break;
    case platform::TEvent::WAIT_OBJECT_0 + EVENT_MESSAGE:
        Events[EVENT_MESSAGE].Reset();
        HandleMessageEvent(passive);
        break;
    case platform::TEvent::WAIT_OBJECT_0 + EVENT_RESPONSE:
        Events[EVENT_RESPONSE].Reset();
        if (TakeHeldAnswer())
            OnResponse();
        break;
    case platform::TEvent::WAIT_OBJECT_0 + EVENT_PACKET:
        Events[EVENT_PACKET].Reset();
        OnPacket();
        break;
    case platform::TEvent::WAIT_OBJECT_0 + EVENT_USER:
        Events[EVENT_USER].Reset();
        OnUserEvent();
        break;
    case platform::TEvent::WAIT_OBJECT_0 + EVENT_STOP:
        Events[EVENT_STOP].Reset();
        StateTimeout = StopBounded(StateTimeout);
        break;
    case platform::TEvent::WAIT_TIMEOUT:
        // Another thread changed the state after the wait began: the time-out was the
        // earlier state's, and the next wait times the current one.
        if (StateChanges != states)
            return true;
        return HandleStateTimeout(passive);
    default:
        break;
    }
    return true;
}

void TAutomate::HandleMessageEvent(bool passive)
{
    if (CurrentState != STATE_IDLE)
        return;
    // An order's event may outlive it (a busy fault or a retry set it just before the order
    // ended): an automate that serves orders then has nothing to do.
    if (!BufferedMessage) {
        if (passive)
            Process();
        return;
    }
    // A kept order waits for its retry time, whatever else sets the event.
    if (!RetryDue)
        StartBufferedMessage();
}

void TAutomate::StartBufferedMessage()
{
    RetryDue = false;
    if (IsMessageAccepted(BufferedMessage->MessageID))
        HandleBufferedMessage();
    else
        ParkBufferedMessage();
}

void TAutomate::ParkBufferedMessage()
{
    ChangeState(STATE_BUSY, 0, false);
    if (TMessages* const messages = Dispatcher.GetMessages())
        messages->Append(BufferedMessage->MessageID, kParkedAutomate, 1, BufferedMessage, BufferedCommand.get());
    ChangeToIdleState(REASON_DONE);
}

bool TAutomate::HandleStateTimeout(bool passive)
{
    switch (CurrentState) {
    case STATE_DELAY:
        return HandleDelayTimeout();
    case STATE_IDLE:
        if (passive) {
            OnTimeout();
        } else if (BufferedMessage && RetryDue) {
            StartBufferedMessage();
        } else {
            // Posted once: the automate then waits without time-out for work or a stop.
            StateTimeout = StopBounded(kInfinite);
            PendingCommand = kIdleCommand;
        }
        break;
    default:
        OnTimeout();
        break;
    }
    return true;
}

// The delay is how an automate waits before it repeats its order.
bool TAutomate::HandleDelayTimeout()
{
    if (HasPackets()) {
        OnPacket();
    } else if (BufferedMessage && IsMessageAccepted(BufferedMessage->MessageID)) {
        if (IsTerminated())
            return false;
        HandleBufferedMessage();
    } else {
        OnTimeout();
    }
    return true;
}

// ---------------------------------------------------------------- base handlers

void TAutomate::Trigger(bool passive)
{
    if (CurrentState == STATE_BUSY)
        return;
    if (CurrentState == STATE_IDLE) {
        if (passive)
            Process();
        return;
    }
    Retry();
}

void TAutomate::Retry()
{
    if (CurrentState != STATE_IDLE)
        ChangeToIdleState(REASON_TIMEOUT);
}

void TAutomate::OnTimeout()
{
    ChangeToIdleState(REASON_TIMEOUT);
}

void TAutomate::OnResponse()
{
    if (Response && !Response->GetText(XXML::PRINT_TREE).empty())
        HandleDeviceMessage();
}

void TAutomate::HandleDeviceMessage()
{
    LogReceived();
    ChangeToIdleState(REASON_DONE);
}

void TAutomate::Process()
{
    throw TMyException("0", __FILE__, __LINE__, "Process");
}

// ---------------------------------------------------------------- exceptions

// The text of an exception that ended the thread body.
void TAutomate::OnException(const std::string& text)
{
    LogError(text);
}

void TAutomate::OnFatalError(int signal, const std::string& text)
{
    OnException(signal, text);
}

void TAutomate::LogError(const xstring& text)
{
    if (!text.empty())
        Log(text, 2);
}

void TAutomate::OnException(int32_t level, const xstring& text)
{
    XThread::OnFatalError(level, text);
    Dispatcher.EmergencyShutdown("exception " + Prefix + text);
    // The lock is not left here: an exception released it while unwinding, and a thread
    // stopped by a signal still holds it. The documents go only when the lock is free.
    if (CriticalSection && CriticalSection->TryEnter()) {
        Response.reset();
        BufferedCommand.reset();
        CriticalSection->Leave();
    }
}
