#pragma once
// What the instance uses of the objects that the dispatcher, the PMS link, the posting
// engine and the web interface provide, and the idle objects that stand in until they do.
#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}
class TConsolePmsLink;
class TPmsLink;

// A communication handler as the device set-up sees it; the dispatcher owns it.
class TInstanceDeviceHandler {
public:
    virtual ~TInstanceDeviceHandler() = default;
    virtual bool HasDevice() = 0;
    // 1 file device, 2 serial line, 3-6 TCP; 0 without device.
    virtual int32_t GetDeviceType() = 0;
    // codes: the code list ended by -1.
    virtual void RegisterOutgoingTemplate(const std::string& name, const std::vector<int32_t>& codes) = 0;
    // true when the device could be activated.
    virtual bool Activate() = 0;
};

// The project's dispatcher.
class TInstanceDispatcher {
public:
    virtual ~TInstanceDispatcher() = default;
    // Makes its maps and stores and marks it running; called at every activation.
    virtual bool Init() = 0;
    // Stops all automates and worker threads; nothing when not running.
    virtual void Shutdown() = 0;
    // Running mark or communication worker still present.
    virtual bool IsRunning() const = 0;
    // Starts the communication worker and the project's automates after the devices.
    virtual void StartCommunication() = 0;
    virtual void CreateProjectAutomates() = 0;
    // The queue's running switch; false without a queue.
    virtual bool HasQueue() = 0;
    virtual bool IsQueueRunning() = 0;
    // Off: returns once the dispatcher thread has left its current pass.
    virtual void SetQueueRunning(bool on) = 0;
    // The dispatcher is busy (busy event set).
    virtual bool IsBusy() = 0;
    // Queue: empties table and memory with the dispatcher thread held out (command 11004).
    virtual void ClearQueue() = 0;
    // Try-lock test: false also while the queue lock is busy.
    virtual bool IsQueueEmpty() = 0;
    // Orders of that MessageID of any client are queued.
    virtual bool HasMessages(int32_t messageId) = 0;
    // Queued orders of all clients.
    virtual int32_t CountMessages() = 0;
    virtual void FlushMessages() = 0;
    // Queues an order of that MessageID for automate 1, class 1 and the client.
    virtual void AppendOrder(int32_t messageId, int32_t client) = 0;
    // Operations the commands call.
    virtual void SendAuthorizationSwitches() = 0;
    virtual void DispatchRequest(int32_t client, const std::string& request) = 0;
    virtual void ClearBlocked(int32_t kind) = 0;
    virtual void ShutdownIdleAutomates() = 0;
    virtual bool HasServerIdAutomates() = 0;
    virtual void RemoveAutomates(int32_t messageId) = 0;
    virtual bool IsInitialised() = 0;
    virtual void OnInit() = 0;
    // Communication handlers by device number.
    virtual bool HasHandler(int32_t device) = 0;
    // Removes a handler whose activation failed, and logs it.
    virtual void DropHandler(TInstanceDeviceHandler* handler) = 0;
};

// The link to the PMS.
class TInstanceLink {
public:
    virtual ~TInstanceLink() = default;
    // Stops, re-reads the settings and starts again; true when the link started.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Reads the settings only (the interface stays deactivated).
    virtual void ReadConfig() = 0;
    // "System"/"StationNumber" as the link read it; "" when not configured.
    virtual std::string GetStationNumber() = 0;
    // Client numbers of the hotel connections, under the link's lock.
    virtual std::vector<int32_t> GetClients() = 0;
    // Body of the task "_gwy_login".
    virtual void Login() = 0;
    // client 0: any.
    virtual bool IsLoggedIn(int32_t client) = 0;
    virtual void QueueInhouseSync() = 0;
    // A function server is configured (address set and port not 0).
    virtual bool IsFunctionServer() = 0;
    // Tries the link's lock and leaves it at once; false while an operation is in progress.
    virtual bool TryLock() = 0;
    // The link as the dispatcher uses it; null without a real link.
    virtual TPmsLink* GetPmsLink() = 0;
    // The link as the console reads it; null without a real link.
    virtual TConsolePmsLink* GetConsoleView() = 0;
    // Drops the automate's pending requests from every client connection.
    virtual void RemoveAutomate(int32_t number, int32_t automateClass) = 0;
    // The operator's "kill socket N": closes the connection registered on that descriptor
    // number by a client connection of the link or its own SOAP server; false, and nothing
    // closed, for any other number.
    virtual bool CloseByNumber(int socket) = 0;
    // Why the link does not work (its own server does not listen, the PMS cannot be
    // reached); "" while it works or is stopped.
    virtual std::string GetFailure() = 0;
};

