// PMS requests to the right client connection, the server-id waiters, and the
// list of communication handlers with their device restarts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "generic/exception/myexception.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/time_scale.h"
#include "project/automate/automate.h"
#include "project/automate/log_mask.h"
#include "project/dispatcher/device_handler.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/pms_link.h"

namespace {

// Link lock: nine tries with a 50 ms pause after each failure, about 450 ms (scaled) before giving
// up; a device stop waits at most nine times 250 ms.
constexpr int kLinkLockTries = 9;
constexpr uint32_t kLinkLockPauseMs = 50;
constexpr int kDeviceStopTries = 9;
constexpr uint32_t kDeviceStopPauseMs = 250;
constexpr uint32_t kStopDevicesPauseMs = 100;
// How long a start waits for the running communication thread to take its rebuild request.
constexpr uint32_t kRefreshWaitMs = 5000;
constexpr uint16_t kAutoSubdevice = 0xFFFE;
constexpr int32_t kDeviceStatusCommand = 11136;
constexpr const char* kRestartTask = "_restart_dev_";
constexpr const char* kStartMessagesTask = "_start_messages";
constexpr const char* kDeactivateTask = "_gwy_deactivate";

void Pause(uint32_t milliseconds)
{
    // Every pause goes through ScaledMs, so waits follow the platform time scale.
    std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(milliseconds)));
}

xstring AutomateName(const TAutomate& automate)
{
    // Yields "number.class", e.g. automate 12 of class 3 gives "12.3".
    xstream text;
    text << automate.GetAutomateNumber() << "." << automate.GetAutomateClass();
    return text.str();
}

// Tries the link lock a few times; the connection of the client while it is held.
bool TryLinkClient(TPmsLink& link, int32_t client, TPmsConnection*& connection)
{
    // True only says the lock was got; connection may still be null for an unknown client, and it
    // is used after the lock is released.
    for (int attempt = 0; attempt < kLinkLockTries; ++attempt) {
        if (link.TryLock()) {
            connection = link.GetClient(client);
            link.Unlock();
            return true;
        }
        Pause(kLinkLockPauseMs);
    }
    return false;
}

} // namespace

// Throws when request or link is missing. Any failure to send (not logged in, busy link, no
// connection, refused request) registers the automate as a server-id waiter and returns false;
// only a sent request returns true.
bool TDispatcher::SendPacket(int32_t client, const XXML* request, TAutomate* automate)
{
    TPmsLink* const link = Instance->GetPmsLink();
    if (!request || !link)
        throw TMyException("Xml!=0 && HalvikCommunication", __FILE__, __LINE__, "SendPacket");
    {
        xstream line;
        // Card data is masked before the packet text reaches the log.
        line << "dispatcher: outgoing packet " << MaskCardData(request->GetText(XXML::PRINT_PLAIN));
        if (automate)
            line << " for automate: " << AutomateName(*automate);
        Log(line.str(), 7);
    }
    // The link and its connections are asked without the registry lock: a PMS
    // that is slow to connect must not hold up the other automates.
    const uint64_t seen = ServerIdCount.load();
    const int32_t target = link->GetServerClient(client, request->GetRootName());
    if (link->IsLoggedIn(target)) {
        TPmsConnection* connection = nullptr;
        if (ClientLocking) {
            if (!TryLinkClient(*link, target, connection)) {
                Log("dispatcher: detected busy halvik communication, delayed action", 7);
                if (automate) {
                    {
                        scope_lock lock(RegistryLock);
                        WaitForServerIdLocked(automate, target, seen);
                    }
                    link->SetDelayedActions();
                }
                return false;
            }
        } else {
            // Without client locking the connection is looked up with no link lock held.
            connection = link->FindClient(target);
        }
        if (connection && connection->SendRequest(*request, automate, -1))
            return true;
    }
    scope_lock lock(RegistryLock);
    WaitForServerIdLocked(automate, target, seen);
    return false;
}

