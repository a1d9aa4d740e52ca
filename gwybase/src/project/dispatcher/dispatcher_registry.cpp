// The registry of running automates: starting, registering, finding and
// removing them.
#include <algorithm>
#include <cstdio>

#include "generic/exception/myexception.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/automate/automate_numbers.h"
#include "project/automate/flagsxml.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"

namespace {

// Automates 80 and 90 run without accepted kinds.
bool MayAcceptNothing(int32_t number)
{
    return number == 80 || number == 90;
}

// Sorts by automate number, then by class, both from high to low.
bool Descending(const TAutomate* a, const TAutomate* b)
{
    if (a->GetAutomateNumber() != b->GetAutomateNumber())
        return a->GetAutomateNumber() > b->GetAutomateNumber();
    return a->GetAutomateClass() > b->GetAutomateClass();
}

bool HasEnded(TAutomate& automate)
{
    const int32_t state = automate.GetState();
    return state == XThread::STATE_FINISHED || state == XThread::STATE_ABORTED;
}

// A thread that never ran (not created, or its start cancelled on a busy machine): the
// object is unused and may start again.
bool NeverRan(TAutomate& automate)
{
    return automate.GetState() == XThread::STATE_NEW && !automate.GetThreadHandle();
}

bool SameKey(const TAutomate& automate, int32_t number, int32_t automateClass)
{
    // The number and class together form the key that the registry keeps unique.
    return automate.GetAutomateNumber() == number && automate.GetAutomateClass() == automateClass;
}

// The wait before the next start after failures in a row: 1 s, doubling up to 5 min, scaled.
uint64_t StartRetryDelayMs(int32_t failures)
{
    // The delay doubles once for each failure after the first and stops at the maximum. For
    // example, 3 failures give 4 times kStartRetryFirstMs before scaling.
    uint64_t delay = TDispatcher::kStartRetryFirstMs;
    for (int32_t failure = 1; failure < failures && delay < TDispatcher::kStartRetryMaxMs; ++failure)
        delay *= 2;
    return platform::ScaledMs(static_cast<uint32_t>(std::min<uint64_t>(delay, TDispatcher::kStartRetryMaxMs)));
}

} // namespace

TAutomate* TDispatcher::StartAutomate(std::unique_ptr<TAutomate> automate, uint32_t stackSize)
{
    {
        scope_lock lock(RegistryLock);
        // A null automate, or a dispatcher with no registry, starts nothing. The automate is then
        // freed when the parameter goes out of scope.
        if (!automate || !Registry)
            return nullptr;
        // The reservation is taken under the lock, before Launch runs without it, so look-ups
        // treat the key as taken.
        Launching.push_back(automate.get());
    }
    return Launch(std::move(automate), stackSize, 0, false);
}

bool TDispatcher::StartThread(TAutomate& automate, uint32_t stackSize)
{
    return automate.Start(stackSize);
}

TAutomate* TDispatcher::Launch(std::unique_ptr<TAutomate> automate, uint32_t stackSize, int32_t failures,
                               bool onDemand)
{
    // The start waits for the thread and its Init without the registry lock; the
    // reservation in Launching keeps the number and class taken meanwhile.
    const int32_t number = automate->GetAutomateNumber();
    const int32_t automateClass = automate->GetAutomateClass();
    const bool started = StartThread(*automate, stackSize);
    std::unique_ptr<TAutomate> dropped;
    TAutomate* registered = nullptr;
    bool retry = false;
    {
        scope_lock lock(RegistryLock);
        std::erase(Launching, automate.get());
        // With the registry gone or creation stopped, the automate is dropped even when its thread
        // started. Only a failed start is logged.
        if (!Registry || !Creating) {
            dropped = std::move(automate);
        } else if (started) {
            if (onDemand)
                LogLoaded(*automate);
            registered = RegisterLocked(automate);
        } else if (NeverRan(*automate)) {
            ++failures;
            StartRetries.push_back(
                {std::move(automate), stackSize, failures, platform::GetTickCount64() + StartRetryDelayMs(failures)});
            retry = true;
        } else if (HasEnded(*automate)) {
            dropped = std::move(automate);
        } else {
            // Init still runs: registered by a later look-up once it is ready.
            if (onDemand)
                LogLoaded(*automate);
            Starting.push_back(std::move(automate));
        }
    }
    // The failure line is written only when the start failed and the automate was requeued or
    // dropped.
    if (!started && (retry || dropped)) {
        xstream line;
        line << "automate: " << number << "." << automateClass << " create thread failed";
        Log(line.str(), 4);
    }
    if (retry)
        OnStartFailed(number, automateClass, failures);
    // A dropped automate gets 1000 ms to stop. The return value is non-null only when the automate
    // was registered here.
    if (dropped)
        Dispose(std::move(dropped), 1000);
    return registered;
}

