#pragma once
// What the console needs of the interface instance. The listener is given a null host when
// it serves a console without instance; the instance implements this interface (or hands
// an adapter of itself) when it makes the listener.
#include <array>
#include <cstddef>
#include <cstdint>

#include "generic/string/xstring.h"
#include "project/admin/console/console_sources.h"

class TScheduler;
class TSQLBase;
class TSQLConfig;
class XProcessStats;

// The instance's manual-reset events that the console reads.
enum class TInstanceEvent {
    Stop,      // set once the instance shuts down
    Paused,    // set while the interface is deactivated
    Activated, // set while the interface is active
};

// The switches a console command asks for; each runs as a task of the instance later.
enum class TSwitchKind { Start, Stop, Restart };
constexpr size_t SwitchKinds = 3;

// The switches of the interface since the instance began: per kind the last ticket (of
// TriggerSwitch) that a switch has answered, the failed starts and why the last one failed.
struct TSwitchRecord {
    std::array<uint64_t, SwitchKinds> Answered{};
    uint64_t StartFailures = 0;
    xstring Reason;
};

class TConsoleHost {
public:
    virtual ~TConsoleHost() = default;

    // Writes to the instance log on the main channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    // The "-#" number of the command line; 0 for the first instance.
    virtual int32_t GetInstanceNumber() const = 0;
    // Tries the instance lock once and leaves it at once; false while another thread holds it.
    virtual bool TryInstanceLock() = 0;
    // True when the dispatcher has a communication handler of that device number.
    virtual bool HasDeviceHandler(int32_t device) = 0;
    // Hands typed bytes, unchanged, to that handler's device as data received on the
    // connection; false when the handler or its device is missing.
    virtual bool SendToDevice(int32_t device, uint32_t connection, const char* data, uint32_t length) = 0;

    // --- control ---
    // The numbered instance command (TInstance::TriggerFunction); false when not supported.
    virtual bool TriggerFunction(uint32_t code, uint32_t parameter = 0) = 0;
    // The instance's active flag.
    virtual bool IsActiveFlag() const = 0;
    // The signalled state of one of the instance's events.
    virtual bool IsEventSet(TInstanceEvent event) const = 0;
    // The numbered command of a switch of that kind; its ticket, which the switch record's
    // Answered reaches once the switch asked for has ended (0: the command was refused).
    virtual uint64_t TriggerSwitch(TSwitchKind kind, uint32_t code) = 0;
    virtual TSwitchRecord GetSwitchRecord() const = 0;
    // True while no order is being served: the dispatcher's queue does not run (or there is
    // none) and no automate holds a queued message.
    virtual bool IsQueueIdle() = 0;
    // Closes the socket when a socket object of the instance (PMS link, own SOAP server,
    // connector client, web server) holds it as a connection; false, and nothing closed,
    // for any other handle. The console listener's own connections are checked by the console.
    virtual bool CloseOwnedSocket(int handle) = 0;
    // The account name of the web session that owns the web console (TGUI::GetConsoleOwner);
    // false when there is none or no web interface.
    virtual bool GetConsoleOwner(uint32_t id, xstring& owner) = 0;
    // The text after the console's "xxx" command, for a project that takes it.
    virtual void HandleProjectText(const xstring& text) = 0;

    // --- objects of the instance; each null when the instance has none ---
    // The master database object (database file name and connection).
    virtual TSQLBase* GetDatabase() = 0;
    virtual TSQLConfig* GetConfig() = 0;
    virtual TScheduler* GetScheduler() = 0;
    virtual TConsoleDispatcher* GetDispatcher() = 0;
    virtual TConsoleConnector* GetConnector() = 0;
    virtual TConsolePmsLink* GetPmsLink() = 0;
    // TInstance::GetCpuProbe: made on first use, kept by the instance.
    virtual XProcessStats* GetCpuProbe() = 0;
    // True when the in-house store has an open database connection.
    virtual bool IsInhouseConnected() = 0;
    // Tries the master database object's lock once and leaves it at once.
    virtual bool TryDatabaseLock() = 0;
    // The figures of the status and check pages that need no lock probe.
    virtual TInstanceStatus GetStatus() = 0;
};
