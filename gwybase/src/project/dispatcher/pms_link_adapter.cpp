/*
 * Adapts a THalvikCommunication to the dispatcher's TPmsLink. Most calls forward to the link.
 * Client lookups return one cached TConnection per client number, which looks up the link's
 * current client again at each send.
 */
#include "project/dispatcher/pms_link_adapter.h"

#include "generic/xml/xmlwrapper.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_communication.h"

class TPmsLinkAdapter::TConnection : public TPmsConnection {
public:
    TConnection(THalvikCommunication& link, int32_t client) : Link(link), Client(client) {}

    bool SendRequest(const XXML& request, TAutomate* automate, int32_t /*socket*/) override
    {
        // Held to the end of the send: the link may drop the client meanwhile. Every request
        // of the dispatcher goes on a connection of its own.
        const std::shared_ptr<THalvikClient> client = Link.GetClient(Client);
        // Returns false once the link no longer has the client. The socket argument is ignored.
        return client && client->SendRequest(&request, automate);
    }

private:
    THalvikCommunication& Link;
    const int32_t Client;
};

TPmsLinkAdapter::TPmsLinkAdapter(THalvikCommunication& link) : Link(link) {}

TPmsLinkAdapter::~TPmsLinkAdapter() = default;

int32_t TPmsLinkAdapter::GetServerClient(int32_t client, const xstring& action)
{
    TServerAddress address;
    Link.GetServerAddress(client, action, address);
    return address.Client;
}

bool TPmsLinkAdapter::IsLoggedIn(int32_t client) { return Link.IsLoggedIn(client); }

// No lock is taken: success only means the link is not busy, which is why Unlock is empty.
bool TPmsLinkAdapter::TryLock() { return !Link.IsBusy(); }

TPmsConnection* TPmsLinkAdapter::GetClient(int32_t client)
{
    // Null when the link lacks the client, otherwise the cached object for that number.
    return ConnectionOf(client, Link.GetClient(client) != nullptr);
}

TPmsConnection* TPmsLinkAdapter::FindClient(int32_t client)
{
    return ConnectionOf(client, Link.FindClient(client) != nullptr);
}

TPmsConnection* TPmsLinkAdapter::ConnectionOf(int32_t client, bool hasClient)
{
    if (!hasClient)
        return nullptr;
    std::lock_guard<std::mutex> lock(ConnectionsLock);
    // The slot is inserted empty and filled on first use. Entries are never erased, so a returned
    // pointer stays valid for the adapter's life.
    std::unique_ptr<TConnection>& connection = Connections[client];
    if (!connection)
        connection = std::make_unique<TConnection>(Link, client);
    return connection.get();
}

void TPmsLinkAdapter::SetDelayedActions() { Link.SetDelayedActions(); }

bool TPmsLinkAdapter::IsInhouseCheckActive(int32_t client) { return Link.IsInhouseCheckActive(client); }

void TPmsLinkAdapter::SetInhouseCheckActive(int32_t client, bool active) { Link.SetInhouseCheckActive(client, active); }

// The link's station number is converted with ToNumber<int>.
int32_t TPmsLinkAdapter::GetStationNumber() { return Link.GetStationNumber().ToNumber<int>(); }
