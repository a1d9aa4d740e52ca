/*
 * Keeps the current connector link behind a leaf mutex and hands out client pointers that share
 * ownership of the whole link, so its tasks object lives as long as any holder of the client.
 * Retire and Clear take the link out under the lock and stop or detach it only after the lock is
 * released.
 */
#include "project/instance/connector_slot.h"

#include "project/instance/instance_connector_tasks.h"
#include "project/rat/rat_client.h"

TConnectorSlot::TLink::~TLink()
{
    // The client uses its tasks object until it is gone.
    Client.reset();
    Tasks.reset();
}

TConnectorSlot::~TConnectorSlot() { Clear(); }

std::shared_ptr<TRATClient> TConnectorSlot::ClientOf(const std::shared_ptr<TLink>& link)
{
    // Aliasing constructor: the result points at the client but keeps the whole link alive; a null
    // link gives null.
    return link ? std::shared_ptr<TRATClient>(link, link->Client.get()) : nullptr;
}

std::shared_ptr<TRATClient> TConnectorSlot::Get() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ClientOf(current_);
}

void TConnectorSlot::Install(std::shared_ptr<TLink> link)
{
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(link);
}

void TConnectorSlot::Retire()
{
    std::shared_ptr<TLink> link;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link = std::move(current_);
    }
    if (!link)
        return;
    // Held until stopped: the last reference never drops before its socket threads have ended.
    link->Client->StopLink();
    link->Tasks->Detach();
}

void TConnectorSlot::Clear()
{
    std::shared_ptr<TLink> link;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link = std::move(current_);
    }
    if (link)
        link->Tasks->Detach();
}

void TConnectorSlot::SetTaskHook(TConnectorTaskHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

TConnectorTaskHook TConnectorSlot::TaskHook() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hook_;
}
