/*
 * Wraps a shared TCommunicationHandler as a TDeviceHandler for the dispatcher's list, and builds
 * the handler look-ups and the communication thread's list on top of that list. Every walk goes
 * through TDispatcher::VisitHandlers and keeps only entries that dynamic_cast to
 * TDeviceHandlerAdapter, so other TDeviceHandler kinds in the list are skipped. The handlers
 * returned are shared_ptr copies, which keeps them alive after the list drops them.
 * TCommunicationThreadAdapter owns the source and the thread and maps the TCommunicationThread
 * calls onto them.
 */
#include "project/dispatcher/device_handler_adapter.h"

#include <functional>
#include <vector>

#include "project/automate/packet_data.h"
#include "project/communication/communicationhandler.h"
#include "project/dispatcher/dispatcher.h"

// --- TDeviceHandlerAdapter ---

TDeviceHandlerAdapter::TDeviceHandlerAdapter(std::shared_ptr<TCommunicationHandler> handler)
    : Handler(std::move(handler))
{
}

TDeviceHandlerAdapter::~TDeviceHandlerAdapter() = default;

int32_t TDeviceHandlerAdapter::GetDeviceNumber() const { return Handler->GetDeviceNumber(); }

// A handler without a device reports type 0, so the handler's own type is asked for only when a
// device exists.
int32_t TDeviceHandlerAdapter::GetDeviceType() const { return Handler->GetDevice() ? Handler->GetDeviceType() : 0; }

bool TDeviceHandlerAdapter::SendPacket(int32_t automate, int32_t automateClass, const xstring& name,
                                       const TParameters* parameters, bool confirm, uint16_t subdevice,
                                       uint32_t timeoutSeconds, bool registerPacket)
{
    // A copy of the values: a null parameters pointer or null Values sends an empty list.
    std::vector<xstring> values;
    if (parameters && parameters->Values)
        values = *parameters->Values;
    // The unsigned timeout is narrowed to the int32_t that the handler takes.
    return Handler->SendPacket(TAutomateId{automate, automateClass}, name, values, confirm, subdevice,
                               static_cast<int32_t>(timeoutSeconds), registerPacket);
}

void TDeviceHandlerAdapter::StopDevice() { Handler->StopDevice(); }

bool TDeviceHandlerAdapter::IsDeviceRunning()
{
    const TCommunicationDevice* const device = Handler->GetDevice();
    // A missing device counts as not running.
    return device && device->IsActive();
}

void TDeviceHandlerAdapter::Deactivate() { Handler->Deactivate(); }

// --- look-ups ---

namespace {

std::shared_ptr<TCommunicationHandler> FirstHandler(TDispatcher& dispatcher,
                                                    const std::function<bool(const TDeviceHandler&)>& wanted)
{
    std::shared_ptr<TCommunicationHandler> found;
    // The visit runs over the whole list, but the !found test keeps only the first match.
    dispatcher.VisitHandlers([&](TDeviceHandler& entry) {
        const auto* adapter = dynamic_cast<const TDeviceHandlerAdapter*>(&entry);
        if (!found && adapter && wanted(entry))
            found = adapter->GetHandler();
    });
    return found;
}

} // namespace

std::shared_ptr<TCommunicationHandler> FindCommunicationHandler(TDispatcher& dispatcher, int32_t device)
{
    return FirstHandler(dispatcher, [&](const TDeviceHandler& entry) {
        // Device 0 matches every entry, so the first adapter in the list is returned.
        return device == 0 || entry.GetDeviceNumber() == device;
    });
}

std::shared_ptr<TCommunicationHandler> FindCommunicationHandlerByType(TDispatcher& dispatcher, int32_t type)
{
    return FirstHandler(dispatcher, [&](const TDeviceHandler& entry) { return entry.GetDeviceType() == type; });
}

// --- TDispatcherHandlerSource ---

std::vector<std::shared_ptr<TCommunicationHandler>> TDispatcherHandlerSource::GetHandlers()
{
    std::vector<std::shared_ptr<TCommunicationHandler>> handlers;
    // Each copied shared_ptr keeps its handler alive while the thread holds the list, even after
    // the dispatcher removes it.
    Dispatcher.VisitHandlers([&](TDeviceHandler& handler) {
        if (const auto* adapter = dynamic_cast<const TDeviceHandlerAdapter*>(&handler))
            handlers.push_back(adapter->GetHandler());
    });
    return handlers;
}

void TDispatcherHandlerSource::EmergencyShutdown(const xstring& text) { Dispatcher.EmergencyShutdown(text); }

// --- TCommunicationThreadAdapter ---

TCommunicationThreadAdapter::TCommunicationThreadAdapter(TDispatcher& dispatcher) : Source(dispatcher), Thread(Source)
{
}

TCommunicationThreadAdapter::~TCommunicationThreadAdapter() = default;

bool TCommunicationThreadAdapter::Start() { return Thread.Start(); }

bool TCommunicationThreadAdapter::IsRunning()
{
    const int32_t state = Thread.GetState();
    // Both running and suspended count as alive; any other state means the thread has not started
    // or has ended.
    return state == XThread::STATE_RUNNING || state == XThread::STATE_SUSPENDED;
}

void TCommunicationThreadAdapter::Refresh() { Thread.Refresh(); }

// A thread that ended (its list ran empty) takes no refresh any more.
bool TCommunicationThreadAdapter::IsRefreshPending() { return Thread.IsRefreshPending() && IsRunning(); }

// A zero wait asks the thread to end and returns at once, leaving the real wait to Stop.
void TCommunicationThreadAdapter::Terminate() { Thread.Stop(0); }

bool TCommunicationThreadAdapter::Stop(uint32_t milliseconds) { return Thread.Stop(milliseconds); }
