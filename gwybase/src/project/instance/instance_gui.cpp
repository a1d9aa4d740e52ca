/*
 * Implements the web interface's view of the instance and the web interface object that the
 * instance holds. TInstanceGuiHost answers each GUI query by forwarding to its TInstance, or to
 * the dispatcher, posting object, call calculation or connector client the instance hands out, and
 * returns false, null, -1 or an empty value when that part is absent. Work on the dispatcher's
 * message store happens under the dispatcher's main lock. TWebGui owns a TGUI built on the host
 * and passes its calls through to it. The file also defines the TInstance members that build the
 * link state, the state reasons and the table checks the GUI shows.
 */
#include "project/instance/instance_gui.h"

#include <ctime>
#include <cstdio>

#include <json/value.h>

#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/task/scheduler.h"
#include "generic/uuid/processstats.h"
#include "project/admin/console/admin_console.h"
#include "project/callcalculation/callcalculation.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/device_handler_adapter.h"
#include "project/dispatcher/dispatcher.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_connector.h"
#include "project/instance/instance.h"
#include "project/instance/instance_posting.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_pos.h"

namespace {

// The call-charge tables in the order of the export script; the settings come last.
constexpr const char* kCallChargeTables[] = {"CallCalculation.Filters", "CallCalculation.TimeZones",
                                             "CallCalculation.DistanceZones", "CallCalculation.Pricings",
                                             "CallCalculation.Charges"};

// Seconds since 1970 as the local wall-clock time the call calculation reads.
xtime LocalTime(int64_t seconds)
{
    // Negative input, and a failing localtime_r, both yield a default xtime instead of a converted
    // time.
    if (seconds < 0)
        return xtime();
    const time_t utc = time_t(seconds);
    std::tm local{};
    if (!localtime_r(&utc, &local))
        return xtime();
    // timegm reads the local broken-down fields as if they were UTC, so the count is the local
    // wall-clock time; it is then moved from the 1970 epoch to the 2001 epoch and scaled to xtime
    // units. Example: 0 seconds in a zone at UTC+1 gives 01:00 on 1 Jan 1970, so (3600 -
    // Seconds1970To2001) * OneSecond.
    return xtime((int64_t(timegm(&local)) - xtime::Seconds1970To2001) * xtime::OneSecond);
}

// Builds the GUI's record of one handler. The device number is always set, the type only when the
// handler has a device, and error, state and connection count only when that device is a
// TRATDevice; other fields keep TGUIDevice's defaults.
TGUIDevice DeviceOf(const TCommunicationHandler& handler)
{
    TGUIDevice device;
    device.Id = handler.GetDeviceNumber();
    TCommunicationDevice* const own = handler.GetDevice();
    device.HasDevice = own != nullptr;
    if (!own)
        return device;
    device.DeviceType = handler.GetDeviceType();
    if (auto* const remote = dynamic_cast<TRATDevice*>(own)) {
        device.Error = remote->ErrorCode;
        device.State = remote->State;
        device.Connections = uint32_t(remote->GetConnectionCount());
    }
    return device;
}

} // namespace

TInstanceGuiHost::TInstanceGuiHost(TInstance& instance) : instance_(instance) {}

TInstanceGuiHost::~TInstanceGuiHost() = default;

TSQLConfig* TInstanceGuiHost::GetConfig() { return instance_.GetConfigStore(); }

TSQLGeneric* TInstanceGuiHost::GetGeneric() { return instance_.GetGenericStore(); }

TSQLBase* TInstanceGuiHost::GetMasterDatabase() { return instance_.GetMasterDatabase(); }

// The body runs only when both the dispatcher and its message store exist, and the return value
// tells the caller whether it ran. The main lock is held for the whole body.
bool TInstanceGuiHost::WithOrderQueue(const std::function<void(TMessages&)>& body)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    if (!dispatcher)
        return false;
    scope_lock mainLock(*dispatcher);
    TMessages* const messages = dispatcher->GetMessages();
    if (!messages)
        return false;
    body(*messages);
    return true;
}

void TInstanceGuiHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

