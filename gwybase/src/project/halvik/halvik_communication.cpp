/*
 * Keeps the link to the PMS: the com server and optional function server addresses read from the
 * config, the own listening socket server, one THalvikClient per enabled client number, and
 * per-client log-in and inhouse-check flags. Start reads the config, checks the station number,
 * listens on the first free port of the configured range and creates the clients; Stop logs out,
 * stops the server worker and clears the session state. Start, Stop and config reads run under the
 * link lock (scope_lock on this), and the shared fields under StateLock, which is always taken
 * inside the link lock and never around calls into a client. Accessors hand out copies taken under
 * StateLock.
 */
#include "project/halvik/halvik_communication.h"

#include <algorithm>

#include "generic/string/xstream.h"
#include "platform/socket_api.h"
#include "platform/winsock_errors.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_host.h"
#include "project/halvik/halvik_settings.h"
#include "project/halvik/halvik_socket_server.h"
#include "project/sqlite/sql/sql_config.h"

THalvikCommunication::THalvikCommunication(THalvikHost& host) : Host(host), AuditTime(true) {}

// Every client, active or dropped, is stopped, not only those Stop had in hand; the lists are
// swapped out under StateLock so the client Stop calls run without it.
THalvikCommunication::~THalvikCommunication()
{
    if (Active)
        Stop();
    std::vector<std::shared_ptr<THalvikClient>> clients;
    {
        std::lock_guard<std::mutex> lock(StateLock);
        clients.swap(Clients);
        clients.insert(clients.end(), Dropped.begin(), Dropped.end());
        Dropped.clear();
    }
    for (const std::shared_ptr<THalvikClient>& client : clients)
        client->Stop();
    // Clients are released before the own socket server is freed.
    clients.clear();
    Server.reset();
}

void THalvikCommunication::ReadConfig()
{
    // Config values are read before StateLock is taken and then assigned together, so readers
    // never see a half-updated com server address.
    scope_lock lock(*this);
    TSQLConfig* const config = Host.GetConfig();
    if (!config)
        return;
    xstring ip, port, timeout, station;
    config->GetString("ComServer", "IP", ip, "127.0.0.1");
    config->GetString("ComServer", "Port", port, "");
    config->GetString("ComServer", "Timeout", timeout, "");
    // The station number defaults to the interface number written as text.
    config->GetString("System", "StationNumber", station, std::to_string(Host.GetInterfaceNumber()).c_str());
    // A present StationFakeIP key replaces the own IP even when its value is empty, and an empty
    // own IP makes the next log-in detect it again.
    const bool fakeIp = config->Exists("System", "StationFakeIP");
    xstring fake;
    if (fakeIp)
        config->GetString("System", "StationFakeIP", fake, "");
    {
        std::lock_guard<std::mutex> state(StateLock);
        ComServer.IP = halvik::FirstWord(ip);
        if (ComServer.IP.empty())
            ComServer.IP = "127.0.0.1";
        ComServer.Port = halvik::PortNumber(port, halvik::kDefaultComServerPort);
        ComServer.Timeout = halvik::ConnectTimeout(timeout);
        ComServer.Path = kSoapPath;
        StationNumber = halvik::FirstWord(station);
        if (fakeIp)
            OwnIp = fake;
    }
    // Called after StateLock is released: ReadFunctionServer takes that std::mutex itself, and
    // locking it twice on one thread deadlocks.
    ReadFunctionServer(*config);
}

