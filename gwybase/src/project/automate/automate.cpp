// The automate object: construction, the registry of states, state changes and status.
#include "project/automate/automate.h"

#include <algorithm>
#include <cmath>

#include "generic/string/xstream.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate_host.h"
#include "project/automate/flagsxml.h"
#include "project/automate/hold_event.h"
#include "project/dispatcher/queued_message.h"

namespace {

xstring MakePrefix(int32_t number, int32_t automateClass)
{
    xstream text;
    text << "automate: " << number << "." << automateClass << " ";
    return text.str();
}

// Enters a lock only when it is free at once (or held by this thread) and leaves it at
// the end of the scope.
class TTryLock {
public:
    explicit TTryLock(platform::TCriticalSection* section) : section_(section && section->TryEnter() ? section : nullptr)
    {
    }
    TTryLock(const TTryLock&) = delete;
    TTryLock& operator=(const TTryLock&) = delete;
    ~TTryLock()
    {
        if (section_)
            section_->Leave();
    }
    bool Taken() const { return section_ != nullptr; }

private:
    platform::TCriticalSection* const section_;
};

} // namespace

TAutomate::TAutomate(TAutomateHost& dispatcher, int32_t automateNumber, int32_t automateClass)
    : Dispatcher(dispatcher), BufferedCommand(std::make_unique<TFlagsXml>(xstring())),
      Response(std::make_unique<XXML>(std::string())), Prefix(MakePrefix(automateNumber, automateClass)),
      AutomateNumber(automateNumber), AutomateClass(automateClass)
{
    SetName("TAutomate");
    AddState("idle state");
    AddState("delay");
    AddState("busy");
}

TAutomate::~TAutomate()
{
    // Normally stopped by the most-derived class already; the thread must not outlive us.
    Stop(platform::INFINITE);
    StopThread();
}

bool TAutomate::Start(uint32_t stackSize)
{
    if (!Create(std::max(stackSize, kMinimumStackSize)))
        return false;
    // A thread that ends in Init is not waited for.
    platform::TEvent::WaitAny(ReadyEvent, GetStoppedEvent(), kStartWait);
    return ReadyEvent.IsSet();
}

bool TAutomate::Stop(uint32_t milliseconds)
{
    if (!Terminate(milliseconds, &Events[EVENT_STOP]))
        return false;
    // A thread ended by an exception reports it after its state changed: wait for the end.
    return !ThreadHandle || ThreadHandle->Wait(milliseconds);
}

void TAutomate::OnStop()
{
    // The bound runs from the first stop request; the thread waits anew with it.
    uint64_t none = 0;
    StopBoundEnd.compare_exchange_strong(none, platform::GetTickCount64() +
                                                   platform::ScaledMs(static_cast<uint32_t>(kStopStateTimeout)));
    Events[EVENT_STOP].Set();
    // A thread held back by the hold event looks at its terminate flag again.
    Dispatcher.GetHoldEvent().Wake();
}

void TAutomate::Log(const xstring& text, int32_t level)
{
    Dispatcher.Log(text, level);
}

// ---------------------------------------------------------------- states

void TAutomate::AddState(const xstring& name)
{
    if (FindState(name) != 0) {
        {
            xstream line;
            line << "automate: " << AutomateNumber << "." << AutomateClass << " state: '" << name << "' already registered ...";
            Log(xstring(line.str()), 7);
        }
        throw TMyException("0", __FILE__, __LINE__, "AddState");
    }
    AutomateStates.emplace(static_cast<int32_t>(AutomateStates.size()) + 1, name);
}

int32_t TAutomate::FindState(const xstring& name) const
{
    for (const auto& [id, registered] : AutomateStates)
        if (registered == name)
            return id;
    return 0;
}

void TAutomate::ChangeState(const xstring& name, int32_t timeout)
{
    if (name.empty())
        throw TMyException("!NewState.empty()", __FILE__, __LINE__, "ChangeState");
    const int32_t id = FindState(name);
    if (id == 0) {
        {
            xstream line;
            line << "unknown state: " << name;
            Log(xstring(line.str()), 7);
        }
        throw TMyException("it!=AutomateStates->end()", __FILE__, __LINE__, "ChangeState");
    }
    CurrentState = id;
    LogStateChange(name, timeout, false);
    EnterState(timeout);
}

void TAutomate::ChangeState(int32_t id, int32_t timeout, bool quiet)
{
    CurrentState = id;
    if (!quiet)
        LogStateChange(GetStateName(), timeout, id == STATE_BUSY);
    EnterState(timeout);
}

void TAutomate::EnterState(int32_t timeout)
{
    StateTimeout = StopBounded(timeout);
    StateStart = platform::GetTickCount64();
    ++StateChanges;
}

