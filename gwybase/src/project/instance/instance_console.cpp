/*
 * Adapts the dispatcher, its message queue and the connector client to the console's views, and
 * carries out its actions such as removing automates, dropping handlers and restarting devices.
 * TConsoleDispatcherView and TConsoleConnectorView fetch the dispatcher or the client from the
 * instance again on every call. When that is absent they answer with a neutral value such as
 * false, 0, -1 or empty. Automates are copied into TConsoleAutomateView snapshots while the
 * dispatcher holds them, so a listing stays usable after an automate goes. Handlers are walked in
 * device-number order by calling GetNextHandler once per step.
 */
#include "project/instance/instance_console.h"

#include <algorithm>

#include "generic/xml/xmlwrapper.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/device_handler_adapter.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/instance/instance.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"

namespace {

// A null thread gives a default view, and HasHandle is true only for a non-zero id.
TThreadView ViewOf(const XThread* thread)
{
    TThreadView view;
    if (thread) {
        view.Id = thread->GetThreadId();
        view.State = thread->GetState();
        view.HasHandle = view.Id != 0;
    }
    return view;
}

// One registered automate as it was when the listing read it: the automate itself may go
// while the listing builds its row.
class TConsoleAutomateView : public TConsoleAutomate {
public:
    // Every value is copied in the constructor, and the getters never touch the automate again.
    explicit TConsoleAutomateView(TAutomate& automate)
        : number_(automate.GetAutomateNumber()), class_(automate.GetAutomateClass()), thread_(ViewOf(&automate)),
          timeout_(static_cast<uint32_t>(automate.GetStateTimeout())), locked_(automate.IsLocked())
    {
        idle_ = automate.IsIdle(false);
        // When TryGetStatus succeeds, the message ref, the accepted IDs and the state name are
        // read as well. Otherwise only GetStateNameNow is used, and ref_ and accepted_ stay at 0
        // and empty.
        if (automate.TryGetStatus(status_)) {
            ref_ = automate.GetMessageRef();
            accepted_ = automate.GetMessageIDs();
            state_ = automate.GetStateName();
        } else {
            state_ = automate.GetStateNameNow();
        }
    }

    int32_t GetNumber() const override { return number_; }
    int32_t GetClass() const override { return class_; }
    bool IsIdle() override { return idle_; }
    bool IsLocked() override { return locked_; }
    TThreadView GetThread() const override { return thread_; }
    xtime GetStateChanged() const override
    {
        if (status_.StateStart == 0)
            return xtime();
        // StateStart is a tick count in milliseconds, and its age is subtracted from now. A start
        // 2500 ms ago gives Now minus 2.5 seconds. A StateStart of 0 gives an empty xtime.
        const int64_t ageMs = static_cast<int64_t>(platform::GetTickCount64() - status_.StateStart);
        return xtime(xtime::Now() - ageMs * xtime::OneSecond / 1000);
    }
    uint32_t GetStateTimeout() const override { return timeout_; }
    int32_t GetErrorCount() const override { return status_.Failures; }
    uint32_t GetPacketCount() const override { return status_.Packets; }
    bool IsMessageAccepted(int32_t messageType) override
    {
        return std::find(accepted_.begin(), accepted_.end(), messageType) != accepted_.end();
    }
    int32_t GetMessageRef() override { return ref_; }
    xstring GetStateName() override { return state_; }

private:
    const int32_t number_;
    const int32_t class_;
    const TThreadView thread_;
    const uint32_t timeout_;
    const bool locked_;
    bool idle_ = false;
    TAutomate::TStatus status_;
    int32_t ref_ = 0;
    std::vector<int32_t> accepted_;
    xstring state_;
};

// The handler with the lowest device number above after; null after the last.
std::shared_ptr<TCommunicationHandler> NextHandler(TDispatcher& dispatcher, int32_t after)
{
    // One pass over all handlers keeps the smallest device number above after, skipping entries
    // that are not adapters. Example: devices 4, 9 and 2 with after 3 give 4; with after 9 the
    // result is null.
    std::shared_ptr<TCommunicationHandler> next;
    dispatcher.VisitHandlers([&](TDeviceHandler& entry) {
        const auto* adapter = dynamic_cast<const TDeviceHandlerAdapter*>(&entry);
        if (!adapter || entry.GetDeviceNumber() <= after)
            return;
        if (!next || entry.GetDeviceNumber() < next->GetDeviceNumber())
            next = adapter->GetHandler();
    });
    return next;
}

} // namespace