void TDispatcher::LogLoaded(const TAutomate& automate)
{
    char pid[16];
    // The thread id is printed as at least six upper-case hex digits. For example, 0x1A2B prints
    // as 001A2B.
    std::snprintf(pid, sizeof(pid), "%06X", automate.GetThreadId());
    xstream line;
    line << "automate: " << automate.GetAutomateNumber() << "." << automate.GetAutomateClass()
         << " load on demand (pid:0x" << pid << ")";
    Log(line.str(), 6);
}

void TDispatcher::OnStartFailed(int32_t number, int32_t automateClass, int32_t failures)
{
    xstream line;
    line << "automate: " << number << "." << automateClass << " start again in " << StartRetryDelayMs(failures)
         << " ms (failures: " << failures << ")";
    Log(line.str(), 6);
    TMessages* const messages = GetMessages();
    if (!messages)
        return;
    // The dispatcher thread times its next wait by the retries.
    messages->GetChangedEvent().Set();
    // The interface error is queued only when the failure count equals kStartFailuresReported
    // exactly. Counts above it log the retry only.
    if (failures != kStartFailuresReported)
        return;
    xstream text;
    text << "automate: " << number << "." << automateClass << " create thread failed " << failures << " times";
    TFlagsXml error{xstring()};
    error.AddText("EM", text.str());
    messages->Append(kInterfaceErrorMessage, automate_number::kInterfaceError, 1, GetFirstClient(), 0,
                     error.ToString(), xstring(), 0, 0, 0);
}

void TDispatcher::RetryStarts()
{
    std::vector<TStartRetry> due;
    {
        scope_lock lock(RegistryLock);
        const uint64_t now = platform::GetTickCount64();
        for (auto it = StartRetries.begin(); it != StartRetries.end();) {
            if (it->Due > now) {
                ++it;
                continue;
            }
            // Each due retry is put back into Launching before the lock is released, so its key
            // never looks free between the queues.
            Launching.push_back(it->Automate.get());
            due.push_back(std::move(*it));
            it = StartRetries.erase(it);
        }
    }
    bool registered = false;
    for (TStartRetry& retry : due)
        registered = Launch(std::move(retry.Automate), retry.StackSize, retry.Failures, false) != nullptr || registered;
    // The orders that waited for them go out with the next round.
    if (TMessages* const messages = GetMessages(); registered && messages)
        messages->GetChangedEvent().Set();
}

uint32_t TDispatcher::GetStartRetryWait()
{
    scope_lock lock(RegistryLock);
    // INFINITE means there is nothing to wait for. An overdue retry gives 0, and any other wait is
    // capped at kStartRetryMaxMs. For example, a retry due in 2500 ms gives 2500.
    if (StartRetries.empty())
        return platform::INFINITE;
    uint64_t first = StartRetries.front().Due;
    for (const TStartRetry& retry : StartRetries)
        first = std::min(first, retry.Due);
    const uint64_t now = platform::GetTickCount64();
    return first <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(first - now, kStartRetryMaxMs));
}

bool TDispatcher::IsLaunchingLocked(int32_t number, int32_t automateClass) const
{
    // Automates whose start is under way and automates waiting for a retry both hold their key.
    for (const TAutomate* automate : Launching)
        if (SameKey(*automate, number, automateClass))
            return true;
    for (const TStartRetry& retry : StartRetries)
        if (SameKey(*retry.Automate, number, automateClass))
            return true;
    return false;
}

bool TDispatcher::RegisterAutomate(std::unique_ptr<TAutomate>& automate)
{
    scope_lock lock(RegistryLock);
    if (!automate || !Registry)
        return false;
    // Exceptions from RegisterLocked pass through to the caller.
    return RegisterLocked(automate) != nullptr;
}