void TDispatcher::WaitForServerId(TAutomate* automate, int32_t client)
{
    scope_lock lock(RegistryLock);
    // OnServerId raises the count under this same lock, so the count read here matches and the
    // automate is listed rather than woken.
    WaitForServerIdLocked(automate, client, ServerIdCount.load());
}

void TDispatcher::WaitForServerIdLocked(TAutomate* automate, int32_t client, uint64_t seenServerIds)
{
    // A null automate registers nothing, which is why sends without an automate are simply dropped
    // on failure.
    if (!automate)
        return;
    xstream line;
    line << "dispatcher: register automate: " << AutomateName(*automate) << " for server id: " << client
         << " detection";
    Log(line.str(), 7);
    if (ServerIdCount.load() != seenServerIds) {
        // A server id came while the request was under way: try again now.
        automate->GetWakeEvent().Set();
        return;
    }
    // The waiter map is built on first use; each client keeps a list without duplicates.
    if (!ServerIdWaiters)
        ServerIdWaiters = std::make_unique<std::map<int32_t, std::vector<TAutomate*>>>();
    std::vector<TAutomate*>& waiting = (*ServerIdWaiters)[client];
    if (std::find(waiting.begin(), waiting.end(), automate) == waiting.end())
        waiting.push_back(automate);
}

// Raises the count, wakes every automate waiting for this client and forgets them, then schedules
// StartMessages with a delay of 1. Nothing is scheduled when messages or scheduler are missing,
// messages are already running, or a deactivation task lies within kDeactivateMargin.
void TDispatcher::OnServerId(int32_t client)
{
    {
        scope_lock lock(RegistryLock);
        ++ServerIdCount;
        xstream line;
        line << "dispatcher: server id: " << client << " detected";
        Log(line.str(), 7);
        if (ServerIdWaiters) {
            const auto found = ServerIdWaiters->find(client);
            if (found != ServerIdWaiters->end()) {
                for (TAutomate* automate : found->second) {
                    Log("dispatcher: notify automate: " + AutomateName(*automate), 7);
                    automate->GetWakeEvent().Set();
                }
                ServerIdWaiters->erase(found);
            }
        }
    }
    TMessages* const messages = GetMessages();
    TScheduler* const scheduler = Instance->GetScheduler();
    if (!messages || !scheduler || messages->GetRunningEvent().IsSet())
        return;
    if (scheduler->ExistTaskBefore(kDeactivateTask, kDeactivateMargin))
        return;
    scheduler->AddTask(std::make_unique<FunctionPointer::TSimpleFunctor<TDispatcherInstance>>(
                           Instance, &TDispatcherInstance::StartMessages),
                       1, kStartMessagesTask, kStartMessagesFlags);
}

// The list is cleared first and gets one pair of automate number and class per waiting entry, over
// all clients.
void TDispatcher::GetServerIdAutomates(std::vector<std::pair<int32_t, int32_t>>& list)
{
    scope_lock lock(RegistryLock);
    list.clear();
    if (ServerIdWaiters)
        for (const auto& [client, waiting] : *ServerIdWaiters)
            for (const TAutomate* automate : waiting)
                list.emplace_back(automate->GetAutomateNumber(), automate->GetAutomateClass());
}

bool TDispatcher::HasServerIdAutomates()
{
    scope_lock lock(RegistryLock);
    return ServerIdWaiters && !ServerIdWaiters->empty();
}

void TDispatcher::RemoveServerIdWaiter(TAutomate* automate)
{
    scope_lock lock(RegistryLock);
    if (!ServerIdWaiters)
        return;
    // Emptied client lists are removed, so HasServerIdAutomates stays false once the last waiter
    // is gone.
    for (auto it = ServerIdWaiters->begin(); it != ServerIdWaiters->end();) {
        std::erase(it->second, automate);
        it = it->second.empty() ? ServerIdWaiters->erase(it) : std::next(it);
    }
}

void TDispatcher::LogReceived(const XXML* document)
{
    // Null documents and those with an empty root are not logged.
    if (!document || document->GetRootName().empty())
        return;
    Log("dispatcher: received " + document->GetText(XXML::PRINT_PLAIN), 7);
}

// --- handlers ---