// --- TConsoleDispatcherView ---

bool TConsoleDispatcherView::IsRunning()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    return dispatcher && dispatcher->IsInitialised();
}

int32_t TConsoleDispatcherView::GetAutomateCount()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    return dispatcher ? dispatcher->GetAutomateCount() : -1;
}

bool TConsoleDispatcherView::GetAutomates(std::vector<std::shared_ptr<TConsoleAutomate>>& list)
{
    list.clear();
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    if (!dispatcher)
        return false;
    // Each is read only while the dispatcher keeps it.
    for (const auto& [number, automateClass] : dispatcher->GetAutomateKeys()) {
        dispatcher->WithAutomate(number, automateClass, [&](TAutomate& automate) {
            list.push_back(std::make_shared<TConsoleAutomateView>(automate));
        });
    }
    // False both when there is no dispatcher and when no automate was listed.
    return !list.empty();
}

bool TConsoleDispatcherView::RemoveAutomate(int32_t number, int32_t automateClass)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    // The automate is looked up again by number and class. The result is false when either the
    // dispatcher or the automate is missing.
    TAutomate* const automate = dispatcher ? dispatcher->GetAutomate(number, automateClass) : nullptr;
    if (!automate)
        return false;
    dispatcher->RemoveAutomate(automate);
    return true;
}

bool TConsoleDispatcherView::IsBusy(bool sub)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    return dispatcher && dispatcher->IsBusy(sub);
}

// Counts every handler, adapters or not, so the count can exceed the number of steps
// GetNextHandler takes.
int32_t TConsoleDispatcherView::GetHandlerCount()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    int32_t count = 0;
    if (dispatcher)
        dispatcher->VisitHandlers([&](TDeviceHandler&) { ++count; });
    return count;
}

// A caller steps through the handlers by passing the last info.Device back, starting below the
// lowest device number. The result is false after the last handler.
bool TConsoleDispatcherView::GetNextHandler(int32_t after, TDeviceHandlerInfo& info)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    const std::shared_ptr<TCommunicationHandler> handler = dispatcher ? NextHandler(*dispatcher, after) : nullptr;
    if (!handler)
        return false;
    // info is reset first so no field from an earlier call remains.
    info = TDeviceHandlerInfo();
    info.Device = handler->GetDeviceNumber();
    info.Type = handler->GetDeviceType();
    info.Name = handler->GetName();
    TCommunicationDevice* const device = handler->GetDevice();
    info.HasDevice = device != nullptr;
    if (!device)
        return true;
    info.DeviceType = device->GetDeviceType();
    if (auto* const remote = dynamic_cast<TRATDevice*>(device)) {
        // Port, serial and IP settings come from the remote device's config XML. They stay empty
        // for other device kinds.
        XXML config(remote->GetConfigText(0));
        info.Port = config.Get("Config", "Port");
        info.BaudRate = config.Get("Config", "BaudRate");
        info.Parity = config.Get("Config", "Parity");
        info.DataSize = config.Get("Config", "DataSize");
        info.StopBits = config.Get("Config", "StopBits");
        info.IP = config.Get("Config", "IP");
        info.ListenPort = config.Get("Config", "ListenPort");
        info.ConnectorId = std::to_string(remote->Cid);
        info.ConnectorDetected = remote->Sid != 0;
        info.Connections = static_cast<int32_t>(remote->GetConnectionCount());
    }
    info.Outgoing = handler->GetPendingPackets();
    info.Incoming = static_cast<uint32_t>(handler->ReceivedCount());
    return true;
}

