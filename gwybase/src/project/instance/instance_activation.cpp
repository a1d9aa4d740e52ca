// Activation, deactivation and the orderly shutdown of the interface.
#include <cctype>
#include <cmath>
#include <thread>

#include "generic/date/xtime.h"
#include "generic/log/log_entry.h"
#include "generic/task/scheduler.h"
#include "platform/service_host.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/admin/console/admin_console.h"
#include "project/callcalculation/callcalculation.h"
#include "project/halvik/halvik_settings.h"
#include "project/instance/instance.h"
#include "project/instance/instance_host.h"
#include "project/instance/task_functor.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// Deactivation waits for pending operations this long (a stop shortens it).
constexpr uint32_t kPendingWaitMs = 300000;
constexpr uint32_t kPendingWaitStopMs = 45000;
// Waits for the log-in task and the PMS link's lock are bounded too.
constexpr uint32_t kLinkWaitMs = 30000;
// Dispatching does not start when a deactivation is due within this time.
constexpr int64_t kDeactivateSoonSeconds = 10;
constexpr uint32_t kTaskFlagsOnce = 22;
constexpr uint32_t kTaskFlagsReplace = 6;

// Polls until done or the scaled limit has passed; false on time-out.
template <typename Done>
bool PollUntil(Done done, uint32_t limitMs, uint32_t stepMs)
{
    const uint64_t end = platform::GetTickCount64() + platform::ScaledMs(limitMs);
    while (!done()) {
        if (platform::GetTickCount64() >= end)
            return false;
        platform::Sleep(platform::ScaledMs(stepMs));
    }
    return true;
}

} // namespace

bool TInstance::AddTask(const std::string& name, int64_t seconds, uint32_t flags, std::function<void()> body)
{
    if (!scheduler_)
        return false;
    return scheduler_->AddTask(std::make_unique<TTaskFunctor>(std::move(body)), ScaledSeconds(seconds), name, flags);
}

int32_t TInstance::ValidStationNumber()
{
    return StationNumberOf(HalvikLink ? HalvikLink->GetStationNumber() : std::string());
}

// Decimal digits after blanks and control characters and one "+"; anything else, nothing,
// or a number outside 1..65535 makes the station number invalid.
int32_t TInstance::StationNumberOf(const std::string& text) const
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || std::iscntrl(static_cast<unsigned char>(text[at]))))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    if (at == text.size())
        return 0;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at])) || value > INT32_MAX / 10)
            return 0;
        value = value * 10 + (text[at] - '0');
    }
    return value > halvik::kLargestStationNumber ? 0 : static_cast<int32_t>(value);
}

bool TInstance::StationIdConfigured()
{
    if (!configStore_ || !configStore_->IsConnected())
        return ValidStationNumber() != 0;
    xstring station;
    configStore_->GetString("System", "StationNumber", station, std::to_string(DefaultStationNumber).c_str());
    return StationNumberOf(halvik::FirstWord(station)) != 0;
}

bool TInstance::Startup()
{
    if (TerminatedEvent.IsSet())
        return false;
    PausedEvent.Reset();
    {
        // The numbered commands reconnect the database too: not in the middle of this.
        scope_lock lock(*this);
        if (masterStore_) {
            ConnectDatabase();
            if (genericStore_)
                genericStore_->ClearConnectors();
        }
        if (!CallCalculation)
            CallCalculation = std::make_unique<TCallCalculation>(*Host);
        else
            CallCalculation->Activate(true);
    }
    if (Dispatcher)
        Dispatcher->Init();
    if (!Active) {
        Active = HalvikLink && HalvikLink->Start();
        if (Active) {
            InterfaceOff.Set(TInterfaceOff::Running);
            Log(xstring("halvik communication activated"), 6, LOG_MAIN_CHANNEL);
        } else {
            if (Dispatcher)
                Dispatcher->Shutdown();
            if (ValidStationNumber() == 0) {
                InterfaceOff.Set(TInterfaceOff::NoStation);
                Log(xstring("interface startup failed - no valid station id configured"), 4, LOG_MAIN_CHANNEL);
            } else {
                NoteStartFailure();
                Log(xstring("interface startup failed - retry in 60 seconds"), 2, LOG_MAIN_CHANNEL);
                // Not skipped while a retry runs: that retry is mostly this very start-up, and
                // skipping would end the retries after the first.
                AddTask("_gwy_activate", ActivateRetrySeconds, kTaskFlagsReplace,
                        [this] { SwitchTickets.Run(TSwitchKind::Start, [this] { ActivateInterface(); }); });
            }
            ++StartFailures;
            TriggerGuiEvent(11102);
            return false;
        }
    }
    if (Dispatcher)
        StartupWork();
    ActivatedEvent.Set();
    return Active;
}

