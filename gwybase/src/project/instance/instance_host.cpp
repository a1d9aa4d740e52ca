/*
 * Adapts one TInstance to the console's and the call-charge calculator's host interfaces, passing
 * most calls straight to the instance and turning a missing part into null, false, zero or an
 * empty text. The dispatcher and connector views are built once in the constructor and kept for
 * the host's whole life, but each call hands them out only while the instance has a framework
 * dispatcher or connector client. Status reads that need the database take it only when it can be
 * held at once. The CPU probe is created on first use and then reused.
 */
#include "project/instance/instance_host.h"

#include "generic/log/log_entry.h"
#include "generic/uuid/processstats.h"
#include "project/admin/console/database_hold.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/device_handler_adapter.h"
#include "project/dispatcher/dispatcher.h"
#include "project/instance/instance.h"
#include "project/instance/instance_console.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"

// Both views are made here and never replaced; GetDispatcher and GetConnector decide on each call
// whether to expose them.
TInstanceHost::TInstanceHost(TInstance& instance)
    : instance_(instance), dispatcherView_(std::make_unique<TConsoleDispatcherView>(instance)),
      connectorView_(std::make_unique<TConsoleConnectorView>(instance))
{
}

TInstanceHost::~TInstanceHost() = default;

void TInstanceHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

// The number is parsed from the instance's number text each time, not cached.
int32_t TInstanceHost::GetInstanceNumber() const { return TInstance::ReadNumber(instance_.GetInstanceNumberText()); }

bool TInstanceHost::TryInstanceLock() { return instance_.TryInstanceLock(); }

bool TInstanceHost::HasDeviceHandler(int32_t device)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    // False both without a framework dispatcher and when it has no handler for the device.
    return dispatcher && dispatcher->FindHandler(device) != nullptr;
}

bool TInstanceHost::SendToDevice(int32_t device, uint32_t connection, const char* data, uint32_t length)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    // Device 0 is never looked up, so sending to it always fails.
    const std::shared_ptr<TCommunicationHandler> handler =
        dispatcher && device != 0 ? FindCommunicationHandler(*dispatcher, device) : nullptr;
    TCommunicationDevice* const target = handler ? handler->GetDevice() : nullptr;
    if (!target)
        return false;
    // The bytes go into the device's receive path on that connection, so the device handles them
    // like data it received itself.
    target->OnReceived(static_cast<int32_t>(connection), reinterpret_cast<const uint8_t*>(data), length, 0);
    return true;
}

bool TInstanceHost::TriggerFunction(uint32_t code, uint32_t parameter)
{
    return instance_.TriggerFunction(code, parameter);
}

bool TInstanceHost::IsActiveFlag() const { return instance_.Active; }

bool TInstanceHost::IsEventSet(TInstanceEvent event) const
{
    switch (event) {
    case TInstanceEvent::Stop:
        return instance_.StopEvent.IsSet();
    case TInstanceEvent::Paused:
        return instance_.PausedEvent.IsSet();
    case TInstanceEvent::Activated:
        return instance_.ActivatedEvent.IsSet();
    }
    // Reached only for a value outside the three listed events, which counts as not set.
    return false;
}

uint64_t TInstanceHost::TriggerSwitch(TSwitchKind kind, uint32_t code)
{
    // The ticket is taken before the function runs, and 0 is returned when the trigger fails, so
    // callers read 0 as no switch requested.
    const uint64_t ticket = instance_.SwitchTickets.Take(kind);
    return instance_.TriggerFunction(code) ? ticket : 0;
}

TSwitchRecord TInstanceHost::GetSwitchRecord() const
{
    const TSwitchTickets& tickets = instance_.SwitchTickets;
    // The answered tickets come in the order Start, Stop, Restart, followed by the start-failure
    // count and the interface-off failure text.
    return {{tickets.Answered(TSwitchKind::Start), tickets.Answered(TSwitchKind::Stop),
             tickets.Answered(TSwitchKind::Restart)},
            instance_.StartFailures.load(),
            xstring(instance_.InterfaceOff.Failure())};
}

