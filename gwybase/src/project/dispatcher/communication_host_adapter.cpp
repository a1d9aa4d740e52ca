/*
 * Answers a communication handler's requests by forwarding them, either to the TDispatcher given
 * at construction or to the instance services held in a constant TCommunicationServices. Optional
 * services are checked before use, so a handler gets no action or a null result while that part is
 * absent.
 */
#include "project/dispatcher/communication_host_adapter.h"

#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"

TCommunicationHostAdapter::TCommunicationHostAdapter(TDispatcher& dispatcher, TCommunicationServices services)
    : Dispatcher(dispatcher), Services(std::move(services))
{
}

void TCommunicationHostAdapter::UpdateCommunicator()
{
    // An empty function means the instance has no communicator to update, so the call does
    // nothing.
    if (Services.UpdateCommunicator)
        Services.UpdateCommunicator();
}

// Null when no RAT getter was supplied.
std::shared_ptr<TRAT> TCommunicationHostAdapter::GetRAT() { return Services.GetRAT ? Services.GetRAT() : nullptr; }

bool TCommunicationHostAdapter::WithAutomate(const TAutomateId& id, const std::function<void(TAutomate&)>& body)
{
    return Dispatcher.WithAutomate(id.Number, id.Class, body);
}

TAutomateId TCommunicationHostAdapter::GetPacketSettings(const xstring& name, int32_t deviceNumber,
                                                         const TParameters* parameters)
{
    // The dispatcher returns a number and class pair, which is packed into the handler's
    // TAutomateId.
    const auto [number, automateClass] = Dispatcher.GetPacketSettings(name, deviceNumber, parameters);
    return TAutomateId{number, automateClass};
}

bool TCommunicationHostAdapter::HandleDevicePacket(const xstring& name, std::unique_ptr<TParameters>& parameters,
                                                   int32_t value)
{
    Dispatcher.HandleDevicePacket(name, parameters.get(), value);
    // The parameters are only read and stay owned by the caller, so the answer is false.
    return false;
}

bool TCommunicationHostAdapter::IsActive() { return Dispatcher.GetInstance().IsActive(); }

void TCommunicationHostAdapter::RestartDevice(int32_t deviceNumber, int32_t status)
{
    Dispatcher.RestartDevice(deviceNumber, status);
}
