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
    return link ? std::shared_ptr<TRATClient>(link, link->Client.get()) : nullptr;
}

std::shared_ptr<TRATClient> TConnectorSlot::Get() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ClientOf(current_);
}

void TConnectorSlot::Install(std::unique_ptr<TLink> link)
{
    std::shared_ptr<TLink> installed(std::move(link));
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(installed);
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
    link->Client->StopLink();
    link->Tasks->Detach();
    std::lock_guard<std::mutex> lock(mutex_);
    retired_.push_back(std::move(link));
}

void TConnectorSlot::FreeRetired()
{
    std::vector<std::shared_ptr<TLink>> retired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retired.swap(retired_);
    }
}

void TConnectorSlot::Clear()
{
    std::shared_ptr<TLink> link;
    std::vector<std::shared_ptr<TLink>> retired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link = std::move(current_);
        retired.swap(retired_);
    }
    if (link)
        link->Tasks->Detach();
}
