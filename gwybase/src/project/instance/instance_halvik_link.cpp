#include "project/instance/instance_halvik_link.h"

#include "project/dispatcher/pms_link_adapter.h"
#include "project/halvik/halvik_communication.h"
#include "project/instance/instance_halvik_host.h"

THalvikLinkAdapter::THalvikLinkAdapter(TInstance& instance)
    : host_(std::make_unique<TInstanceHalvikHost>(instance)),
      link_(std::make_unique<THalvikCommunication>(*host_)),
      pmsLink_(std::make_unique<TPmsLinkAdapter>(*link_))
{
}

THalvikLinkAdapter::~THalvikLinkAdapter()
{
    // The dispatcher's view goes first, the host last.
    pmsLink_.reset();
    link_.reset();
    host_.reset();
}

bool THalvikLinkAdapter::Start() { return link_->Start(); }

void THalvikLinkAdapter::Stop() { link_->Stop(); }

void THalvikLinkAdapter::ReadConfig() { link_->ReadConfig(); }

std::string THalvikLinkAdapter::GetStationNumber() { return link_->GetStationNumber(); }

std::vector<int32_t> THalvikLinkAdapter::GetClients() { return link_->GetClients(); }

void THalvikLinkAdapter::Login() { link_->Login(); }

bool THalvikLinkAdapter::IsLoggedIn(int32_t client) { return link_->IsLoggedIn(client); }

void THalvikLinkAdapter::QueueInhouseSync() { link_->QueueInhouseSync(); }

bool THalvikLinkAdapter::IsFunctionServer() { return link_->GetFunctionServer().IsConfigured(); }

bool THalvikLinkAdapter::TryLock() { return !link_->IsBusy(); }

TPmsLink* THalvikLinkAdapter::GetPmsLink() { return pmsLink_.get(); }

void THalvikLinkAdapter::RemoveAutomate(int32_t number, int32_t automateClass)
{
    link_->RemoveAutomate(number, automateClass);
}