void THalvikCommunication::ReadFunctionServer(TSQLConfig& config)
{
    TServerAddress function;
    function.Port = 0;
    // The address is read only when the config enables it and the host runs as function server;
    // otherwise the config is left untouched.
    const bool read = config.GetBool("FunctionServer", "Enabled", false) && Host.IsFunctionServer();
    if (read) {
        xstring ip, port;
        config.GetString("FunctionServer", "IP", ip, "");
        config.GetString("FunctionServer", "Port", port, "");
        function.IP = ip;
        function.Port = halvik::PortNumber(port, 0);
    }
    std::lock_guard<std::mutex> state(StateLock);
    const bool usable = read && function.IsConfigured() &&
                        (function.IP != ComServer.IP || function.Port != ComServer.Port);
    if (usable) {
        function.Path = kSoapPath;
        function.Client = -1;
        function.Timeout = ComServer.Timeout;
        FunctionServer = function;
        return;
    }
    FunctionServer = TServerAddress();
    FunctionServer.Port = 0;
    FunctionServer.Client = -1;
    // The config keys are cleared and disabled only when they were read and proved unusable.
    if (read) {
        config.SetValue("FunctionServer", "IP", "");
        config.SetValue("FunctionServer", "Port", "");
        config.SetValue("FunctionServer", "Enabled", "0");
    }
}

bool THalvikCommunication::Start()
{
    scope_lock lock(*this);
    // A running link is stopped first, so Start also serves as a restart.
    if (Active)
        Stop();
    ReadConfig();
    // A station number that halvik::StationNumber rejects leaves the link inactive, with no
    // listening and no clients.
    if (!halvik::StationNumber(GetStationNumber())) {
        Active = false;
        return false;
    }
    // After a Stop the server object is gone and made anew; after a Start that failed at Listen
    // the earlier one is reused.
    if (!Server)
        Server = std::make_unique<THalvikSocketServer>(*this);
    Server->ReadAllowList();
    // -1 until Listen succeeds, so a failed start reports no port.
    ServerPort = -1;
    xstring range;
    if (TSQLConfig* const config = Host.GetConfig())
        config->GetString("System", "StationPort", range, "");
    int32_t first = 0, last = 0;
    halvik::PortRange(range, first, last);
    // On failure Active stays false and Failure holds the logged line; it is cleared only on
    // success or by Stop.
    if (!Listen(first, last))
        return false;
    xstream line;
    line << "gwy server port: " << int32_t(ServerPort);
    Host.Log(line.str(), 6);
    Failure.Clear();
    CreateClients();
    return true;
}

// Tries each port from first up to last and takes the first whose listen succeeds and reports a
// port from 1 to 65535. Example: range 7000 to 7002 with 7000 busy gives ServerPort 7001. When
// first is above last only first is tried; only the last port's error is logged.
bool THalvikCommunication::Listen(int32_t first, int32_t last)
{
    for (int32_t port = first;; ++port) {
        // A port outside 0 to 65535 is skipped without a listen call, and the error read below is
        // then whatever the socket layer last held.
        if (port >= 0 && port <= 65535 && Server->Listen(uint16_t(port), true, platform::WS_AF_INET) != -1) {
            const int listening = Server->GetListenPort();
            if (listening >= 1 && listening <= 65535) {
                Active = true;
                ServerPort = listening;
                return true;
            }
        }
        const int error = platform::WSAGetLastError();
        if (port < last)
            continue;
        xstream line;
        line << "gwy server failed, socket error: " << error << " (port: " << port;
        if (port < last)
            line << "-" << last;
        line << ")";
        Host.Log(line.str(), 3);
        Failure.Set(line.str());
        return false;
    }
}

void THalvikCommunication::CreateClients()
{
    // Existing clients are kept and clients no longer enabled are not removed here; only new
    // numbers are added.
    scope_lock lock(*this);
    if (!Active)
        return;
    // The host is asked before StateLock is taken.
    const std::vector<int32_t> enabled = Host.GetEnabledClients();
    std::lock_guard<std::mutex> state(StateLock);
    const auto has = [this](int32_t number) {
        return std::any_of(Clients.begin(), Clients.end(),
                           [number](const auto& client) { return client->GetClient() == number; });
    };
    for (const int32_t number : enabled) {
        // Number 0 is skipped: IsClientLoggedIn and IsInhouseCheckActive use 0 to mean all
        // clients.
        if (number == 0 || has(number))
            continue;
        // Each new client gets a LoggedIn entry, since SetLoggedIn only updates entries that
        // already exist.
        LoggedIn[number] = false;
        Clients.push_back(std::make_shared<THalvikClient>(*this, number));
    }
    // The function-server connection is client -1 and exists only while a function server is
    // configured.
    if (FunctionServer.IsConfigured() && !has(-1)) {
        LoggedIn[-1] = false;
        Clients.push_back(std::make_shared<THalvikClient>(*this, -1));
    }
}

