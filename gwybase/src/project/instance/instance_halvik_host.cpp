/*
 * Implements the PMS link's host interface on top of a TInstance. Most calls forward straight to
 * the instance, and the order queries go through the dispatcher that the instance exposes. The
 * dispatcher-based calls tolerate a missing dispatcher or message store: they return -1 or false,
 * or do nothing. Signed codes from the link are converted to the instance's unsigned parameters.
 */
#include "project/instance/instance_halvik_host.h"

#include "generic/log/log_entry.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

void TInstanceHalvikHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

TSQLConfig* TInstanceHalvikHost::GetConfig() { return instance_.GetConfigStore(); }

// Returns an empty list when there is no generic store or when GetClients fails. std::erase
// removes every 0 in the list, not just the last one; for example, {3, 7, 0} becomes {3, 7}.
std::vector<int32_t> TInstanceHalvikHost::GetEnabledClients()
{
    std::vector<int32_t> clients;
    TSQLGeneric* const generic = instance_.GetGenericStore();
    if (!generic || !generic->GetClients(clients))
        return {};
    // The store's list ends with a 0.
    std::erase(clients, 0);
    return clients;
}

TScheduler* TInstanceHalvikHost::GetScheduler() { return instance_.GetScheduler(); }

bool TInstanceHalvikHost::IsStopping() { return instance_.StopEvent.IsSet(); }

bool TInstanceHalvikHost::IsPaused() { return instance_.PausedEvent.IsSet(); }

xstring TInstanceHalvikHost::GetInstanceName() { return instance_.GetInstanceName(); }

int32_t TInstanceHalvikHost::GetInterfaceNumber() { return instance_.GetDefaultStationNumber(); }

xstring TInstanceHalvikHost::GetLogPath() { return instance_.GetLogPath(); }

bool TInstanceHalvikHost::IsFunctionServer() { return instance_.IsFunctionServer(); }

bool TInstanceHalvikHost::IsInhouseInquiryOnFunctionServer() { return instance_.IsInhouseInquiryOnFunctionServer(); }

// Both values are converted to unsigned, so negative values wrap.
bool TInstanceHalvikHost::TriggerFunction(int32_t code, int32_t parameter)
{
    return instance_.TriggerFunction(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter));
}

void TInstanceHalvikHost::TriggerGuiEvent(int32_t code, int32_t data)
{
    instance_.TriggerGuiEvent(static_cast<uint32_t>(code), static_cast<uint32_t>(data));
}

void TInstanceHalvikHost::EmergencyShutdown(const xstring& text) { instance_.EmergencyShutdown(text); }

void TInstanceHalvikHost::RestartInterface(bool flag) { instance_.RestartInterface(flag); }

void TInstanceHalvikHost::CheckBackgroundWorker() { instance_.CheckBackgroundWorker(); }

// Returns -1 for a missing dispatcher or message store, which keeps that case apart from a queue
// that holds zero orders.
int64_t TInstanceHalvikHost::CountOrders(int32_t client)
{
    TDispatcher* const dispatcher = GetDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    return messages ? messages->Count(client) : -1;
}

bool TInstanceHalvikHost::HasOrders(int32_t messageId, int32_t client)
{
    TDispatcher* const dispatcher = GetDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    // A missing queue gives false, the same answer as when no order matches.
    return messages && messages->HasMessages(messageId, client);
}

void TInstanceHalvikHost::OnServerId(int32_t client)
{
    if (TDispatcher* const dispatcher = GetDispatcher())
        dispatcher->OnServerId(client);
}

bool TInstanceHalvikHost::SupportsRoomStatus()
{
    TDispatcher* const dispatcher = GetDispatcher();
    return dispatcher && dispatcher->SupportsRoomStatus();
}

// This may return null, and every caller in this file checks for that before use.
TDispatcher* TInstanceHalvikHost::GetDispatcher() { return instance_.GetFrameworkDispatcher(); }

xstring TInstanceHalvikHost::GetWebUrl() { return instance_.GetWebUrl(); }