// The line shows the time-out the state gets: a stop's bound cuts it.
void TAutomate::LogStateChange(const xstring& name, int32_t timeout, bool withRef)
{
    const int32_t bounded = StopBounded(timeout);
    xstream line;
    line << Prefix << "change state to '" << name << "'";
    if (bounded == kInfinite)
        line << " - timeout: INFINITE";
    else if (timeout != 0)
        line << " - timeout: " << bounded << "ms";
    if (bounded != timeout)
        line << " (stopping)";
    if (withRef && BufferedMessage)
        line << " processing ref: " << BufferedMessage->Ref;
    Log(line.str(), 6);
}

xstring TAutomate::GetStateName()
{
    scope_lock lock(*this);
    const auto found = AutomateStates.find(CurrentState);
    return found == AutomateStates.end() ? xstring("unknown State") : found->second;
}

xstring TAutomate::GetStateNameNow() const
{
    if (!IsReady())
        return xstring();
    const auto found = AutomateStates.find(CurrentState);
    return found == AutomateStates.end() ? xstring("unknown State") : found->second;
}

void TAutomate::RestartStateFor(int32_t wait)
{
    const xstring name = GetStateName();
    if (FindState(name) != 0)
        ChangeState(name, wait);
    else
        ChangeState(CurrentState, wait, false);
}

// Time-outs are kept unscaled; the scale of the time hook applies to the waits only. Every
// wait starts the state's whole time-out again, so the stop bound's end is looked at anew.
uint32_t TAutomate::WaitTime() const
{
    const int32_t timeout = StateTimeout;
    const uint32_t wait = timeout < 0 ? platform::INFINITE : platform::ScaledMs(static_cast<uint32_t>(timeout));
    const uint64_t end = StopBoundEnd;
    if (end == 0)
        return wait;
    const uint64_t now = platform::GetTickCount64();
    return now >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(wait, end - now));
}

int32_t TAutomate::StopBounded(int32_t timeout) const
{
    const uint64_t end = StopBoundEnd;
    if (end == 0)
        return timeout;
    const uint64_t now = platform::GetTickCount64();
    const double left = now >= end ? 0.0 : std::ceil(static_cast<double>(end - now) / platform::TimeScale());
    const int32_t bound = static_cast<int32_t>(std::min<double>(left, kStopStateTimeout));
    return timeout < 0 || timeout > bound ? bound : timeout;
}

bool TAutomate::IsPastStopBound() const
{
    const uint64_t end = StopBoundEnd;
    return end != 0 && StateStart >= end;
}

int64_t TAutomate::UpdateTimeout()
{
    const int32_t timeout = StateTimeout;
    if (timeout == kInfinite)
        return 0;
    if (StateStart == 0)
        return 0;
    const uint64_t real = platform::GetTickCount64() - StateStart;
    const int64_t elapsed = static_cast<int64_t>(static_cast<double>(real) / platform::TimeScale());
    StateTimeout = elapsed < timeout ? static_cast<int32_t>(timeout - elapsed) : 0;
    return elapsed;
}

void TAutomate::RestartTimeout()
{
    if (StateTimeout == kInfinite)
        return;
    UpdateTimeout();
    StateStart = platform::GetTickCount64();
}

// ---------------------------------------------------------------- status

bool TAutomate::IsMessageAccepted(int32_t messageId)
{
    scope_lock lock(*this);
    return std::find(MessageIDs.begin(), MessageIDs.end(), messageId) != MessageIDs.end();
}

// The dispatcher reads it under the queue and registry locks, which the automate thread may
// be waiting for while it holds its own lock. The ready event orders Init's writes before
// this read.
std::vector<int32_t> TAutomate::GetMessageIDs()
{
    return IsReady() ? MessageIDs : std::vector<int32_t>();
}

bool TAutomate::IsIdle(bool withoutMessage)
{
    const TTryLock lock(CriticalSection.get());
    if (!lock.Taken())
        return false;
    return CurrentState == STATE_IDLE && (!withoutMessage || !BufferedMessage);
}

bool TAutomate::IsLocked()
{
    const TTryLock lock(CriticalSection.get());
    return !lock.Taken();
}

bool TAutomate::TryGetStatus(TStatus& status)
{
    const TTryLock lock(CriticalSection.get());
    if (!lock.Taken())
        return false;
    status.StateStart = StateStart;
    status.Failures = FailureCount;
    status.Packets = static_cast<uint32_t>(Packets.size());
    return true;
}

bool TAutomate::IsIdleWithoutTimeout()
{
    const TTryLock lock(CriticalSection.get());
    return lock.Taken() && IdleTimeout != kInfinite && CurrentState == STATE_IDLE && StateTimeout == kInfinite;
}

int32_t TAutomate::GetMessageRef()
{
    scope_lock lock(*this);
    return BufferedMessage ? BufferedMessage->Ref : 0;
}
