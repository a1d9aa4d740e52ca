/*
 * Connects the instance and the dispatcher framework in both directions. TInstanceDispatcherHost
 * answers the dispatcher's requests by forwarding to TInstance and its stores, links and connector
 * client, mostly returning null, 0 or false when the target is absent. TDispatcherAdapter owns the
 * framework TDispatcher, a packet log and the communication host, and gives the instance a
 * narrower interface to handlers, automates and the message queue. Each handler it adds gets a
 * TInstanceHandler view kept in a mutex-guarded list until it is dropped or forgotten.
 */
#include "project/instance/instance_dispatcher.h"

#include <cstdlib>

#include "generic/log/log_entry.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/communication_host_adapter.h"
#include "project/dispatcher/device_handler_adapter.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/instance/instance.h"
#include "project/instance/instance_posting.h"
#include "project/packets/packet_log.h"
#include "project/packets/packet_template.h"
#include "project/postings/pos_posting.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"

// Always writes to the main channel. LogChannels below takes an explicit channel mask.
void TInstanceDispatcherHost::Log(const xstring& text, int32_t level) { instance_.Log(text, level, LOG_MAIN_CHANNEL); }

TSQLConfig* TInstanceDispatcherHost::GetConfig() { return instance_.GetConfigStore(); }

TScheduler* TInstanceDispatcherHost::GetScheduler() { return instance_.GetScheduler(); }

TSQLBase* TInstanceDispatcherHost::GetMasterConnection() { return instance_.GetMasterDatabase(); }

bool TInstanceDispatcherHost::IsStopping() { return instance_.StopEvent.IsSet(); }

// Active means the instance is flagged active and its pause event is not set.
bool TInstanceDispatcherHost::IsActive() { return instance_.Active && !instance_.PausedEvent.IsSet(); }

bool TInstanceDispatcherHost::TriggerFunction(int32_t code, int32_t parameter)
{
    // Both values are reinterpreted as unsigned, so -1 arrives as 4294967295.
    return instance_.TriggerFunction(static_cast<uint32_t>(code), static_cast<uint32_t>(parameter));
}

void TInstanceDispatcherHost::EmergencyShutdown(const xstring& text) { instance_.EmergencyShutdown(text); }

// Returns the smallest client id, or 0 when the store is missing, the query fails or there are no
// clients.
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

xstring TInstanceDispatcherHost::GetDataPath() { return instance_.GetDataFolder(); }

// The event's data is a number; empty text is 0.
void TInstanceDispatcherHost::TriggerGuiEvent(int32_t code, const xstring& data)
{
    // Non-numeric text reads as 0, and leading digits are kept, so "12abc" gives 12.
    const auto value = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
    instance_.TriggerGuiEvent(static_cast<uint32_t>(code), value);
}

xstring TInstanceDispatcherHost::GetTrivialName() { return instance_.GetInstanceName(); }

TPmsLink* TInstanceDispatcherHost::GetPmsLink()
{
    TInstanceLink* const link = instance_.GetHalvikLink();
    return link ? link->GetPmsLink() : nullptr;
}

void TInstanceDispatcherHost::DailyBackup() { instance_.DailyBackup(false); }

TCallCalculation* TInstanceDispatcherHost::GetCallCalculation() { return instance_.GetCallCalculation(); }

TSQLInhouseState* TInstanceDispatcherHost::GetInhouseState() { return instance_.GetInhouseStore(); }

void TInstanceDispatcherHost::SetMarkedFlags(const std::vector<xstring>& flags)
{
    if (TSQLInhouseState* const store = instance_.GetInhouseStore())
        store->SetMarkedFlags(flags);
}

TSQLWakeupCalls* TInstanceDispatcherHost::GetWakeupCalls() { return instance_.GetWakeupStore(); }

TSQLGeneric* TInstanceDispatcherHost::GetGeneric() { return instance_.GetGenericStore(); }

TSQLMappings* TInstanceDispatcherHost::GetMappings() { return instance_.GetMappingsStore(); }

TPostingLaneTarget* TInstanceDispatcherHost::GetPostingLanes()
{
    // Returns the posting object whether or not it is active, unlike GetPosPosting below.
    TInstancePostingObject* const posting = instance_.GetPostingObject();
    return posting ? &posting->GetPosting() : nullptr;
}

TPosPosting* TInstanceDispatcherHost::GetPosPosting()
{
    TInstancePostingObject* const posting = instance_.GetPostingObject();
    return posting && posting->IsActive() ? &posting->GetPosting() : nullptr;
}

