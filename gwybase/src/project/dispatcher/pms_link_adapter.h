#pragma once
// TPmsLinkAdapter: the dispatcher's view of the PMS link over a THalvikCommunication.
// The link hands out shared clients while the dispatcher holds a plain TPmsConnection
// pointer, so the adapter hands out one stable connection object per client number;
// each send takes the link's current client and holds it until the send returned.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "project/dispatcher/pms_link.h"

class THalvikCommunication;

class TPmsLinkAdapter : public TPmsLink {
public:
    // The link outlives the adapter.
    explicit TPmsLinkAdapter(THalvikCommunication& link);
    ~TPmsLinkAdapter() override;
    TPmsLinkAdapter(const TPmsLinkAdapter&) = delete;
    TPmsLinkAdapter& operator=(const TPmsLinkAdapter&) = delete;

    int32_t GetServerClient(int32_t client, const xstring& action) override;
    bool IsLoggedIn(int32_t client) override;
    // The link's clients are read under its state lock, never under the link lock, so
    // the try only tells whether a log-in run, start or stop is under way.
    bool TryLock() override;
    void Unlock() override {}
    TPmsConnection* GetClient(int32_t client) override;
    TPmsConnection* FindClient(int32_t client) override;
    void SetDelayedActions() override;
    bool IsInhouseCheckActive(int32_t client) override;
    void SetInhouseCheckActive(int32_t client, bool active) override;
    int32_t GetStationNumber() override;

private:
    class TConnection;

    // The connection object of the client number while the link has that client.
    TPmsConnection* ConnectionOf(int32_t client, bool hasClient);

    THalvikCommunication& Link;
    // Leaf lock of Connections; entries live as long as the adapter.
    std::mutex ConnectionsLock;
    std::map<int32_t, std::unique_ptr<TConnection>> Connections;
};