void TInstance::NoteStartFailure()
{
    std::string why = HalvikLink ? HalvikLink->GetFailure() : std::string();
    if (why.empty())
        why = "the PMS link did not start";
    if (InterfaceOff.Set(TInterfaceOff::StartFailed, why))
        Log(xstring("interface not active: " + why), 4, LOG_MAIN_CHANNEL);
}

void TInstance::NoteSwitchedOff(bool stopOption)
{
    HalvikLink->ReadConfig();
    // "System"/"Active" is set by the first activation that succeeds; --stop overrides it.
    // A start with --stop was asked for: only a switched-off folder is a warning.
    if (InterfaceOff.Set(stopOption ? TInterfaceOff::StopOption : TInterfaceOff::SwitchedOff))
        Log(xstring("interface not active: " + InterfaceOff.Text(ValidStationNumber() != 0, ActivateRetrySeconds)),
            stopOption ? 6 : 4, LOG_MAIN_CHANNEL);
}

void TInstance::StartupWork()
{
    if (HalvikLink->GetClients().empty()) {
        Log(xstring("interface startup - no valid clients configured"), 4, LOG_MAIN_CHANNEL);
        return;
    }
    Log(xstring("interface startup"), 6, LOG_MAIN_CHANNEL);
    CleanupRoomMappings();
    CheckStrangeOrders();
    ReadConfig(true);
    HalvikLink->QueueInhouseSync();
    if (inhouseStore_ && configStore_) {
        const xstring wanted = flags_.TemplateGuestName;
        inhouseStore_->SetGuestNameTemplate(wanted);
        xstring stored;
        configStore_->GetString("~", "TemplateGuestName", stored, "");
        if (stored != wanted) {
            if (!stored.empty()) {
                Log(xstring("database update 'template guest name'"), 6, LOG_MAIN_CHANNEL);
                inhouseStore_->UpdateDisplayNames();
            }
            configStore_->SetValue("~", "TemplateGuestName", wanted);
        }
    }
    if (configStore_) {
        const xstring running = xstring(ProgramMajorVersion) + "." + GetBuildString();
        xstring stored;
        configStore_->GetString("System", "Version", stored, running.c_str());
        stored = stored.substr(0, stored.find(' '));
        if (stored == running) {
            if (!configStore_->Exists("System", "Version"))
                configStore_->SetValue("System", "Version", running);
        } else {
            UpdateDatabaseSchema(stored, running);
            configStore_->SetValue("System", "Version", running);
        }
    }
    if (Dispatcher->IsRunning()) {
        SetupDevices(false);
        if (Dispatcher->IsRunning()) {
            Dispatcher->StartCommunication();
            Dispatcher->CreateProjectAutomates();
        }
    }
    if (configStore_ && configStore_->IsConnected()) {
        if (!configStore_->Exists("System", "Initialized"))
            FirstActivation();
        int32_t delay = 2;
        configStore_->Get<int32_t>("Debug", "StartDelay", delay, 2);
        AddTask("_start_halvik_communication", delay, kTaskFlagsReplace, [this] { StartHalvikCommunication(); });
    }
}

void TInstance::FirstActivation()
{
    configStore_->SetValue("System", "Initialized", xtime(xtime::Now()).Format("%Y-%m-%dT%H:%M:%S%z"));
    bool fileLogging = true;
    configStore_->ReadBool("System", "FileLogging", fileLogging, true);
    if (!fileLogging) {
        configStore_->SetValue("System", "FileLogging", "1");
        TriggerFunction(14000);
    }
    AddTask("_gwy_syncstatus", 15, kTaskFlagsOnce, [this] { TriggerFunction(11006); });
}

void TInstance::ActivateInterface()
{
    Log(xstring("activate interface"), 6, LOG_MAIN_CHANNEL);
    platform::ReportServiceStatus(platform::SERVICE_CONTINUE_PENDING, 0, 10000);
    if (Startup() && configStore_)
        configStore_->SetValue("System", "Active", "1");
    platform::ReportServiceStatus(Active ? platform::SERVICE_RUNNING : platform::SERVICE_PAUSED, 0, 1000);
    if (Active)
        TriggerGuiEvent(11101);
}

void TInstance::DeactivateInterface(bool disconnect)
{
    Log(xstring("deactivate interface"), 6, LOG_MAIN_CHANNEL);
    platform::ReportServiceStatus(platform::SERVICE_PAUSE_PENDING, 0, 1000);
    // A deactivated interface stays off: a pending retry of a failed start goes too. Tasks
    // run one at a time on the scheduler thread, so no retry runs meanwhile.
    if (scheduler_)
        scheduler_->RemoveTask("_gwy_activate");
    DeactivateWork(disconnect);
    if (!Active)
        InterfaceOff.Set(TInterfaceOff::Deactivated);
    TriggerGuiEvent(11102);
    platform::ReportServiceStatus(platform::SERVICE_PAUSED, 0, 0);
}

