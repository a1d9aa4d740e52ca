#include "project/instance/instance_gui.h"

#include <json/value.h>

#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/task/scheduler.h"
#include "generic/uuid/processstats.h"
#include "project/admin/console/admin_console.h"
#include "project/gui/gui/gui.h"
#include "project/instance/instance.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

TSQLConfig* TInstanceGuiHost::GetConfig() { return instance_.GetConfigStore(); }

TSQLGeneric* TInstanceGuiHost::GetGeneric() { return instance_.GetGenericStore(); }

TSQLBase* TInstanceGuiHost::GetMasterDatabase() { return instance_.GetMasterDatabase(); }

void TInstanceGuiHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

xstring TInstanceGuiHost::GetLogFileName() { return xstring(instance_.GetFileName()); }

xstring TInstanceGuiHost::GetProgramPath() { return XFileSystem().GetApplicationDirectory(); }

xstring TInstanceGuiHost::GetDataPath() { return instance_.GetDataFolder(); }

xstring TInstanceGuiHost::GetHomePath() { return TInstance::GetHomePath(); }

xstring TInstanceGuiHost::GetCachePath() { return instance_.GetCachePath(); }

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

int32_t TInstanceGuiHost::GetCpuLoad()
{
    XProcessStats* const probe = instance_.GetCpuProbe();
    return probe ? probe->GetSystemCpuLoad() : -1;
}

void TInstanceGuiHost::SetCommunicatorChanges(uint32_t bits) { instance_.ConnectorRequests |= bits; }

xstring TInstanceGuiHost::GetInterfaceName() { return instance_.GetInstanceName(); }

xstring TInstanceGuiHost::GetLabel() { return instance_.GetInstanceName(); }

xstring TInstanceGuiHost::GetBuildString() { return TInstance::GetBuildString(); }

bool TInstanceGuiHost::IsUpdatePending() { return instance_.IsUpdatePending(); }

uint32_t TInstanceGuiHost::GetDefaultStationNumber() { return static_cast<uint32_t>(instance_.GetDefaultStationNumber()); }

bool TInstanceGuiHost::HasPosting() { return instance_.HasPostingObject(); }

bool TInstanceGuiHost::CashRegistersFromOutlets()
{
    TSQLInterfaceConfig* const config = instance_.GetConfigStore();
    return config && config->GetBool("PosPosting", "CashRegistersFromOutlets", false);
}

bool TInstanceGuiHost::IsTerminated() { return instance_.TerminatedEvent.IsSet(); }

bool TInstanceGuiHost::IsRunning() { return instance_.Active && !instance_.PausedEvent.IsSet(); }

bool TInstanceGuiHost::IsConnectorConnected()
{
    TRATClient* const connector = instance_.GetConnectorClient();
    return connector && connector->IsConnected();
}

TGUILinkState TInstanceGuiHost::GetLinkState() { return instance_.GetLinkState(); }

void TInstanceGuiHost::CheckRanges(const std::string& table, bool repair, Json::Value& result)
{
    instance_.CheckTables(table, repair, result);
}

bool TInstanceGuiHost::IsCheckedTable(const std::string& table)
{
    std::string name = table;
    return instance_.IsCheckedTable(name);
}

void TInstanceGuiHost::UpdateCommunicator() { instance_.UpdateCommunicator(); }

TConsolenHandler* TInstanceGuiHost::GetConsoleHandler() { return instance_.GetConsole(); }

TWebGui::TWebGui(TGUIInstance& host) : gui_(std::make_unique<TGUI>(&host)) {}

TWebGui::~TWebGui() = default;

void TWebGui::Initialize() { gui_->Initialize(); }

void TWebGui::Shutdown() { gui_->Shutdown(); }

void TWebGui::NotifyTrigger(uint32_t code, uint32_t data)
{
    gui_->NotifyTrigger(static_cast<int32_t>(code), static_cast<int32_t>(data));
}

void TWebGui::StartWebServer() { gui_->StartWebServer(); }

bool TWebGui::IsServerRunning() { return gui_->IsActive(); }

void TWebGui::OnRemoteAnswer(const Json::Value& json) { gui_->OnRemoteAnswer(json); }

void TWebGui::RemoveInvalidSessions() { gui_->RemoveInvalidSessions(); }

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

// Overlapping ranges (kind 1) are checked by the database hygiene.
void TInstance::CheckTables(const std::string& table, bool repair, Json::Value& result)
{
    if (!CheckedTables)
        return;
    std::string wanted = table;
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [name, checks] : *CheckedTables) {
        if (!wanted.empty() && name != wanted)
            continue;
        for (const TTableCheck& check : checks) {
            if (check.Kind == 0)
                CheckDuplicates(name, check.Keys, check.Id, repair, &result);
        }
    }
}