TDropResult TConsoleDispatcherView::DropHandler(int32_t device)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    // Device 0 and unlisted devices give NotFound. A listed handler is dropped only when no
    // callback kind has functors registered.
    const std::shared_ptr<TCommunicationHandler> handler =
        dispatcher && device != 0 ? FindCommunicationHandler(*dispatcher, device) : nullptr;
    TDeviceHandler* const listed = handler ? dispatcher->FindHandler(device) : nullptr;
    if (!listed)
        return TDropResult::NotFound;
    // The loop covers every kind numbered from CALLBACK_CONNECTED to CALLBACK_ERROR inclusive.
    for (unsigned short kind = TCommunicationHandler::CALLBACK_CONNECTED; kind <= TCommunicationHandler::CALLBACK_ERROR;
         ++kind) {
        if (handler->HasFunctors(kind))
            return TDropResult::CallbacksRegistered;
    }
    dispatcher->DropHandler(listed, false);
    return TDropResult::Dropped;
}

bool TConsoleDispatcherView::HasQueue()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    return dispatcher && dispatcher->GetMessages();
}

TThreadView TConsoleDispatcherView::GetQueueThread()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    return ViewOf(messages ? messages->GetThread() : nullptr);
}

bool TConsoleDispatcherView::IsQueueRunning()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    return messages && messages->GetRunningEvent().IsSet();
}

int64_t TConsoleDispatcherView::CountMessages()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    // Without a queue the count is 0, not the -1 that GetAutomateCount returns without a
    // dispatcher.
    return messages ? messages->Count(0) : 0;
}

bool TConsoleDispatcherView::TryQueueLock()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    // Having no queue counts as lockable, so the result is true.
    return !messages || messages->ProbeLock();
}

bool TConsoleDispatcherView::PauseQueue()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr;
    if (!messages)
        return false;
    return messages->PauseHandOut();
}

void TConsoleDispatcherView::ResumeQueue()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    if (TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr) {
        // Sets the changed event as well as the running event; without a queue nothing happens.
        messages->GetRunningEvent().Set();
        messages->GetChangedEvent().Set();
    }
}

void TConsoleDispatcherView::DeleteMessage(int32_t ref)
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    if (TMessages* const messages = dispatcher ? dispatcher->GetMessages() : nullptr)
        messages->Delete(ref, -1);
}

// --- TConsoleConnectorView ---

int32_t TConsoleConnectorView::GetSocketType()
{
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    // 0 when there is no connector client.
    return connector ? connector->GetSocketType() : 0;
}

xstring TConsoleConnectorView::GetAddress()
{
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    return connector ? connector->GetIP() : xstring();
}

uint16_t TConsoleConnectorView::GetPort()
{
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    return connector ? connector->GetPort() : 0;
}

bool TConsoleConnectorView::GetRemoteDevices(std::vector<TRemoteDeviceInfo>& list)
{
    list.clear();
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    if (!connector)
        return false;
    // Each row gets the device's state, error code, session id, connector id and local socket. The
    // type and the handle table are filled only for a TRATDevice.
    connector->ForEachDevice([&](TRATDeviceBase* device) {
        TRemoteDeviceInfo info;
        info.Device = device->GetDeviceNumber();
        info.State = device->State;
        info.ErrorCode = device->ErrorCode;
        info.SessionId = static_cast<int32_t>(device->Sid.load());
        info.ConnectorId = std::to_string(device->Cid);
        info.LocalHandle = device->Link.Get().Socket;
        if (auto* const remote = dynamic_cast<TRATDevice*>(device)) {
            info.Type = remote->GetDeviceType();
            info.HasHandleTable = remote->GetHandles(info.Handles);
        }
        list.push_back(std::move(info));
    });
    return !list.empty();
}

bool TConsoleConnectorView::SendTrigger(uint32_t connectorId, uint32_t code)
{
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    // The client takes the code first and the connector id second.
    return connector && connector->SendTrigger(static_cast<int32_t>(code), connectorId);
}

bool TConsoleConnectorView::RestartDevice(int32_t device)
{
    const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient();
    // The restart request is sent only for a device number the client lists, so an unknown number
    // returns false without any request.
    bool found = false;
    if (connector)
        connector->ForEachDevice([&](TRATDeviceBase* entry) { found = found || entry->GetDeviceNumber() == device; });
    if (found)
        connector->RestartDevice(device);
    return found;
}

void TConsoleConnectorView::SendDeviceRestart(uint32_t sessionId)
{
    if (const std::shared_ptr<TRATClient> connector = instance_.GetConnectorClient())
        connector->SendDeviceRestart(sessionId);
}