bool THalvikCommunication::Stop()
{
    // Freed after the link lock is let go: their destructors wait for a worker that did not stop.
    std::unique_ptr<THalvikSocketServer> server;
    std::vector<std::shared_ptr<THalvikClient>> unused;
    scope_lock lock(*this);
    // Unused clients are taken even when the link is inactive.
    unused = TakeUnusedClients();
    if (!Active)
        return true;
    // The log-out goes out while the clients and the server are still in place.
    Logout();
    if (Server)
        Server->StopWorker();
    server = std::move(Server);
    ServerPort = -1;
    {
        std::lock_guard<std::mutex> state(StateLock);
        // The own IP is cleared, so the first log-in after the next Start detects it again unless
        // the config holds a fake IP. Clients stay in Clients across a Stop.
        OwnIp.clear();
        InhouseCheck.clear();
        LoggedIn.clear();
    }
    Active = false;
    Failure.Clear();
    return true;
}

// The host setting is read before StateLock is taken.
void THalvikCommunication::GetServerAddress(int32_t client, const std::string& action, TServerAddress& address) const
{
    const bool inhouseOnFunction = action == "InhouseInquiry" && Host.IsInhouseInquiryOnFunctionServer();
    std::lock_guard<std::mutex> state(StateLock);
    bool function = FunctionServer.IsConfigured();
    if (function) {
        // Log-in, log-out and DispatchSOAPCall always go to the com server, InhouseInquiry goes to
        // the function server only when the host says so, and every other action goes there
        // whenever one is configured.
        if (action == "GWYLogin" || action == "GWYLogout" || action == "DispatchSOAPCall")
            function = false;
        else if (action == "InhouseInquiry")
            function = inhouseOnFunction;
    }
    address = function ? FunctionServer : ComServer;
    // Requests routed to the function server carry client -1.
    address.Client = function ? -1 : client;
}

bool THalvikCommunication::IsLoggedIn(int32_t client) const
{
    return Active && IsClientLoggedIn(client);
}

bool THalvikCommunication::IsClientLoggedIn(int32_t client) const
{
    std::lock_guard<std::mutex> state(StateLock);
    // A single client counts only when it has an entry that is set; an unknown number is not
    // logged in.
    if (client != 0) {
        const auto found = LoggedIn.find(client);
        return found != LoggedIn.end() && found->second;
    }
    // Client 0 asks for all: every client but -1 must be logged in, and an empty map gives true.
    return std::all_of(LoggedIn.begin(), LoggedIn.end(),
                       [](const auto& entry) { return entry.first == -1 || entry.second; });
}

void THalvikCommunication::SetLoggedIn(int32_t client, bool loggedIn)
{
    std::lock_guard<std::mutex> state(StateLock);
    const auto found = LoggedIn.find(client);
    if (found != LoggedIn.end())
        found->second = loggedIn;
}

std::shared_ptr<THalvikClient> THalvikCommunication::GetClient(int32_t client) const
{
    std::lock_guard<std::mutex> state(StateLock);
    // Linear search of the active clients only; dropped clients are not found, and the result is
    // null for an unknown number.
    for (const std::shared_ptr<THalvikClient>& entry : Clients)
        if (entry->GetClient() == client)
            return entry;
    return nullptr;
}

std::shared_ptr<THalvikClient> THalvikCommunication::FindClient(int32_t client) const
{
    return GetClient(client);
}

bool THalvikCommunication::HasClient(int32_t client) const
{
    return GetClient(client) != nullptr;
}

bool THalvikCommunication::HasClients() const
{
    std::lock_guard<std::mutex> state(StateLock);
    return !Clients.empty();
}