TSQLPOS* TInstanceDispatcherHost::GetPOS()
{
    TInstancePostingObject* const posting = instance_.GetPostingObject();
    return posting ? posting->GetPOS() : nullptr;
}

uint64_t TInstanceDispatcherHost::AddLogFile(const xstring& name) { return instance_.AddLogFile(name); }

void TInstanceDispatcherHost::LogChannels(uint64_t channels, const xstring& text, int32_t level)
{
    instance_.Log(text, level, channels);
}

std::unique_ptr<TCommunicationThread> TInstanceDispatcherHost::MakeCommunicationThread(TDispatcher& dispatcher)
{
    // Makes a new thread adapter on each call, owned by the caller.
    return std::make_unique<TCommunicationThreadAdapter>(dispatcher);
}

void TInstanceDispatcherHost::StartMessages() { instance_.StartMessages(); }

void TInstanceDispatcherHost::RestartRemoteDevice(int32_t device)
{
    instance_.RestartDevice(static_cast<uint32_t>(device));
}

bool TInstanceDispatcherHost::SendTriggerToAll(int32_t code)
{
    // The shared_ptr copy keeps the client alive for the send, even if the instance replaces it
    // meanwhile.
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    if (!connector)
        return false;
    // Returns true once a client exists. Whether the trigger reached any device is not reported.
    connector->SendTriggerToAll(code);
    return true;
}

bool TInstanceDispatcherHost::HasConnectorObject() { return instance_.GetConnectorClient() != nullptr; }

bool TInstanceDispatcherHost::AllConnectorDevicesInactive()
{
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    // With no connector client, all devices count as inactive.
    return !connector || connector->AllDevicesInactive();
}

// Through the instance, under its lock: a stop cannot overlap a replacement. It cannot
// deadlock: the dispatcher calls it at the end of its shutdown holding none of its own locks,
// and the connector's socket threads, which the stop waits for, take no instance lock.
void TInstanceDispatcherHost::StopConnector() { instance_.StopConnectorLink(); }

// --- TInstanceHandler ---

bool TInstanceHandler::HasDevice() { return handler_->GetDevice() != nullptr; }

int32_t TInstanceHandler::GetDeviceType() { return handler_->GetDeviceType(); }

void TInstanceHandler::RegisterOutgoingTemplate(const std::string& name, const std::vector<int32_t>& codes)
{
    // Builds an outgoing template from the codes and name and hands ownership to the handler.
    auto outgoing = std::make_unique<TOutgoingTemplate>();
    outgoing->Construction(TPacketTemplate::OUTGOING, codes.data(), name.c_str());
    handler_->RegisterOutgoingTemplate(std::move(outgoing));
}

bool TInstanceHandler::Activate() { return handler_->Activate(); }

// --- TDispatcherAdapter ---

TDispatcherAdapter::TDispatcherAdapter(std::unique_ptr<TDispatcher> dispatcher, TInstance& instance)
    : dispatcher_(std::move(dispatcher)), instance_(instance), packetLog_(std::make_unique<TLogPacket>(&instance))
{
    // The callbacks capture the instance by reference, and PacketLog points into packetLog_, so
    // both must outlive the host.
    TCommunicationServices services;
    services.Log = &instance;
    services.PacketLog = packetLog_.get();
    services.LogPath = instance.GetLogPath();
    services.UpdateCommunicator = [&instance] { instance.UpdateCommunicator(); };
    // A device keeps the client it was made on: a replaced client lives until its devices go.
    services.GetRAT = [&instance]() -> std::shared_ptr<TRAT> { return instance.GetConnectorClient(); };
    // Built in the body, after dispatcher_ and packetLog_ exist, since the host takes the
    // dispatcher by reference.
    communicationHost_ = std::make_unique<TCommunicationHostAdapter>(*dispatcher_, std::move(services));
}

TDispatcherAdapter::~TDispatcherAdapter()
{
    // The dispatcher's handlers use the host: they go with the dispatcher, before it.
    dispatcher_.reset();
    // The views are released after the dispatcher, so the views' references are the last ones the
    // adapter drops.
    ForgetHandlers();
}

bool TDispatcherAdapter::Init()
{
    // Views from an earlier run are cleared before a new init, so stale handlers cannot be reached
    // through the adapter.
    ForgetHandlers();
    return dispatcher_->Init();
}

void TDispatcherAdapter::Shutdown()
{
    dispatcher_->Shutdown();
    ForgetHandlers();
}

