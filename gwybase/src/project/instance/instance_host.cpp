#include "project/instance/instance_host.h"

#include "generic/log/log_entry.h"
#include "generic/uuid/processstats.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"

TInstanceHost::TInstanceHost(TInstance& instance) : instance_(instance) {}

TInstanceHost::~TInstanceHost() = default;

void TInstanceHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

int32_t TInstanceHost::GetInstanceNumber() const { return TInstance::ReadNumber(instance_.GetInstanceNumberText()); }

bool TInstanceHost::TryInstanceLock() { return instance_.TryInstanceLock(); }

// Devices come with the dispatcher's communication handlers; until then there are none.
bool TInstanceHost::HasDeviceHandler(int32_t) { return false; }

bool TInstanceHost::SendToDevice(int32_t, uint32_t, const char*, uint32_t) { return false; }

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
    return false;
}

// Without a dispatcher there is no queue and no automate to hold an order.
bool TInstanceHost::IsQueueIdle() { return GetDispatcher() == nullptr; }

// The instance's own socket objects (PMS link, SOAP server, connector, web server) arrive
// with their subsystems; until then no handle belongs to them.
bool TInstanceHost::CloseOwnedSocket(int) { return false; }

bool TInstanceHost::GetConsoleOwner(uint32_t, xstring&) { return false; }

void TInstanceHost::HandleProjectText(const xstring&) {}

TSQLBase* TInstanceHost::GetDatabase() { return instance_.GetMasterDatabase(); }

TSQLConfig* TInstanceHost::GetConfig() { return instance_.GetConfigStore(); }

TScheduler* TInstanceHost::GetScheduler() { return instance_.GetScheduler(); }

TConsoleDispatcher* TInstanceHost::GetDispatcher() { return nullptr; }

TConsoleConnector* TInstanceHost::GetConnector() { return nullptr; }

TConsolePmsLink* TInstanceHost::GetPmsLink() { return nullptr; }

XProcessStats* TInstanceHost::GetCpuProbe()
{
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
    return database && database->ProbeLock();
}

TInstanceStatus TInstanceHost::GetStatus()
{
    TInstanceStatus status;
    status.Created = instance_.GetStartTime();
    status.ErrorCount = instance_.GetErrorCount();
    status.Build = TInstance::GetBuildString();
    status.HasCallCalculation = instance_.HasCallCalculation();
    status.HasPostingObject = instance_.HasPostingObject();
    TSQLInhouseState* const inhouse = instance_.GetInhouseStore();
    status.HasInhouse = inhouse != nullptr;
    if (inhouse) {
        status.InhouseCache = inhouse->IsCacheEnabled();
        status.CachedRooms = static_cast<int64_t>(inhouse->RoomCacheCount());
        status.CachedReservations = static_cast<int64_t>(inhouse->ReservationCacheCount());
    }
    return status;
}

TSQLBase* TInstanceHost::GetMasterConnection() { return instance_.GetMasterDatabase(); }
