#include "project/instance/instance_dispatcher.h"

#include <thread>

#include "generic/log/log_entry.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

void TInstanceDispatcherHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

TSQLConfig* TInstanceDispatcherHost::GetConfig() { return instance_.GetConfigStore(); }

TScheduler* TInstanceDispatcherHost::GetScheduler() { return instance_.GetScheduler(); }

TSQLBase* TInstanceDispatcherHost::GetMasterConnection() { return instance_.GetMasterDatabase(); }

bool TInstanceDispatcherHost::IsStopping() { return instance_.StopEvent.IsSet(); }

bool TInstanceDispatcherHost::IsActive() { return instance_.Active && !instance_.PausedEvent.IsSet(); }

bool TInstanceDispatcherHost::TriggerFunction(int32_t code, int32_t parameter)
{
    return instance_.TriggerFunction(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter));
}

void TInstanceDispatcherHost::EmergencyShutdown(const xstring& text) { instance_.EmergencyShutdown(text); }

int32_t TInstanceDispatcherHost::GetFirstClient()
{
    std::vector<int32_t> clients;
    TSQLGeneric* const generic = instance_.GetGenericStore();
    if (!generic || !generic->GetClients(clients) || clients.empty())
        return 0;
    return *std::min_element(clients.begin(), clients.end());
}

void TInstanceDispatcherHost::RemoveAutomateRequests(int32_t automate, int32_t automateClass)
{
    if (TInstanceLink* const link = instance_.GetHalvikLink())
        link->RemoveAutomate(automate, automateClass);
}

TPmsLink* TInstanceDispatcherHost::GetPmsLink()
{
    TInstanceLink* const link = instance_.GetHalvikLink();
    return link ? link->GetPmsLink() : nullptr;
}

void TInstanceDispatcherHost::DailyBackup() { instance_.DailyBackup(false); }
TCallCalculation* TInstanceDispatcherHost::GetCallCalculation() { return instance_.GetCallCalculation(); }

TDispatcherAdapter::TDispatcherAdapter(std::unique_ptr<TDispatcher> dispatcher, TInstance& instance)
    : dispatcher_(std::move(dispatcher)), instance_(instance)
{
}

TDispatcherAdapter::~TDispatcherAdapter() = default;

bool TDispatcherAdapter::Init() { return dispatcher_->Init(); }

void TDispatcherAdapter::Shutdown() { dispatcher_->Shutdown(); }

bool TDispatcherAdapter::IsRunning() const { return dispatcher_->IsInitialised(); }

void TDispatcherAdapter::CreateProjectAutomates() { dispatcher_->CreateProjectAutomates(); }

bool TDispatcherAdapter::HasQueue() { return dispatcher_->GetMessages() != nullptr; }

bool TDispatcherAdapter::IsQueueRunning()
{
    TMessages* const messages = dispatcher_->GetMessages();
    return messages && messages->GetRunningEvent().IsSet();
}

void TDispatcherAdapter::SetQueueRunning(bool on)
{
    TMessages* const messages = dispatcher_->GetMessages();
    if (!messages)
        return;
    if (on) {
        messages->GetRunningEvent().Set();
        messages->GetChangedEvent().Set();
        return;
    }
    messages->GetRunningEvent().Reset();
    std::this_thread::yield();
    // A pass of the dispatcher thread under way ends first.
    scope_lock pass(*messages);
}

bool TDispatcherAdapter::IsBusy() { return dispatcher_->IsBusy(false); }

void TDispatcherAdapter::ClearQueue()
{
    TMessages* const messages = dispatcher_->GetMessages();
    if (!messages)
        return;
    SetQueueRunning(false);
    if (TSQLBase* const master = instance_.GetMasterDatabase(); master && master->IsConnected())
        master->GetConnection()->DeleteFrom("Messages");
    messages->LoadActiveOrders();
    messages->GetRunningEvent().Set();
}

bool TDispatcherAdapter::IsQueueEmpty()
{
    TMessages* const messages = dispatcher_->GetMessages();
    return messages && messages->IsQueueEmpty();
}

bool TDispatcherAdapter::HasMessages(int32_t messageId)
{
    TMessages* const messages = dispatcher_->GetMessages();
    return messages && messages->HasMessages(messageId, 0);
}

int32_t TDispatcherAdapter::CountMessages()
{
    TMessages* const messages = dispatcher_->GetMessages();
    return messages ? static_cast<int32_t>(messages->Count(0)) : 0;
}

void TDispatcherAdapter::FlushMessages()
{
    if (TMessages* const messages = dispatcher_->GetMessages())
        messages->Flush();
}

void TDispatcherAdapter::AppendOrder(int32_t messageId, int32_t client)
{
    if (TMessages* const messages = dispatcher_->GetMessages())
        messages->Append(messageId, 1, 1, client, client, xstring(), xstring(), 0, 0, 0);
}

void TDispatcherAdapter::ShutdownIdleAutomates() { dispatcher_->ShutdownIdleAutomates(); }

void TDispatcherAdapter::RemoveAutomates(int32_t messageId) { dispatcher_->RemoveAutomates(messageId); }

bool TDispatcherAdapter::IsInitialised() { return dispatcher_->IsInitialised(); }

void TDispatcherAdapter::OnInit() { dispatcher_->OnInit(); }

TDispatcherInstance* TInstance::GetDispatcherHost()
{
    if (!dispatcherHost_)
        dispatcherHost_ = std::make_unique<TInstanceDispatcherHost>(*this);
    return dispatcherHost_.get();
}

void TInstance::UseDispatcher(std::unique_ptr<TDispatcher> dispatcher)
{
    Dispatcher = std::make_unique<TDispatcherAdapter>(std::move(dispatcher), *this);
}

TDispatcher* TInstance::GetFrameworkDispatcher() const
{
    const auto* const adapter = dynamic_cast<const TDispatcherAdapter*>(Dispatcher.get());
    return adapter ? adapter->GetDispatcher() : nullptr;
}