bool TInstance::DeactivateWork(bool disconnect)
{
    if (!Active)
        return true;
    PausedEvent.Set();
    if (scheduler_) {
        for (const char* task : {"_start_messages", "_restart_dev_*", "_gwy_login", "_gwy_restart_comserver",
                                 "_gwy_syncstatus"})
            scheduler_->RemoveTask(task);
    }
    if (!CanDeactivate()) {
        Log(xstring("wait for pending operations"), 6, LOG_MAIN_CHANNEL);
        const uint32_t limit = StopEvent.IsSet() ? kPendingWaitStopMs : kPendingWaitMs;
        if (!PollUntil([this] { return CanDeactivate(); }, limit, 250))
            Log(xstring("cancel pending operations (timeout)"), 6, LOG_MAIN_CHANNEL);
    }
    // Bounded, unlike a plain wait: a hung log-in must not keep the deactivation forever.
    if (!PollUntil([this] { return !scheduler_ || !scheduler_->IsTaskRunning("_gwy_login"); }, kLinkWaitMs, 100))
        Log(xstring("deactivate: log-in task still running (timeout)"), 4, LOG_MAIN_CHANNEL);
    if (!PollUntil([this] { return HalvikLink->TryLock(); }, kLinkWaitMs, 100))
        Log(xstring("deactivate: pms link still busy (timeout)"), 4, LOG_MAIN_CHANNEL);
    if (Dispatcher)
        Dispatcher->Shutdown();
    HalvikLink->Stop();
    if (disconnect && masterStore_)
        DisconnectDatabase();
    Active = false;
    Log(xstring("interface deactivated"), 6, LOG_MAIN_CHANNEL);
    platform::Sleep(platform::ScaledMs(250));
    ActivatedEvent.Reset();
    return true;
}

void TInstance::RestartInterface(bool disconnect)
{
    if (Active) {
        DeactivateInterface(false);
        if (disconnect) {
            // In one step under the instance lock: a numbered command (an import, a reconnect of
            // its own) never finds the database away or closes it under this one.
            scope_lock lock(*this);
            DisconnectDatabase();
            ConnectDatabase();
        }
        platform::Sleep(platform::ScaledMs(250));
    }
    ActivateInterface();
    TriggerFunction(14000);
    StartWebServer();
    Log(xstring("interface restarted"), 6, LOG_MAIN_CHANNEL);
}

void TInstance::Shutdown()
{
    if (TerminatedEvent.IsSet())
        return;
    if (Active)
        DeactivateWork(false);
    if (Dispatcher && Dispatcher->IsRunning())
        Log(xstring("shutdown dispatcher failed"), 2, LOG_MAIN_CHANNEL);
    if (scheduler_) {
        scheduler_->Shutdown();
        if (!scheduler_->IsStopped())
            Log(xstring("shutdown scheduler failed"), 2, LOG_MAIN_CHANNEL);
    }
    // The connector's thread calls into the dispatcher, the stores and this object: it ends
    // before any of them goes. After the scheduler, so no connect task starts it again.
    StopConnector();
    if (Gui)
        Gui->Shutdown();
    DisconnectDatabase();
    // Without a log file nothing would take the queue.
    if (!GetFileName().empty())
        WaitEmpty();
    SetHooks(false);
    if (console_)
        console_->Shutdown();
    TerminatedEvent.Set();
}

void TInstance::StartMessages()
{
    if (!Dispatcher)
        return;
    if ((scheduler_ && scheduler_->ExistTaskBefore("_gwy_deactivate", kDeactivateSoonSeconds)) || PausedEvent.IsSet())
        return;
    if (Dispatcher->IsBusy()) {
        Log(xstring("ksh: pending, dispatcher busy"), 6, LOG_MAIN_CHANNEL);
        AddTask("_start_messages", 5, kTaskFlagsReplace, [this] { StartMessages(); });
        return;
    }
    if (!Dispatcher->HasQueue() || Dispatcher->IsQueueRunning() || MessageHold)
        return;
    Log(xstring("ksh: enabled"), 7, LOG_MAIN_CHANNEL);
    Dispatcher->SetQueueRunning(true);
}

void TInstance::StopMessages()
{
    if (!Dispatcher || !Dispatcher->HasQueue() || !Dispatcher->IsQueueRunning())
        return;
    Dispatcher->SetQueueRunning(false);
    Log(xstring("ksh: disabled"), 7, LOG_MAIN_CHANNEL);
}

void TInstance::StartHalvikCommunication()
{
    if (PausedEvent.IsSet() || !Dispatcher)
        return;
    if (!HalvikLink->IsLoggedIn(0))
        HalvikLink->Login();
    if (Dispatcher->HasQueue() && !(scheduler_ && scheduler_->ExistTaskBefore("_gwy_deactivate", kDeactivateSoonSeconds)))
        AddTask("_start_messages", 5, kTaskFlagsReplace, [this] { StartMessages(); });
}

void TInstance::RequestStop()
{
    NeedCompress = false;
    TriggerGuiEvent(11103);
    StopMessages();
    StopEvent.Set();
}