TAutomate* TDispatcher::RegisterLocked(std::unique_ptr<TAutomate>& automate)
{
    const int32_t number = automate->GetAutomateNumber();
    const int32_t automateClass = automate->GetAutomateClass();
    // Never locks the automate, which may be waiting for the registry lock already.
    std::vector<int32_t> accepted = automate->GetMessageIDs();
    // Only automates 80 and 90 may register without accepted message ids. Any other automate
    // throws, as does a duplicate number and class. Both checks run before the move, so on a throw
    // the caller's pointer still owns the automate.
    if (accepted.empty() && !MayAcceptNothing(number)) {
        {
            xstream line;
            line << "dispatcher register automate without messagetype (automate: " << number << "." << automateClass << ")";
            Log(xstring(line.str()), 7);
        }
        throw TMyException("0", __FILE__, __LINE__, "RegisterAutomate");
    }
    if (FindRegisteredLocked(number, automateClass))
        throw TMyException("GetAutomate(Automate->AutomateNumber,Automate->AutomateClass)==0", __FILE__, __LINE__,
                           "RegisterAutomate");
    TAutomate* const registered = automate.get();
    // The registry owns the automate, keyed by its raw pointer, together with the ids it accepts.
    Registry->emplace(registered, TRegistered{std::move(automate), std::move(accepted)});
    return registered;
}

bool TDispatcher::AdoptStartedLocked(int32_t number, int32_t automateClass, TAutomate*& adopted)
{
    adopted = nullptr;
    // true means the key is busy: it is launching, waiting for a retry, or still in its Init.
    // false with a null adopted means no instance exists. Only the first matching Starting entry
    // is considered.
    if (IsLaunchingLocked(number, automateClass))
        return true;
    for (auto it = Starting.begin(); it != Starting.end(); ++it) {
        TAutomate& automate = **it;
        if (automate.GetAutomateNumber() != number || automate.GetAutomateClass() != automateClass)
            continue;
        if (automate.IsReady()) {
            std::unique_ptr<TAutomate> ready = std::move(*it);
            Starting.erase(it);
            adopted = RegisterLocked(ready);
            return false;
        }
        if (HasEnded(automate)) {
            std::unique_ptr<TAutomate> ended = std::move(*it);
            Starting.erase(it);
            // An ended start is freed without a stop wait, and the key reads free.
            Dispose(std::move(ended), 0);
            return false;
        }
        return true;
    }
    return false;
}

TAutomate* TDispatcher::FindOrAdoptReadyLocked(int32_t number, int32_t automateClass)
{
    if (!Registry)
        return nullptr;
    if (TAutomate* const found = FindRegisteredLocked(number, automateClass))
        return found;
    // Unlike AdoptStartedLocked, this neither reports a launching key nor frees ended starts. It
    // takes only a ready one.
    for (auto it = Starting.begin(); it != Starting.end(); ++it) {
        TAutomate& automate = **it;
        if (automate.GetAutomateNumber() != number || automate.GetAutomateClass() != automateClass ||
            !automate.IsReady())
            continue;
        std::unique_ptr<TAutomate> ready = std::move(*it);
        Starting.erase(it);
        return RegisterLocked(ready);
    }
    return nullptr;
}

TAutomate* TDispatcher::FindRegisteredLocked(int32_t number, int32_t automateClass) const
{
    if (!Registry)
        return nullptr;
    for (const auto& [automate, entry] : *Registry)
        if (automate->GetAutomateNumber() == number && automate->GetAutomateClass() == automateClass)
            return automate;
    return nullptr;
}

TAutomate* TDispatcher::GetAutomate(int32_t number, int32_t automateClass)
{
    scope_lock lock(RegistryLock);
    // The pointer is returned after the lock is released and is not pinned. WithAutomate covers
    // the case where the automate must stay alive.
    return FindOrAdoptReadyLocked(number, automateClass);
}

bool TDispatcher::WithAutomate(int32_t number, int32_t automateClass, const std::function<void(TAutomate&)>& body)
{
    TPinned automate;
    {
        scope_lock lock(RegistryLock);
        // The pin is taken under the registry lock, and body runs without that lock. Dispose waits
        // in WaitUnpinned until the pin is released, when the TPinned is destroyed after body
        // returns.
        automate = PinLocked(FindOrAdoptReadyLocked(number, automateClass));
        if (!automate)
            return false;
    }
    body(*automate);
    return true;
}

