#pragma once
// The dispatcher's handler list over real communication handlers, and the one communication
// thread that pumps them.
//
// The list owns a TDeviceHandlerAdapter per device; the adapter shares its handler with
// the communication thread, which reads the current handlers through the dispatcher's
// handler-list lock. A handler the dispatcher drops is deactivated outside the dispatcher's
// locks and freed by whichever side lets go of it last.
#include <cstdint>
#include <memory>

#include "project/communication/communicationthread.h"
#include "project/dispatcher/device_handler.h"

class TCommunicationHandler;
class TDispatcher;

class TDeviceHandlerAdapter : public TDeviceHandler {
public:
    explicit TDeviceHandlerAdapter(std::shared_ptr<TCommunicationHandler> handler);
    ~TDeviceHandlerAdapter() override;

    int32_t GetDeviceNumber() const override;
    int32_t GetDeviceType() const override;
    bool SendPacket(int32_t automate, int32_t automateClass, const xstring& name, const TParameters* parameters,
                    bool confirm, uint16_t subdevice, uint32_t timeoutSeconds, bool registerPacket) override;
    void StopDevice() override;
    bool IsDeviceRunning() override;
    void Deactivate() override;

    const std::shared_ptr<TCommunicationHandler>& GetHandler() const { return Handler; }

private:
    const std::shared_ptr<TCommunicationHandler> Handler;
};

// The communication handler of the listed device (0: the first handler); null when there is
// none. The handler stays alive while the caller holds it, also after the list dropped it.
std::shared_ptr<TCommunicationHandler> FindCommunicationHandler(TDispatcher& dispatcher, int32_t device);
// The first listed handler whose device has that type; null when there is none.
std::shared_ptr<TCommunicationHandler> FindCommunicationHandlerByType(TDispatcher& dispatcher, int32_t type);

// The real handlers in the dispatcher's list, for the communication thread.
class TDispatcherHandlerSource : public TCommunicationHandlerSource {
public:
    explicit TDispatcherHandlerSource(TDispatcher& dispatcher) : Dispatcher(dispatcher) {}

    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override;
    // The instance hands the shutdown to a thread of its own and returns.
    void EmergencyShutdown(const xstring& text) override;

private:
    TDispatcher& Dispatcher;
};

// What TDispatcherInstance::MakeCommunicationThread returns in a build with devices.
class TCommunicationThreadAdapter : public TCommunicationThread {
public:
    explicit TCommunicationThreadAdapter(TDispatcher& dispatcher);
    ~TCommunicationThreadAdapter() override;

    bool Start() override;
    bool IsRunning() override;
    void Refresh() override;
    bool IsRefreshPending() override;
    void Terminate() override;
    bool Stop(uint32_t milliseconds) override;

private:
    TDispatcherHandlerSource Source;
    // Last: it ends before the source it reads goes.
    TCommunicationHandlerCommunicate Thread;
};