std::vector<int32_t> THalvikCommunication::GetClients() const
{
    std::vector<int32_t> numbers;
    std::lock_guard<std::mutex> state(StateLock);
    for (const std::shared_ptr<THalvikClient>& client : Clients)
        numbers.push_back(client->GetClient());
    return numbers;
}

void THalvikCommunication::RemoveAutomate(int32_t number, int32_t automateClass)
{
    std::vector<std::shared_ptr<THalvikClient>> clients;
    {
        std::lock_guard<std::mutex> state(StateLock);
        // A copy, so each client's RemoveAutomate runs without StateLock held.
        clients = Clients;
    }
    for (const std::shared_ptr<THalvikClient>& client : clients)
        client->RemoveAutomate(number, automateClass);
}

// Under the link lock, which start and stop hold while they make or free the own server.
bool THalvikCommunication::CloseByNumber(int socket)
{
    scope_lock lock(*this);
    std::vector<std::shared_ptr<THalvikClient>> clients;
    {
        std::lock_guard<std::mutex> state(StateLock);
        clients = Clients;
        clients.insert(clients.end(), Dropped.begin(), Dropped.end());
    }
    // The own server's sockets are checked first, then those of every client, dropped ones
    // included; the first match ends the search.
    if (Server && Server->CloseByNumber(socket))
        return true;
    for (const std::shared_ptr<THalvikClient>& client : clients)
        if (client->CloseByNumber(socket))
            return true;
    return false;
}

bool THalvikCommunication::IsInhouseCheckActive(int32_t client) const
{
    std::lock_guard<std::mutex> state(StateLock);
    if (client != 0) {
        const auto found = InhouseCheck.find(client);
        return found != InhouseCheck.end() && found->second;
    }
    // Client 0 is true when any client has an active inhouse check.
    return std::any_of(InhouseCheck.begin(), InhouseCheck.end(), [](const auto& entry) { return entry.second; });
}

void THalvikCommunication::SetInhouseCheckActive(int32_t client, bool active)
{
    std::lock_guard<std::mutex> state(StateLock);
    const auto found = InhouseCheck.find(client);
    // Setting false on an unknown client adds no entry; setting true adds one.
    if (found != InhouseCheck.end())
        found->second = active;
    else if (active)
        InhouseCheck[client] = true;
}

void THalvikCommunication::QueueInhouseSync()
{
    scope_lock lock(*this);
    // Only sets the flag for clients with pending inhouse inquiry orders; it never clears one.
    for (const int32_t client : GetClients())
        if (Host.HasOrders(kInhouseInquiryMessage, client))
            SetInhouseCheckActive(client, true);
}

void THalvikCommunication::SetOwnIp(const xstring& ip)
{
    // Every detection is logged, an empty one included, but an empty address is neither stored nor
    // written to the config.
    Host.Log("halvik: detect own ip: " + ip, 6);
    if (ip.empty())
        return;
    if (TSQLConfig* const config = Host.GetConfig())
        config->SetValue("System", "StationIP", ip);
    std::lock_guard<std::mutex> state(StateLock);
    OwnIp = ip;
}

bool THalvikCommunication::IsBusy() const
{
    // A missing critical section counts as busy. The lock is entered and left at once, so the
    // answer can change right after it is given.
    if (!CriticalSection || !CriticalSection->TryEnter())
        return true;
    CriticalSection->Leave();
    return false;
}

xstring THalvikCommunication::GetOwnIp() const
{
    std::lock_guard<std::mutex> state(StateLock);
    return OwnIp;
}

xstring THalvikCommunication::GetStationNumber() const
{
    std::lock_guard<std::mutex> state(StateLock);
    return StationNumber;
}

TServerAddress THalvikCommunication::GetComServer() const
{
    std::lock_guard<std::mutex> state(StateLock);
    return ComServer;
}

TServerAddress THalvikCommunication::GetFunctionServer() const
{
    std::lock_guard<std::mutex> state(StateLock);
    return FunctionServer;
}