TDispatcher::TPinned TDispatcher::PinLocked(TAutomate* automate)
{
    // A null automate gets an empty handle, and nothing is counted.
    if (!automate)
        return TPinned(nullptr, TUnpin{this});
    std::lock_guard<std::mutex> pin(PinMutex);
    // Pins count per automate, so nested or concurrent pins of one automate need as many releases.
    ++Pinned[automate];
    return TPinned(automate, TUnpin{this});
}

void TDispatcher::TUnpin::operator()(TAutomate* automate) const
{
    {
        std::lock_guard<std::mutex> pin(Owner->PinMutex);
        const auto found = Owner->Pinned.find(automate);
        // The entry is erased at zero, so WaitUnpinned sees the automate as unpinned. The notify
        // happens after the pin mutex is released.
        if (--found->second == 0)
            Owner->Pinned.erase(found);
    }
    Owner->Unpinned.notify_all();
}

void TDispatcher::WaitUnpinned(const TAutomate* automate)
{
    std::unique_lock<std::mutex> pin(PinMutex);
    // A null automate waits until no automate at all is pinned.
    Unpinned.wait(pin, [&] { return automate ? Pinned.count(automate) == 0 : Pinned.empty(); });
}

bool TDispatcher::GetAutomates(std::vector<TAutomate*>& list)
{
    scope_lock lock(RegistryLock);
    list.clear();
    if (Registry)
        for (const auto& [automate, entry] : *Registry)
            list.push_back(automate);
    return !list.empty();
}

std::vector<std::pair<int32_t, int32_t>> TDispatcher::GetAutomateKeys()
{
    scope_lock lock(RegistryLock);
    std::vector<std::pair<int32_t, int32_t>> keys;
    if (Registry)
        for (const auto& [automate, entry] : *Registry)
            keys.emplace_back(automate->GetAutomateNumber(), automate->GetAutomateClass());
    return keys;
}

bool TDispatcher::GetIdleAutomates(std::vector<TAutomate*>& list)
{
    scope_lock lock(RegistryLock);
    list.clear();
    if (Registry)
        for (const auto& [automate, entry] : *Registry)
            if (automate->IsIdle(true))
                list.push_back(automate);
    return !list.empty();
}

bool TDispatcher::GetAutomatesOf(std::vector<TAutomate*>& list, int32_t messageId)
{
    scope_lock lock(RegistryLock);
    list.clear();
    if (Registry)
        for (const auto& [automate, entry] : *Registry)
            if (std::find(entry.MessageIDs.begin(), entry.MessageIDs.end(), messageId) != entry.MessageIDs.end())
                list.push_back(automate);
    return !list.empty();
}

int32_t TDispatcher::GetAutomateCount()
{
    scope_lock lock(RegistryLock);
    // -1 means no registry, unlike 0 for an empty one.
    return Registry ? static_cast<int32_t>(Registry->size()) : -1;
}

int32_t TDispatcher::GetIdleInstance(int32_t number, TAutomate*& idle)
{
    scope_lock lock(RegistryLock);
    idle = nullptr;
    int32_t count = 0;
    if (!Registry)
        return 0;
    // Counts every class of the number but keeps only the first idle one found.
    // ShutdownIdleAutomates relies on the count.
    for (const auto& [automate, entry] : *Registry) {
        if (automate->GetAutomateNumber() != number)
            continue;
        ++count;
        if (!idle && automate->IsIdle(true))
            idle = automate;
    }
    return count;
}

TAutomate* TDispatcher::FindAutomateByState(const xstring& state)
{
    // An empty state never matches any automate.
    if (state.empty())
        return nullptr;
    scope_lock lock(RegistryLock);
    if (Registry)
        for (const auto& [automate, entry] : *Registry)
            if (automate->GetStateNameNow() == state)
                return automate;
    return nullptr;
}

void TDispatcher::WakeAutomates(const xstring& state)
{
    scope_lock lock(RegistryLock);
    if (Registry)
        for (const auto& [automate, entry] : *Registry)
            if (automate->GetStateNameNow() == state)
                automate->GetWakeEvent().Set();
}