xstring TInstanceGuiHost::GetLogFileName() { return xstring(instance_.GetFileName()); }

xstring TInstanceGuiHost::GetProgramPath() { return XFileSystem().GetApplicationDirectory(); }

xstring TInstanceGuiHost::GetDataPath() { return instance_.GetDataFolder(); }

xstring TInstanceGuiHost::GetHomePath() { return TInstance::GetHomePath(); }

xstring TInstanceGuiHost::GetCachePath() { return instance_.GetCachePath(); }

// The signed code is converted to unsigned for the instance, so a negative code wraps to a large
// value.
bool TInstanceGuiHost::TriggerFunction(int32_t code, uint32_t parameter)
{
    return instance_.TriggerFunction(static_cast<uint32_t>(code), parameter);
}

void TInstanceGuiHost::RemoveTask(const std::string& name)
{
    if (TScheduler* const scheduler = instance_.GetScheduler())
        scheduler->RemoveTask(name);
}

TScheduler* TInstanceGuiHost::GetScheduler() { return instance_.GetScheduler(); }

// -1 is returned when the instance has no CPU probe.
int32_t TInstanceGuiHost::GetCpuLoad()
{
    XProcessStats* const probe = instance_.GetCpuProbe();
    return probe ? probe->GetSystemCpuLoad() : -1;
}

// The bits are ORed into the instance's connector requests, so bits from earlier calls are kept
// rather than replaced.
void TInstanceGuiHost::SetCommunicatorChanges(uint32_t bits) { instance_.ConnectorRequests |= bits; }

xstring TInstanceGuiHost::GetInterfaceName() { return instance_.GetInstanceName(); }

// Returns the same instance name as GetInterfaceName.
xstring TInstanceGuiHost::GetLabel() { return instance_.GetInstanceName(); }

xstring TInstanceGuiHost::GetBuildString() { return TInstance::GetBuildString(); }

bool TInstanceGuiHost::IsUpdatePending() { return instance_.IsUpdatePending(); }

uint32_t TInstanceGuiHost::GetDefaultStationNumber() { return static_cast<uint32_t>(instance_.GetDefaultStationNumber()); }

bool TInstanceGuiHost::HasPosting() { return instance_.HasPostingObject(); }

bool TInstanceGuiHost::CashRegistersFromOutlets()
{
    TSQLInterfaceConfig* const config = instance_.GetConfigStore();
    // Returns false both when there is no config store and when the key is unset, because the
    // default passed is false.
    return config && config->GetBool("PosPosting", "CashRegistersFromOutlets", false);
}

bool TInstanceGuiHost::IsTerminated() { return instance_.TerminatedEvent.IsSet(); }

bool TInstanceGuiHost::IsRunning() { return instance_.Active && !instance_.PausedEvent.IsSet(); }

bool TInstanceGuiHost::IsConnectorConnected()
{
    // The shared_ptr copy keeps the client alive while IsConnected runs.
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    return connector && connector->IsConnected();
}

TGUILinkState TInstanceGuiHost::GetLinkState() { return instance_.GetLinkState(); }

TGUIStateReasons TInstanceGuiHost::GetStateReasons() { return instance_.GetStateReasons(); }

void TInstanceGuiHost::CheckRanges(const std::string& table, bool repair, Json::Value& result)
{
    instance_.CheckTables(table, repair, result);
}

bool TInstanceGuiHost::IsCheckedTable(const std::string& table)
{
    std::string name = table;
    return instance_.IsCheckedTable(name);
}

// Without a client, the adapter and the held client are both dropped and null is returned. A new
// adapter is made only when none exists or the current one does not adapt this client. Otherwise
// the existing adapter is returned and the held client stays as it was.
TGUIConnector* TInstanceGuiHost::GetConnector()
{
    std::shared_ptr<TRATClient> client = instance_.GetConnectorClient();
    if (!client) {
        connector_.reset();
        client_.reset();
        return nullptr;
    }
    if (!connector_ || !connector_->Adapts(*client)) {
        connector_ = std::make_unique<TGUIRATConnector>(*client);
        client_ = std::move(client);
    }
    return connector_.get();
}