bool TInstanceHost::IsQueueIdle()
{
    TConsoleDispatcher* const dispatcher = GetDispatcher();
    // Without a dispatcher there is no queue to wait for, so the host counts as idle.
    if (!dispatcher)
        return true;
    if (dispatcher->HasQueue() && dispatcher->IsQueueRunning())
        return false;
    std::vector<std::shared_ptr<TConsoleAutomate>> automates;
    dispatcher->GetAutomates(automates);
    // Any automate still holding a message reference means work is in progress, even with the
    // queue stopped.
    for (const auto& automate : automates) {
        if (automate->GetMessageRef() != 0)
            return false;
    }
    return true;
}

bool TInstanceHost::CloseOwnedSocket(int handle) { return instance_.CloseOwnedSocket(handle); }

bool TInstanceHost::GetConsoleOwner(uint32_t id, xstring& owner)
{
    owner = instance_.GetWebConsoleOwner(id);
    // True only when a non-empty owner name was found.
    return !owner.empty();
}

// Empty in this build: no project takes the text of the console's "xxx" command.
void TInstanceHost::HandleProjectText(const xstring&) {}

TSQLBase* TInstanceHost::GetDatabase() { return instance_.GetMasterDatabase(); }

TSQLConfig* TInstanceHost::GetConfig() { return instance_.GetConfigStore(); }

TScheduler* TInstanceHost::GetScheduler() { return instance_.GetScheduler(); }

TConsoleDispatcher* TInstanceHost::GetDispatcher()
{
    // The view object always exists, but it is shown as absent while the instance has no framework
    // dispatcher.
    return instance_.GetFrameworkDispatcher() ? dispatcherView_.get() : nullptr;
}

TConsoleConnector* TInstanceHost::GetConnector()
{
    return instance_.GetConnectorClient() ? connectorView_.get() : nullptr;
}

TConsolePmsLink* TInstanceHost::GetPmsLink()
{
    TInstanceLink* const link = instance_.GetHalvikLink();
    // Null both without a link and with an idle link, whose console view is null.
    return link ? link->GetConsoleView() : nullptr;
}

XProcessStats* TInstanceHost::GetCpuProbe()
{
    // call_once keeps concurrent first calls from each creating a probe.
    std::call_once(cpuProbeMade_, [this] { cpuProbe_ = std::make_unique<XProcessStats>(); });
    return cpuProbe_.get();
}

bool TInstanceHost::IsInhouseConnected()
{
    TSQLInhouseState* const inhouse = instance_.GetInhouseStore();
    return inhouse && inhouse->IsConnected();
}

bool TInstanceHost::TryDatabaseLock()
{
    TSQLBase* const database = instance_.GetMasterDatabase();
    // False without a master database, otherwise the database's own lock probe.
    return database && database->ProbeLock();
}

TInstanceStatus TInstanceHost::GetStatus()
{
    TInstanceStatus status;
    status.Created = instance_.GetStartTime();
    // Read only when the error table's object and the database are free: the console never
    // waits behind a statement or long work that holds the database.
    if (TSQLGeneric* const errors = instance_.GetGenericStore()) {
        // When no generic store exists, ErrorCount keeps its default value.
        const TDatabaseHold hold(*errors);
        status.ErrorCount = hold.Held() ? errors->GetErrorCount() : TInstanceStatus::Busy;
    }
    status.Build = TInstance::GetBuildString();
    status.HasCallCalculation = instance_.HasCallCalculation();
    status.HasPostingObject = instance_.HasPostingObject();
    TSQLInhouseState* const inhouse = instance_.GetInhouseStore();
    status.HasInhouse = inhouse != nullptr;
    // The cache fields are filled only when an in-house store exists; otherwise they keep their
    // defaults.
    if (inhouse) {
        status.InhouseCache = inhouse->IsCacheEnabled();
        status.CachedRooms = static_cast<int64_t>(inhouse->RoomCacheCount());
        status.CachedReservations = static_cast<int64_t>(inhouse->ReservationCacheCount());
    }
    return status;
}

// The same master database that GetDatabase returns.
TSQLBase* TInstanceHost::GetMasterConnection() { return instance_.GetMasterDatabase(); }