std::unique_ptr<TAutomate> TDispatcher::TakeLocked(TAutomate* automate)
{
    if (!Registry)
        return nullptr;
    const auto found = Registry->find(automate);
    if (found == Registry->end())
        return nullptr;
    // Ownership leaves the registry. The caller decides how to stop and free the automate.
    std::unique_ptr<TAutomate> taken = std::move(found->second.Automate);
    Registry->erase(found);
    return taken;
}

const XThread* TDispatcher::RemoveAutomate(TAutomate* automate)
{
    std::unique_ptr<TAutomate> taken;
    {
        // The dispatcher round holds the queue lock while it uses an automate.
        TMessages* const messages = GetMessages();
        // The queue lock is taken before the registry lock, in the order the dispatcher round
        // uses.
        std::unique_ptr<scope_lock> queueLock = messages ? std::make_unique<scope_lock>(*messages) : nullptr;
        scope_lock lock(RegistryLock);
        RemoveServerIdWaiter(automate);
        taken = TakeLocked(automate);
        // Heads left waiting for it go to a round, which makes a new one on demand.
        if (taken && messages)
            messages->GetChangedEvent().Set();
    }
    // The stop runs outside both locks. The result is the thread still running after
    // kRemoveStopWait, or null.
    return Dispose(std::move(taken), kRemoveStopWait);
}

void TDispatcher::RemoveAutomates(int32_t messageId)
{
    std::vector<TAutomate*> list;
    // The list is a snapshot taken under the lock. Each automate is then removed on its own.
    GetAutomatesOf(list, messageId);
    for (TAutomate* automate : list)
        RemoveAutomate(automate);
}

const XThread* TDispatcher::RemoveBusyAutomate(int32_t number, int32_t automateClass)
{
    TAutomate* const automate = GetAutomate(number, automateClass);
    // Only a busy automate is removed; an idle one or a missing key returns null.
    if (automate && !automate->IsIdle(false))
        return RemoveAutomate(automate);
    return nullptr;
}

bool TDispatcher::IsKeptRunning(const XThread* automate)
{
    std::lock_guard<std::mutex> lock(KeptMutex);
    for (const auto& kept : Kept) {
        // An automate that was never kept counts as not running.
        if (static_cast<const XThread*>(kept.get()) != automate)
            continue;
        // A thread parked by a fatal signal counts as running: its order is never freed.
        const int32_t state = kept->GetState();
        return state != XThread::STATE_FINISHED && (state != XThread::STATE_ABORTED || kept->IsParked());
    }
    return false;
}

const XThread* TDispatcher::Dispose(std::unique_ptr<TAutomate> automate, uint32_t milliseconds)
{
    if (!automate)
        return nullptr;
    // Pins are waited out first, so a WithAutomate body never sees its automate stopped underneath
    // it.
    WaitUnpinned(automate.get());
    const bool stopped = automate->Stop(milliseconds);
    // Its requests still waiting at the PMS link would reach it once it is freed.
    Instance->RemoveAutomateRequests(automate->GetAutomateNumber(), automate->GetAutomateClass());
    // A stopped automate is freed when this function returns. One that is still running moves to
    // Kept, and its pointer is returned as the handle for IsKeptRunning.
    if (stopped)
        return nullptr;
    const XThread* const running = automate.get();
    std::lock_guard<std::mutex> lock(KeptMutex);
    Kept.push_back(std::move(automate));
    return running;
}

void TDispatcher::WaitForKept()
{
    std::vector<std::unique_ptr<TAutomate>> kept;
    {
        std::lock_guard<std::mutex> lock(KeptMutex);
        // The list is taken out under the mutex, and the unbounded stops run without it. The
        // automates are freed when the local list goes.
        kept.swap(Kept);
    }
    for (auto& automate : kept)
        automate->Stop(platform::INFINITE);
}

void TDispatcher::LogShutdown(const TAutomate& automate, const char* reason)
{
    char number[8];
    // The number is padded to three characters. For example, 5 prints as "  5".
    std::snprintf(number, sizeof(number), "%3d", automate.GetAutomateNumber());
    xstream line;
    line << "shutdown automate: " << number << "." << automate.GetAutomateClass() << " " << reason;
    Log(line.str(), 6);
}