// The posting object.
class TInstancePosting {
public:
    virtual ~TInstancePosting() = default;
    // keep false: remakes its store on the current connection; true keeps it.
    virtual void Activate(bool keep) = 0;
    virtual void Deactivate() = 0;
    virtual bool IsActive() = 0;
};

// The web interface.
class TInstanceGui {
public:
    virtual ~TInstanceGui() = default;
    virtual void Initialize() = 0;
    virtual void Shutdown() = 0;
    // Sends an event to every connected browser.
    virtual void NotifyTrigger(uint32_t code, uint32_t data) = 0;
    // Starts, or restarts, the web server.
    virtual void StartWebServer() = 0;
    virtual bool IsServerRunning() = 0;
    // A connector's answer to a browser's request.
    virtual void OnRemoteAnswer(const Json::Value& json) = 0;
    // Drops stale browser log-ins.
    virtual void RemoveInvalidSessions() = 0;
    // The web interface's own address, rebuilt first, while its server runs; "" otherwise.
    virtual std::string GetUrl() = 0;
    // The account name of the web session that owns the web console of the id; "" when none.
    virtual std::string GetConsoleOwner(uint32_t consoleId) = 0;
    // The operator's "kill socket N": closes the web server's connection registered on that
    // descriptor number; false for any other number.
    virtual bool CloseByNumber(int socket) = 0;
};

// Stand-ins: a dispatcher without automates, a link that never starts, a web interface
// without browsers.
class TIdleDispatcher : public TInstanceDispatcher {
public:
    void Shutdown() override {}
    bool IsRunning() const override { return false; }
    bool Init() override { return true; }
    void StartCommunication() override {}
    void CreateProjectAutomates() override {}
    bool HasQueue() override { return false; }
    bool IsQueueRunning() override { return false; }
    void SetQueueRunning(bool) override {}
    bool IsBusy() override { return false; }
    void ClearQueue() override {}
    bool IsQueueEmpty() override { return false; }
    bool HasMessages(int32_t) override { return false; }
    int32_t CountMessages() override { return 0; }
    void FlushMessages() override {}
    void AppendOrder(int32_t, int32_t) override {}
    void SendAuthorizationSwitches() override {}
    void DispatchRequest(int32_t, const std::string&) override {}
    void ClearBlocked(int32_t) override {}
    void ShutdownIdleAutomates() override {}
    bool HasServerIdAutomates() override { return false; }
    void RemoveAutomates(int32_t) override {}
    bool IsInitialised() override { return false; }
    void OnInit() override {}
    bool HasHandler(int32_t) override { return false; }
    void DropHandler(TInstanceDeviceHandler*) override {}
};

class TIdleLink : public TInstanceLink {
public:
    bool Start() override { return false; }
    void Stop() override {}
    void ReadConfig() override {}
    std::string GetStationNumber() override { return ""; }
    std::vector<int32_t> GetClients() override { return {}; }
    void Login() override {}
    bool IsLoggedIn(int32_t) override { return false; }
    void QueueInhouseSync() override {}
    bool IsFunctionServer() override { return false; }
    bool TryLock() override { return true; }
    TPmsLink* GetPmsLink() override { return nullptr; }
    TConsolePmsLink* GetConsoleView() override { return nullptr; }
    void RemoveAutomate(int32_t, int32_t) override {}
    bool CloseByNumber(int) override { return false; }
    std::string GetFailure() override { return ""; }
};

class TIdleGui : public TInstanceGui {
public:
    void Initialize() override {}
    void Shutdown() override {}
    void NotifyTrigger(uint32_t, uint32_t) override {}
    void StartWebServer() override {}
    bool IsServerRunning() override { return false; }
    void OnRemoteAnswer(const Json::Value&) override {}
    void RemoveInvalidSessions() override {}
    std::string GetUrl() override { return ""; }
    std::string GetConsoleOwner(uint32_t) override { return ""; }
    bool CloseByNumber(int) override { return false; }
};