void TInstanceGuiHost::UpdateCommunicator() { instance_.UpdateCommunicator(); }

xstring TInstanceGuiHost::GetLogPath() { return instance_.GetLogPath(); }

xstring TInstanceGuiHost::GetStationNumber()
{
    TInstanceLink* const link = instance_.GetHalvikLink();
    // An empty string is returned when the instance has no link.
    return link ? xstring(link->GetStationNumber()) : xstring();
}

void TInstanceGuiHost::SuspendLog(bool suspend)
{
    if (suspend)
        instance_.Suspend();
    else
        instance_.Resume();
}

// Returns false when there is no dispatcher or it has no message store, and true once the switches
// have been sent under the main lock.
bool TInstanceGuiHost::SendAuthorizationSwitches()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    if (!dispatcher)
        return false;
    scope_lock mainLock(*dispatcher);
    if (!dispatcher->GetMessages())
        return false;
    dispatcher->SendAuthorizationSwitches();
    return true;
}

// Returns false only when there is no posting object or it has no POS store. Otherwise taa gets
// whatever the store returns, so a true result does not by itself mean that a mapping was found.
bool TInstanceGuiHost::GetProductGroupMapping(uint32_t group, uint32_t tax, uint32_t outlet, uint32_t shift,
                                              int64_t& taa)
{
    TInstancePostingObject* const posting = instance_.GetPostingObject();
    TSQLPOS* const pos = posting ? posting->GetPOS() : nullptr;
    if (!pos)
        return false;
    taa = pos->GetProductGroupMapping(group, tax, outlet, shift);
    return true;
}

// Follows the same rule as GetProductGroupMapping: false only for a missing posting object or POS
// store, and otherwise pmsPayment is the store's answer.
bool TInstanceGuiHost::GetPaymentMapping(uint32_t payment, uint32_t subPayment, uint32_t outlet, int64_t& pmsPayment)
{
    TInstancePostingObject* const posting = instance_.GetPostingObject();
    TSQLPOS* const pos = posting ? posting->GetPOS() : nullptr;
    if (!pos)
        return false;
    pmsPayment = pos->GetPaymentMapping(payment, subPayment, outlet);
    return true;
}

bool TInstanceGuiHost::HasCallCalculation() { return instance_.HasCallCalculation(); }

// The start time is converted to local wall-clock time before the calculation, and the zone names
// come back through out-parameters. A zero amount is written as "0.00", and any other amount
// through ToString(false). The result is false only when there is no call calculation.
bool TInstanceGuiHost::CalculateCall(uint32_t line, const std::string& number, int64_t start, uint32_t duration,
                                     TCallCharge& charge)
{
    TCallCalculation* const calculation = instance_.GetCallCalculation();
    if (!calculation)
        return false;
    xstring dialled(number);
    xstring distanceZone;
    xstring timeZone;
    const TDecimal amount = calculation->Calculate(line, dialled, LocalTime(start), duration, distanceZone, timeZone);
    charge.Charge = amount.IsZero() ? std::string("0.00") : std::string(amount.ToString(false));
    charge.TimeZone = timeZone;
    charge.DistanceZone = distanceZone;
    return true;
}

void TInstanceGuiHost::ExportCallCharges(const std::string& file)
{
    TSQLBase* const master = instance_.GetMasterDatabase();
    // The script is made anew, also when a table of it is missing.
    std::remove(file.c_str());
    // With no master database, the file is only removed, and no script is written.
    if (!master)
        return;
    // The tables go out in the order kCallChargeTables lists them, followed by only the PbxPosting
    // rows of Interface.Config.
    for (const char* table : kCallChargeTables)
        master->ExportTable(table, file, "", true);
    master->ExportTable("Interface.Config", file, "WHERE Section='PbxPosting'", true);
}