void TDispatcher::ScheduleIdleShutdown()
{
    if (TScheduler* const scheduler = Instance->GetScheduler())
        scheduler->AddTask(
            std::make_unique<FunctionPointer::TSimpleFunctor<TDispatcher>>(this, &TDispatcher::ShutdownIdleAutomates),
            std::max<int64_t>(1, platform::ScaledMs(kIdleRearmMs) / 1000), kIdleTask, kIdleTaskFlags);
}

void TDispatcher::ShutdownIdleAutomates()
{
    // Shutdown waits for a run under way; a later run finds the dispatcher down.
    scope_lock mainLock(*this);
    TMessages* const messages = GetMessages();
    if (!Initialised || !messages || !Instance->IsActive())
        return;
    // While the hold event is set, nothing is stopped and the run is scheduled again.
    if (HoldEvent.IsSet()) {
        ScheduleIdleShutdown();
        return;
    }
    bool early = false;
    {
        // The queue lock is held over the whole pass so that no round hands an order to an
        // automate that is being stopped.
        scope_lock queueLock(*messages);
        std::vector<TAutomate*> idle;
        if (!GetIdleAutomates(idle))
            return;
        std::sort(idle.begin(), idle.end(), Descending);
        for (TAutomate* automate : idle) {
            // Idleness is checked again here, because the snapshot can age while earlier automates
            // are stopped.
            if (!automate->IsIdleWithoutTimeout() || !automate->IsIdle(true))
                continue;
            TAutomate* first = nullptr;
            // When exactly two instances of the number exist, load balancing for it is turned off
            // before one is stopped.
            if (GetIdleInstance(automate->GetAutomateNumber(), first) == 2)
                SetLoadBalancer(automate->GetAutomateNumber(), false);
            if (HoldEvent.IsSet() || !automate->Stop(kIdleStopWait)) {
                early = true;
                break;
            }
            LogShutdown(*automate, "(bored)");
            RemoveAutomate(automate);
        }
    }
    // A new run is scheduled only after an early end. A pass that finishes makes no new schedule
    // here.
    if (early)
        ScheduleIdleShutdown();
}

void TDispatcher::ShutdownAutomates()
{
    std::vector<std::unique_ptr<TAutomate>> starting;
    std::vector<TAutomate*> all;
    {
        scope_lock lock(RegistryLock);
        // Starting and retrying automates are taken out under the lock, so no late start registers
        // during shutdown.
        starting.swap(Starting);
        for (TStartRetry& retry : StartRetries)
            starting.push_back(std::move(retry.Automate));
        StartRetries.clear();
        if (Registry)
            for (const auto& [automate, entry] : *Registry)
                all.push_back(automate);
    }
    // Every automate is told to stop before any is waited for: their stop bounds run together.
    std::sort(all.begin(), all.end(), Descending);
    for (TAutomate* automate : all)
        automate->Terminate(0);
    for (auto& automate : starting)
        automate->Terminate(0);
    // Starts under way are freed first, each with kShutdownStopWait.
    for (auto& automate : starting)
        Dispose(std::move(automate), kShutdownStopWait);
    for (TAutomate* automate : all) {
        std::unique_ptr<TAutomate> taken;
        {
            scope_lock lock(RegistryLock);
            // An automate already removed by another path is skipped.
            taken = TakeLocked(automate);
        }
        if (!taken)
            continue;
        // A crashed automate is only logged as crashed, and its PMS requests are left to Dispose.
        // A parked one is released without being freed.
        if (taken->GetThreadHandle() && taken->GetState() == XThread::STATE_ABORTED) {
            LogShutdown(*taken, "(crashed)");
            // Left as it is: a thread parked by a fatal signal is never freed.
            if (taken->IsParked())
                static_cast<void>(taken.release());
            else
                Dispose(std::move(taken), kShutdownStopWait);
            continue;
        }
        LogShutdown(*taken, taken->IsIdle(false) ? "(idle)" : "(busy)");
        Instance->RemoveAutomateRequests(taken->GetAutomateNumber(), taken->GetAutomateClass());
        Dispose(std::move(taken), kShutdownStopWait);
    }
    // Finally every automate that outlived its stop wait, here or earlier, is waited for without a
    // time limit.
    WaitForKept();
}