bool TDispatcher::SendDevicePacket(int32_t automate, int32_t automateClass, const xstring& name,
                                   const TParameters* parameters, uint32_t device, bool confirm,
                                   uint32_t timeoutSeconds, bool registerPacket)
{
    // The registry lock is taken before the handler list lock. The device packs the number into
    // the low 16 bits and the subdevice into the high 16 bits.
    scope_lock lock(RegistryLock);
    scope_lock handlers(HandlerListLock);
    if (device == 0) {
        // Device 0 means the first handler with subdevice kAutoSubdevice: first device 7 gives
        // 0xFFFE0007, number 7. An empty list gives number 0, which finds no handler.
        const uint32_t first = Handlers.empty() ? 0 : static_cast<uint16_t>(Handlers.front()->GetDeviceNumber());
        device = first | (static_cast<uint32_t>(kAutoSubdevice) << 16);
    }
    const int32_t number = static_cast<int32_t>(device & 0xFFFF);
    const auto found = std::find_if(Handlers.begin(), Handlers.end(),
                                    [&](const auto& handler) { return handler->GetDeviceNumber() == number; });
    if (found == Handlers.end()) {
        xstream line;
        // "does not exists" is kept on purpose: log watchers may search for it.
        line << "dispatcher: the communication device: " << number << " does not exists";
        Log(line.str(), 4);
        return false;
    }
    TDeviceHandler& handler = **found;
    // A handler of type 0 refuses every packet.
    if (handler.GetDeviceType() == 0)
        return false;
    return handler.SendPacket(automate, automateClass, name, parameters, confirm, static_cast<uint16_t>(device >> 16),
                              timeoutSeconds, registerPacket);
}

void TDispatcher::AddHandler(std::unique_ptr<TDeviceHandler> handler)
{
    // Null handlers are ignored.
    if (!handler)
        return;
    scope_lock lock(HandlerListLock);
    Handlers.push_back(std::move(handler));
}

TDeviceHandler* TDispatcher::FindHandler(int32_t device)
{
    scope_lock lock(HandlerListLock);
    if (Handlers.empty())
        return nullptr;
    // Device 0 stands for the first handler. The returned pointer is only good while the handler
    // stays listed, since DropHandler and DeleteHandlers destroy removed handlers.
    if (device == 0)
        return Handlers.front().get();
    for (const auto& handler : Handlers)
        if (handler->GetDeviceNumber() == device)
            return handler.get();
    return nullptr;
}

void TDispatcher::VisitHandlers(const std::function<void(TDeviceHandler&)>& visit)
{
    scope_lock lock(HandlerListLock);
    for (const auto& handler : Handlers)
        visit(*handler);
}

TDeviceHandler* TDispatcher::NextHandler(int32_t device)
{
    scope_lock lock(HandlerListLock);
    if (Handlers.empty())
        return nullptr;
    if (device == 0)
        return Handlers.front().get();
    // Returns the handler after the given device in list order: for devices 3, 5, 8, device 5
    // gives 8, while 8 or an unknown device gives null.
    bool passed = false;
    for (const auto& handler : Handlers) {
        if (handler->GetDeviceNumber() == device)
            passed = true;
        else if (passed)
            return handler.get();
    }
    return nullptr;
}

TDeviceHandler* TDispatcher::FindHandlerByType(int32_t type)
{
    scope_lock lock(HandlerListLock);
    // The first handler of that type in list order wins.
    for (const auto& handler : Handlers)
        if (handler->GetDeviceType() == type)
            return handler.get();
    return nullptr;
}

