// The dispatcher's life cycle, its busy test and what it passes on to the
// instance.
#include "project/dispatcher/dispatcher.h"

#include "generic/exception/myexception.h"
#include "generic/task/scheduler.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/dispatcher/device_handler.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/posting_services_adapter.h"
#include "project/dispatcher/queue_link.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Enters the section only when it is free at once.
class TTrySection {
public:
    explicit TTrySection(platform::TCriticalSection& section) : section_(section), taken_(section.TryEnter()) {}
    TTrySection(const TTrySection&) = delete;
    TTrySection& operator=(const TTrySection&) = delete;
    ~TTrySection()
    {
        if (taken_)
            section_.Leave();
    }
    bool Taken() const { return taken_; }

private:
    platform::TCriticalSection& section_;
    const bool taken_;
};

} // namespace

TDispatcher::TDispatcher(TDispatcherInstance* instance)
    : Instance(instance),
      PostingServices(instance ? std::make_unique<TPostingServicesAdapter>(*this, *instance) : nullptr)
{
    if (!Instance)
        throw TMyException("Instance", __FILE__, __LINE__, "TDispatcher");
}

TPostingServices& TDispatcher::GetPostingServices()
{
    return *PostingServices;
}

TDispatcher::~TDispatcher()
{
    if (Initialised)
        Shutdown();
    // A pending idle shutdown would call into a freed dispatcher.
    if (TScheduler* const scheduler = Instance->GetScheduler())
        scheduler->RemoveTask(kIdleTask);
    WaitForKept();
    if (Communication)
        Communication->Stop(platform::INFINITE);
}

bool TDispatcher::Init()
{
    if (Initialised)
        return true;
    RestartCount = 0;
    ClearBlocked(5);
    try {
        {
            scope_lock lock(RegistryLock);
            Registry = std::make_unique<TRegistry>();
        }
        Creating = true;
        InitLoadBalancer();
        QueueLink = std::make_unique<TQueueLink>(*this);
        Messages = std::make_unique<TMessages>(*QueueLink);
        MessagesView = Messages.get();
        {
            scope_lock lock(RegistryLock);
            Flags = std::make_unique<std::map<xstring, bool>>();
        }
        ClientLocking = Instance->GetConfig()->GetBool("Debug", "ClientLocking", false);
        RegisterProjectFlags();
        OnInit();
    } catch (...) {
        Creating = false;
        // Nothing half-built stays: a later Init starts afresh.
        if (Messages)
            Messages->CloseHandOut();
        ShutdownAutomates();
        FreeShared();
        throw;
    }
    Instance->SetMarkedFlags(GetMarkedFlags());
    Initialised = true;
    return true;
}

void TDispatcher::Shutdown()
{
    if (!Initialised)
        return;
    OnShutdown();
    Creating = false;
    // A round or hand-out under way ends here, and none uses an automate afterwards, even
    // when the queue is resumed meanwhile: the automates go below.
    if (Messages)
        Messages->CloseHandOut();
    Initialised = false;
    if (Communication)
        Communication->Terminate();
    StopDevices();
    // One that does not stop in time is kept until the dispatcher goes.
    if (Communication && Communication->Stop(kCommunicationStopWait))
        Communication.reset();
    {
        scope_lock lock(RegistryLock);
        ServerIdWaiters.reset();
    }
    // An idle shutdown under way ends before the automates go.
    {
        scope_lock lock(*this);
    }
    ShutdownAutomates();
    StopConnector();
    DeleteHandlers();
    FreeShared();
}

void TDispatcher::StopConnector()
{
    if (!Instance->HasConnectorObject())
        return;
    if (!Instance->AllConnectorDevicesInactive()) {
        Log("shutdown rathandler ... wait for pending operations ...", 7);
        for (int again = 1; again < kConnectorWaitTries; ++again) {
            platform::Sleep(platform::ScaledMs(kConnectorWaitPauseMs));
            if (Instance->AllConnectorDevicesInactive())
                break;
        }
    }
    Instance->StopConnector();
}

void TDispatcher::FreeShared()
{
    scope_lock lock(*this);
    {
        scope_lock registryLock(RegistryLock);
        Flags.reset();
    }
    MessagesView = nullptr;
    // Stops the dispatcher thread and archives the finished rows.
    Messages.reset();
    scope_lock registryLock(RegistryLock);
    // A body under way ends without any dispatcher lock.
    WaitUnpinned(nullptr);
    Registry.reset();
}

bool TDispatcher::IsBusy(bool lists)
{
    const TTrySection main(*CriticalSection);
    if (!main.Taken())
        return true;
    if (!lists)
        return false;
    const TTrySection registry(*RegistryLock);
    const TTrySection handlers(*HandlerListLock);
    return !registry.Taken() || !handlers.Taken();
}

bool TDispatcher::HasLockedAutomate()
{
    const TTrySection registry(*RegistryLock);
    if (!registry.Taken())
        return true;
    if (!Registry)
        return false;
    for (const auto& [automate, entry] : *Registry)
        if (automate->IsLocked())
            return true;
    return false;
}

void TDispatcher::Log(const xstring& text, int32_t level)
{
    Instance->Log(text, level);
}

bool TDispatcher::TriggerFunction(int32_t code, int32_t parameter)
{
    return Instance->TriggerFunction(code, parameter);
}

void TDispatcher::EmergencyShutdown(const xstring& text)
{
    Instance->EmergencyShutdown(text);
}

int32_t TDispatcher::GetFirstClient()
{
    return Instance->GetFirstClient();
}