bool TInstanceGuiHost::GetDevices(std::vector<TGUIDevice>& devices)
{
    // The vector is cleared first, so a false return leaves it empty.
    devices.clear();
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    if (!dispatcher)
        return false;
    // Copies of the handlers: each stays alive while it is read, outside the list's lock.
    for (const auto& handler : TDispatcherHandlerSource(*dispatcher).GetHandlers())
        devices.push_back(DeviceOf(*handler));
    return true;
}

// True when any handler that has a device reports a nonzero error. Only TRAT devices get an error
// filled in, so other devices count by TGUIDevice's default. A missing dispatcher gives an empty
// list and therefore false.
bool TInstanceGuiHost::HasDeviceError()
{
    std::vector<TGUIDevice> devices;
    GetDevices(devices);
    for (const TGUIDevice& device : devices)
        if (device.HasDevice && device.Error != 0)
            return true;
    return false;
}

TConsolenHandler* TInstanceGuiHost::GetConsoleHandler() { return instance_.GetConsole(); }

// The TGUI is made here from the host's address and is owned by this object for its whole
// lifetime.
TWebGui::TWebGui(TGUIInstance& host) : gui_(std::make_unique<TGUI>(&host)) {}

TWebGui::~TWebGui() = default;

void TWebGui::Initialize() { gui_->Initialize(); }

void TWebGui::Shutdown() { gui_->Shutdown(); }

void TWebGui::NotifyTrigger(uint32_t code, uint32_t data)
{
    // The GUI takes signed values, so both are converted, and values above INT32_MAX come out
    // negative.
    gui_->NotifyTrigger(static_cast<int32_t>(code), static_cast<int32_t>(data));
}

void TWebGui::StartWebServer() { gui_->StartWebServer(); }

bool TWebGui::IsServerRunning() { return gui_->IsActive(); }

void TWebGui::OnRemoteAnswer(const Json::Value& json) { gui_->OnRemoteAnswer(json); }

void TWebGui::RemoveInvalidSessions() { gui_->RemoveInvalidSessions(); }

// Present shows whether a link exists. LoggedIn also needs the instance to be Active and client 0
// to be logged in. FunctionLoggedIn checks client -1, and only when the link is a function server.
// Without a link, the other fields keep their defaults.
TGUILinkState TInstance::GetLinkState()
{
    TGUILinkState state;
    state.Present = HalvikLink != nullptr;
    if (HalvikLink) {
        state.LoggedIn = Active && HalvikLink->IsLoggedIn(0);
        state.FunctionServer = HalvikLink->IsFunctionServer();
        state.FunctionLoggedIn = state.FunctionServer && HalvikLink->IsLoggedIn(-1);
    }
    return state;
}

// An inactive instance reports why the interface is off and whether its start failed. An active
// instance with a link reports the link's failure instead. The connector's failure is added in
// both cases whenever a connector client exists.
TGUIStateReasons TInstance::GetStateReasons()
{
    TGUIStateReasons reasons;
    if (!Active) {
        reasons.Interface = InterfaceOff.Text(StationIdConfigured(), ActivateRetrySeconds);
        reasons.StartFailed = InterfaceOff.StartFailed();
    }
    else if (HalvikLink)
        reasons.Link = HalvikLink->GetFailure();
    if (const std::shared_ptr<const TRATClient> connector = GetConnectorClient())
        reasons.Connector = connector->GetFailure();
    return reasons;
}

// Overlapping ranges (kind 1) are checked by the database hygiene.
void TInstance::CheckTables(const std::string& table, bool repair, Json::Value& result)
{
    // Without a CheckedTables map, nothing is checked and result is left untouched.
    if (!CheckedTables)
        return;
    // The requested name is lowercased before the comparison, so the keys in CheckedTables are
    // matched as lowercase names. An empty name selects every table.
    std::string wanted = table;
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [name, checks] : *CheckedTables) {
        if (!wanted.empty() && name != wanted)
            continue;
        for (const TTableCheck& check : checks) {
            // Only kind-0 duplicate checks run here; the repair flag is passed through, and
            // findings are written into result.
            if (check.Kind == 0)
                CheckDuplicates(name, check.Keys, check.Id, repair, &result);
        }
    }
}