// An unlisted handler is ignored. The communication thread is told to refresh before the handler
// leaves the list; stop and deactivate run after the lock is released.
void TDispatcher::DropHandler(TDeviceHandler* handler, bool activationFailed)
{
    std::unique_ptr<TDeviceHandler> dropped;
    {
        scope_lock lock(HandlerListLock);
        const auto found =
            std::find_if(Handlers.begin(), Handlers.end(), [&](const auto& entry) { return entry.get() == handler; });
        if (found == Handlers.end())
            return;
        xstream line;
        line << "drop handler: " << handler->GetDeviceNumber();
        if (activationFailed)
            line << ", because activate failed";
        Log(line.str(), activationFailed ? 3 : 7);
        if (Communication)
            Communication->Refresh();
        dropped = std::move(*found);
        Handlers.erase(found);
    }
    // A handler whose activation failed is only deactivated, not stopped; otherwise the stop is
    // awaited for at most nine pauses of 250 ms.
    if (!activationFailed) {
        dropped->StopDevice();
        for (int attempt = 0; attempt < kDeviceStopTries && dropped->IsDeviceRunning(); ++attempt)
            Pause(kDeviceStopPauseMs);
    }
    dropped->Deactivate();
}

void TDispatcher::StopDevices()
{
    // Raw pointers are copied so devices are stopped without the list lock, with 100 ms between
    // devices.
    std::vector<TDeviceHandler*> list;
    {
        scope_lock lock(HandlerListLock);
        for (const auto& handler : Handlers)
            list.push_back(handler.get());
    }
    for (TDeviceHandler* handler : list) {
        handler->StopDevice();
        Pause(kStopDevicesPauseMs);
    }
}

void TDispatcher::DeleteHandlers()
{
    std::vector<std::unique_ptr<TDeviceHandler>> list;
    {
        scope_lock lock(HandlerListLock);
        // The swap empties the list at once; the handlers are deactivated outside the lock and
        // destroyed on return.
        list.swap(Handlers);
    }
    for (auto& handler : list)
        handler->Deactivate();
}

void TDispatcher::StartCommunication()
{
    if (!Initialised)
        return;
    // A running thread only gets a rebuild request; the wait polls every millisecond until the
    // request is taken or the scaled 5000 ms pass.
    if (Communication && Communication->IsRunning()) {
        Communication->Refresh();
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::ScaledMs(kRefreshWaitMs));
        while (Communication->IsRefreshPending()) {
            if (std::chrono::steady_clock::now() >= end) {
                Log("dispatcher: communication thread did not take the refresh request in time", 4);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return;
    }
    Communication.reset();
    {
        scope_lock lock(HandlerListLock);
        // Without handlers no thread is started.
        if (Handlers.empty())
            return;
    }
    Communication = Instance->MakeCommunicationThread(*this);
    // A thread that fails to start is discarded so the next call tries anew.
    if (Communication && !Communication->Start())
        Communication.reset();
}

void TDispatcher::RestartDevice(int32_t device, int32_t status)
{
    // The status command is triggered for every status before any restart decision.
    TriggerFunction(kDeviceStatusCommand, device);
    TScheduler* const scheduler = Instance->GetScheduler();
    // Status 2 resets the count and removes every restart task via the trailing "*" pattern.
    if (status == 2) {
        RestartCount = 0;
        if (scheduler)
            scheduler->RemoveTask(std::string(kRestartTask) + "*");
        return;
    }
    // Only status 0 schedules a restart, and not without a scheduler or when messages exist before
    // initialisation.
    if (status != 0 || !scheduler || (!Initialised && GetMessages()))
        return;
    const TDeviceHandler* const handler = FindHandler(device);
    if (!handler)
        return;
    const int32_t type = handler->GetDeviceType();
    // Only handlers of type 2, 4 or 6 are restarted.
    if (type != 2 && type != 4 && type != 6)
        return;
    if (RestartCount < kMaxRestartCount)
        ++RestartCount;
    xstream name;
    name << kRestartTask << device;
    // The delay grows with the count; scaled like every time limit, at least a second.
    const double seconds = static_cast<double>(kRestartStepSeconds * RestartCount) * platform::TimeScale();
    // The task name ends in the device number, so each device has its own restart task.
    scheduler->AddTask(std::make_unique<FunctionPointer::TSpecificFunctor<TDispatcherInstance, int32_t>>(
                           Instance, &TDispatcherInstance::RestartRemoteDevice, device),
                       std::max<int64_t>(1, std::llround(seconds)), name.str(), kRestartTaskFlags);
}
