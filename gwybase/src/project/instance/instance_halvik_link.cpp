/*
 * Builds the instance's Halvik PMS link as a chain. A host wraps the instance, a
 * THalvikCommunication is built on that host, and two views are built on the communication, one
 * for the PMS link interface and one for the console. THalvikLinkAdapter owns all four and
 * forwards its calls to the communication object. TConsolePmsLinkView turns the communication's
 * server addresses and login state into console info.
 */
#include "project/instance/instance_halvik_link.h"

#include "project/admin/console/console_sources.h"
#include "project/dispatcher/pms_link_adapter.h"
#include "project/halvik/halvik_communication.h"
#include "project/instance/instance_halvik_host.h"

// The link's fields as the console shows them, read without its lock.
class TConsolePmsLinkView : public TConsolePmsLink {
public:
    explicit TConsolePmsLinkView(THalvikCommunication& link) : link_(link) {}

    // The timeout of the server address the link reports for client 0 under the name GWYLogin,
    // converted to unsigned.
    uint32_t GetLoginTimeout() override
    {
        TServerAddress address;
        link_.GetServerAddress(0, "GWYLogin", address);
        return static_cast<uint32_t>(address.Timeout);
    }
    // No lock is taken here; the call succeeds whenever the link is not busy.
    bool TryLock() override { return !link_.IsBusy(); }
    TPmsLinkInfo GetInfo() override
    {
        TPmsLinkInfo info;
        info.Station = link_.GetStationNumber();
        info.StationIP = link_.GetOwnIp();
        info.SoapPort = link_.GetServerPort();
        info.ComServer = Address(link_.GetComServer());
        info.FuncServer = Address(link_.GetFunctionServer());
        info.LoggedIn = link_.IsLoggedIn(0);
        info.FuncLoggedIn = link_.IsLoggedIn(-1);
        return info;
    }

private:
    // The port is narrowed to 16 bits and the timeout to unsigned 32 bits.
    static TServerAddressInfo Address(const TServerAddress& address)
    {
        TServerAddressInfo info;
        info.IP = address.IP;
        info.Port = static_cast<uint16_t>(address.Port);
        info.Timeout = static_cast<uint32_t>(address.Timeout);
        return info;
    }

    THalvikCommunication& link_;
};

// Each part is built from a reference to the one built before it.
THalvikLinkAdapter::THalvikLinkAdapter(TInstance& instance)
    : host_(std::make_unique<TInstanceHalvikHost>(instance)),
      link_(std::make_unique<THalvikCommunication>(*host_)),
      pmsLink_(std::make_unique<TPmsLinkAdapter>(*link_)), consoleView_(std::make_unique<TConsolePmsLinkView>(*link_))
{
}

THalvikLinkAdapter::~THalvikLinkAdapter()
{
    // The views go first, the host last.
    consoleView_.reset();
    pmsLink_.reset();
    // The communication was built on a reference to the host, so it must be destroyed before the
    // host.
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

std::string THalvikLinkAdapter::GetFailure() { return link_->GetFailure(); }

// The link counts as a function server when its function-server address is configured.
bool THalvikLinkAdapter::IsFunctionServer() { return link_->GetFunctionServer().IsConfigured(); }

// Like the console view, this takes no lock and only reports whether the link is not busy.
bool THalvikLinkAdapter::TryLock() { return !link_->IsBusy(); }

TPmsLink* THalvikLinkAdapter::GetPmsLink() { return pmsLink_.get(); }

TConsolePmsLink* THalvikLinkAdapter::GetConsoleView() { return consoleView_.get(); }

bool THalvikLinkAdapter::CloseByNumber(int socket) { return link_->CloseByNumber(socket); }

void THalvikLinkAdapter::RemoveAutomate(int32_t number, int32_t automateClass)
{
    link_->RemoveAutomate(number, automateClass);
}
