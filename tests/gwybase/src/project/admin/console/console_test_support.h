#pragma once
// Helpers of the console tests: a recording instance, an accounts file, a listener on a free
// loopback port and a raw telnet client that keeps a transcript.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/src/generic/socket/socket_test_support.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/crypto/sha1.h"
#include "generic/user/xuser.h"
#include "platform/time_scale.h"
#include "project/admin/console/admin_console.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/switch_tickets.h"
#include "console_fakes.h"
#include "generic/uuid/processstats.h"
#include "project/sqlite/sql/sql_base.h"

namespace consoletest {

using sockettest::DeadlineMs;
using sockettest::TPeer;

// Sets the time scale for a scope and restores 1 at its end.
class TScaledTime {
public:
    explicit TScaledTime(double factor) { platform::SetTimeScale(factor); }
    ~TScaledTime() { platform::SetTimeScale(1); }
    TScaledTime(const TScaledTime&) = delete;
    TScaledTime& operator=(const TScaledTime&) = delete;
};

// Bytes given by their values.
inline std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes += char(value);
    return bytes;
}

// The instance as the console sees it; records log lines and device input.
class TFakeHost : public TConsoleHost {
public:
    void Log(const xstring& text, int32_t level) override
    {
        std::function<void(const xstring&)> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            logs_.push_back(std::to_string(level) + " " + text);
            action = onLog_;
        }
        if (action)
            action(text);
    }
    int32_t GetInstanceNumber() const override { return Number; }
    bool TryInstanceLock() override { return !Busy; }
    bool HasDeviceHandler(int32_t device) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.count(device) > 0;
    }
    bool SendToDevice(int32_t device, uint32_t connection, const char* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!devices_.count(device)) {
            ++RefusedDeviceInputs;
            return false;
        }
        deviceInput_[device].append(data, length);
        DeviceConnection = connection;
        return true;
    }

    bool TriggerFunction(uint32_t code, uint32_t parameter) override
    {
        std::function<void(uint32_t)> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            triggered_.push_back(code);
            static_cast<void>(parameter);
            action = onTrigger_;
        }
        if (action)
            action(code);
        return true;
    }
    bool IsActiveFlag() const override { return Active; }
    bool IsEventSet(TInstanceEvent event) const override
    {
        switch (event) {
        case TInstanceEvent::Stop: return Stopping;
        case TInstanceEvent::Paused: return Paused;
        case TInstanceEvent::Activated: return Activated;
        }
        return false;
    }
    uint64_t TriggerSwitch(TSwitchKind kind, uint32_t code) override
    {
        const uint64_t ticket = Tickets.Take(kind);
        return TriggerFunction(code, 0) ? ticket : 0;
    }
    TSwitchRecord GetSwitchRecord() const override
    {
        TSwitchRecord record;
        for (const TSwitchKind kind : {TSwitchKind::Start, TSwitchKind::Stop, TSwitchKind::Restart})
            record.Answered[size_t(kind)] = Tickets.Answered(kind);
        std::lock_guard<std::mutex> lock(mutex_);
        record.StartFailures = StartFailures;
        record.Reason = Reason;
        return record;
    }
    // A switch of the kind (a start, or a restart) that ended in failure.
    void FailStart(const xstring& reason, TSwitchKind kind = TSwitchKind::Start)
    {
        Tickets.Run(kind, [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++StartFailures;
            Reason = reason;
        });
    }
    // A switch on or off that ended with the interface so.
    void EndSwitch(bool on)
    {
        Tickets.Run(on ? TSwitchKind::Start : TSwitchKind::Stop, [&] { SetActive(on); });
    }
    // The switches as the instance runs them.
    TSwitchTickets Tickets;
    bool IsQueueIdle() override { return QueueIdle; }
    bool CloseOwnedSocket(int handle) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeAsked_.push_back(handle);
        return false;
    }
    bool GetConsoleOwner(uint32_t /*id*/, xstring& owner) override
    {
        owner = "webadmin";
        return true;
    }
    void HandleProjectText(const xstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        projectTexts_.push_back(text);
    }
    TSQLBase* GetDatabase() override { return Database; }
    TSQLConfig* GetConfig() override { return Config; }
    TScheduler* GetScheduler() override { return Scheduler; }
    TConsoleDispatcher* GetDispatcher() override { return Dispatcher; }
    TConsoleConnector* GetConnector() override { return Connector; }
    TConsolePmsLink* GetPmsLink() override { return PmsLink; }
    XProcessStats* GetCpuProbe() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!probe_)
            probe_ = std::make_unique<XProcessStats>();
        return probe_.get();
    }
    bool IsInhouseConnected() override { return Database && Database->IsConnected(); }
    bool TryDatabaseLock() override { return !DatabaseLocked; }
    TInstanceStatus GetStatus() override { return Status; }

    // Codes given to TriggerFunction, in order; taken.
    std::vector<uint32_t> TakeTriggered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(triggered_, {});
    }
    std::vector<int> CloseAsked()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closeAsked_;
    }
    std::vector<std::string> ProjectTexts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return projectTexts_;
    }
    // Runs on every TriggerFunction, on the console's thread.
    void OnTrigger(std::function<void(uint32_t)> action)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onTrigger_ = std::move(action);
    }
    // Active: flag and activated event set, paused event clear; else the other way.
    void SetActive(bool active)
    {
        Active = active;
        Activated = active;
        Paused = !active;
    }

    void AddDevice(int32_t device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.insert(device);
    }
    void RemoveDevice(int32_t device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.erase(device);
    }
    std::string DeviceInput(int32_t device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return deviceInput_[device];
    }
    std::vector<std::string> Logs() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    size_t CountLogs(const std::string& part) const
    {
        const std::vector<std::string> logs = Logs();
        return size_t(std::count_if(logs.begin(), logs.end(),
                                    [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
    std::string AllLogs() const
    {
        std::string all;
        for (const std::string& line : Logs())
            all += line + "\n";
        return all;
    }
    // Runs on every log line, on the logging thread.
    void OnLog(std::function<void(const xstring&)> action)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onLog_ = std::move(action);
    }

    int32_t Number = 2;
    std::atomic<bool> Busy{false};
    std::atomic<bool> Active{false};
    std::atomic<bool> Activated{false};
    std::atomic<bool> Paused{true};
    std::atomic<bool> Stopping{false};
    std::atomic<bool> QueueIdle{true};
    std::atomic<bool> DatabaseLocked{false};
    TSQLBase* Database = nullptr;
    TSQLConfig* Config = nullptr;
    TScheduler* Scheduler = nullptr;
    TConsoleDispatcher* Dispatcher = nullptr;
    TConsoleConnector* Connector = nullptr;
    TConsolePmsLink* PmsLink = nullptr;
    TInstanceStatus Status;
    std::atomic<uint32_t> DeviceConnection{0};
    // Inputs sent to a device that was gone.
    std::atomic<uint32_t> RefusedDeviceInputs{0};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> logs_;
    std::set<int32_t> devices_;
    std::map<int32_t, std::string> deviceInput_;
    std::function<void(const xstring&)> onLog_;
    std::vector<uint32_t> triggered_;
    std::vector<int> closeAsked_;
    std::vector<std::string> projectTexts_;
    std::function<void(uint32_t)> onTrigger_;
    std::unique_ptr<XProcessStats> probe_;
    uint64_t StartFailures = 0;
    xstring Reason;
};

// Accounts of the tests: "admin" holds every role, "oper" only the console roles.
inline void WriteAccounts(const std::string& folder)
{
    const auto line = [](const xstring& name, const xstring& password, const char* mask) {
        return name + ";" + UserPasswordHash(name, SHA1().HashHex(password)) + ";" + name + ";" + mask + "\n";
    };
    std::ofstream file(folder + "/" + USER_ACCOUNTS_FILE);
    file << "# test accounts\n" << line("admin", "Secret-1", "0xFFFF") << line("oper", "Oper-2", "6");
}

// A raw client that keeps everything it read.
class TClient {
public:
    explicit TClient(int port) : peer_(TPeer::ConnectTo(port)) {}
    explicit TClient(TPeer peer) : peer_(std::move(peer)) {}

    bool Valid() const { return peer_.Valid(); }
    bool Send(const std::string& bytes) const { return peer_.Send(bytes); }
    // Reads until the unread part holds needle; true when it did within the deadline.
    bool ReadUntil(const std::string& needle, int milliseconds = DeadlineMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (transcript_.find(needle, mark_) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !peer_.WaitReadable(int(left.count())))
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(peer_.Get(), buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            transcript_.append(buffer, size_t(n));
        }
        return true;
    }
    // The unread part up to and including needle (all of it when needle is absent); marks it read.
    std::string Take(const std::string& needle = std::string())
    {
        const size_t found = needle.empty() ? std::string::npos : transcript_.find(needle, mark_);
        const size_t end = found == std::string::npos ? transcript_.size() : found + needle.size();
        std::string part = transcript_.substr(mark_, end - mark_);
        mark_ = end;
        return part;
    }
    // Sends a line and returns what came up to the next prompt end.
    std::string Command(const std::string& line, const std::string& until = " # \033[38;5;15m")
    {
        Send(line + "\r\n");
        ReadUntil(until);
        return Take(until);
    }
    bool WaitClosed() const { return peer_.WaitClosed(); }
    void Close() { peer_.Close(); }
    // Everything read so far, control bytes shown as \xNN.
    std::string Transcript() const
    {
        std::string shown;
        for (const unsigned char ch : transcript_) {
            if (ch >= 32 && ch < 127) {
                shown += char(ch);
            } else if (ch == '\n') {
                shown += "\\n\n";
            } else {
                char code[8];
                std::snprintf(code, sizeof(code), "\\x%02X", ch);
                shown += code;
            }
        }
        return shown;
    }

private:
    TPeer peer_;
    std::string transcript_;
    size_t mark_ = 0;
};

// A console listener on a free loopback port with the test accounts.
struct TConsoleFixture {
    explicit TConsoleFixture(bool withInstance = true)
    {
        WriteAccounts(Folder.Path());
        Host.Dispatcher = &Dispatcher;
        Host.Connector = &Connector;
        Host.PmsLink = &Link;
        Listener = std::make_unique<TAdminConsole>("prog.exe", withInstance ? &Host : nullptr, false, Folder.Path());
        Port = Listener->Open(0);
    }
    ~TConsoleFixture() { Listener.reset(); }

    // A client connected and past the opening negotiation and "user: ".
    std::unique_ptr<TClient> Connect()
    {
        auto client = std::make_unique<TClient>(Port);
        if (client->Valid() && client->ReadUntil("user: "))
            client->Take("user: ");
        return client;
    }
    // A client logged in as user, its first prompt read.
    std::unique_ptr<TClient> LogIn(const std::string& user = "admin", const std::string& password = "Secret-1")
    {
        auto client = Connect();
        client->Send(user + "\r\n");
        client->ReadUntil("password: ");
        client->Take("password: ");
        client->Command(password);
        return client;
    }
    // The one session of the listener (telnet tests connect one client at a time).
    std::shared_ptr<TConsole> OnlySession() const
    {
        const auto sessions = Listener->GetSessions();
        return sessions.size() == 1 ? sessions.front() : nullptr;
    }

    TSqlTestFolder Folder;
    TFakeDispatcher Dispatcher;
    TFakeConnector Connector;
    TFakePmsLink Link;
    TFakeHost Host;
    std::unique_ptr<TAdminConsole> Listener;
    int Port = -1;
};

// The web interface's server with one browser connection.
struct TWebPeer {
    TWebPeer()
    {
        server.Listen(0);
        browser = TPeer::ConnectTo(server.GetListenPort());
        WaitFor([&] { return server.GetConnectionCount() == 1; });
        std::vector<TConnectionHandle> connections;
        server.GetConnections(connections);
        if (!connections.empty())
            connection = connections.front();
    }

    sockettest::TTestServer server;
    TPeer browser;
    TConnectionHandle connection;
};

// One line of a web session; its rendered output.
inline xstring Input(TConsolenHandler& listener, uint32_t id, const std::string& line)
{
    xstring text = line;
    listener.WebConsoleInput(id, text);
    return text;
}

// The prompt of a session of instance 2 of "prog.exe" for socket id in path.
inline std::string Prompt(uint32_t id, const std::string& path)
{
    return "\033[38;5;117m" + std::to_string(id) + "@prog/2:" + path + " # \033[38;5;15m";
}

} // namespace consoletest
