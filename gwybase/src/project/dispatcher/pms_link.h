#pragma once
// What the dispatcher needs of the PMS link: where a request goes, whether that
// client is logged in, and a client connection that posts the request. The
// link implements it (its ComServer and function-server clients) and outlives
// the dispatcher's use of it; tests use a recording fake.
#include <cstdint>

#include "generic/string/xstring.h"

class TAutomate;
class XXML;

// One PMS client connection (THalvikClient).
class TPmsConnection {
public:
    virtual ~TPmsConnection() = default;
    // Posts the request on a connection of its own; the answer goes to the
    // automate (none: nobody waits for it). socket -1: a new connection. True
    // when the request was taken.
    virtual bool SendRequest(const XXML& request, TAutomate* automate, int32_t socket) = 0;
};

class TPmsLink {
public:
    virtual ~TPmsLink() = default;
    // The client number the request of the action goes to: the given client
    // for the ComServer, -1 for the function server.
    virtual int32_t GetServerClient(int32_t client, const xstring& action) = 0;
    virtual bool IsLoggedIn(int32_t client) = 0;
    // The link lock, tried once without waiting; false when it is taken (or the
    // link has none). Unlock follows a successful try.
    virtual bool TryLock() = 0;
    virtual void Unlock() = 0;
    // The connection of the client; the caller holds the link lock. Null: none.
    virtual TPmsConnection* GetClient(int32_t client) = 0;
    // The same, taking the link lock itself.
    virtual TPmsConnection* FindClient(int32_t client) = 0;
    // Makes the log-in task report the server id again.
    virtual void SetDelayedActions() = 0;
    virtual bool IsInhouseCheckActive(int32_t client) = 0;
    virtual void SetInhouseCheckActive(int32_t client, bool active) = 0;
    // The station number the link sends as SendingStation.
    virtual int32_t GetStationNumber() = 0;
};