void TDispatcherAdapter::ForgetHandlers()
{
    // The list is swapped out under the lock, and the views are destroyed when gone leaves scope,
    // after the lock is released.
    std::vector<std::unique_ptr<TInstanceHandler>> gone;
    {
        std::lock_guard<std::mutex> lock(handlersMutex_);
        gone.swap(handlers_);
    }
}

TCommunicationHost& TDispatcherAdapter::GetCommunicationHost() { return *communicationHost_; }

// The view and the dispatcher's adapter share one handler. The returned pointer stays valid until
// DropHandler or ForgetHandlers removes the view.
TInstanceDeviceHandler* TDispatcherAdapter::AddHandler(std::shared_ptr<TCommunicationHandler> handler)
{
    if (!handler)
        return nullptr;
    auto view = std::make_unique<TInstanceHandler>(handler);
    TInstanceHandler* const made = view.get();
    dispatcher_->AddHandler(std::make_unique<TDeviceHandlerAdapter>(std::move(handler)));
    std::lock_guard<std::mutex> lock(handlersMutex_);
    handlers_.push_back(std::move(view));
    return made;
}

bool TDispatcherAdapter::HasHandler(int32_t device) { return dispatcher_->FindHandler(device) != nullptr; }

// An unknown pointer does nothing. Otherwise the view is taken out under the lock, then the
// dispatcher entry wrapping the same handler is found and dropped. The view keeps the handler
// alive until the end.
void TDispatcherAdapter::DropHandler(TInstanceDeviceHandler* handler)
{
    std::unique_ptr<TInstanceHandler> view;
    {
        std::lock_guard<std::mutex> lock(handlersMutex_);
        const auto found = std::find_if(handlers_.begin(), handlers_.end(),
                                        [&](const auto& entry) { return entry.get() == handler; });
        if (found == handlers_.end())
            return;
        view = std::move(*found);
        handlers_.erase(found);
    }
    TDeviceHandler* listed = nullptr;
    // Visits every handler. If more than one wraps the same handler, the last match is dropped.
    dispatcher_->VisitHandlers([&](TDeviceHandler& entry) {
        const auto* adapter = dynamic_cast<const TDeviceHandlerAdapter*>(&entry);
        if (adapter && adapter->GetHandler() == view->GetHandler())
            listed = &entry;
    });
    if (listed)
        dispatcher_->DropHandler(listed, true);
}

void TDispatcherAdapter::StartCommunication() { dispatcher_->StartCommunication(); }

void TDispatcherAdapter::SendAuthorizationSwitches() { dispatcher_->SendAuthorizationSwitches(); }

void TDispatcherAdapter::DispatchRequest(int32_t /*client*/, const std::string& request)
{
    // Only "SyncStatus" is forwarded, without a client. Any other request, and the client number,
    // are ignored.
    if (request == "SyncStatus")
        dispatcher_->DispatchRequest(nullptr, xstring(request));
}

void TDispatcherAdapter::ClearBlocked(int32_t kind) { dispatcher_->ClearBlocked(static_cast<uint32_t>(kind)); }

bool TDispatcherAdapter::HasServerIdAutomates() { return dispatcher_->HasServerIdAutomates(); }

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
        // Resuming sets both running and changed. Pausing goes through PauseHandOut instead of
        // resetting the event here.
        messages->GetRunningEvent().Set();
        messages->GetChangedEvent().Set();
        return;
    }
    messages->PauseHandOut();
}

bool TDispatcherAdapter::IsBusy() { return dispatcher_->IsBusy(false); }

// Pauses hand-out, deletes every row of Messages if the master database is connected, and reloads
// the active orders. It then sets the queue running even if it was paused before the call.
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
    // Returns 0 without a queue. The count is narrowed to int32_t.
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
    // Created on first use and then reused. It is owned by the instance.
    if (!dispatcherHost_)
        dispatcherHost_ = std::make_unique<TInstanceDispatcherHost>(*this);
    return dispatcherHost_.get();
}

void TInstance::UseDispatcher(std::unique_ptr<TDispatcher> dispatcher)
{
    // Any previous adapter is destroyed, along with its dispatcher and handler views.
    Dispatcher = std::make_unique<TDispatcherAdapter>(std::move(dispatcher), *this);
}

TDispatcher* TInstance::GetFrameworkDispatcher() const
{
    // Null when no dispatcher is set or it is not a TDispatcherAdapter.
    const auto* const adapter = dynamic_cast<const TDispatcherAdapter*>(Dispatcher.get());
    return adapter ? adapter->GetDispatcher() : nullptr;
}
