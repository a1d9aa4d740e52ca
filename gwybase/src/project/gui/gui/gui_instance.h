#pragma once
// What the web GUI needs of the interface instance. The instance implements it (or hands an
// adapter of itself) when it makes the GUI; every object it returns may be null while the
// instance lacks it, and the GUI reads them without the instance's lock. Every operation is
// pure: an instance that does not serve one fails to compile.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generic/string/xstring.h"

class TMessages;
class TScheduler;
class TSQLBase;
class TConsolenHandler;
class TGUIConnector;
class TSQLConfig;
class TSQLGeneric;
namespace Json {
class Value;
}

// State of the PMS link as the interface description shows it.
struct TGUILinkState {
    bool Present = false;         // the instance has a PMS link
    bool LoggedIn = false;        // active and every hotel logged in (client 0)
    bool FunctionServer = false;  // a function server is configured (host and port set)
    bool FunctionLoggedIn = false; // its log-in state (client -1)
};

// Why parts of the interface do not work, as the dashboard shows it; "" where nothing is
// known to be wrong.
struct TGUIStateReasons {
    std::string Interface; // why the interface does not run, and what to do
    std::string Link;      // the PMS link's own server or the PMS host
    std::string Connector; // the connector's address or link
    bool StartFailed = false; // the last activation failed
};

// One communication handler of the dispatcher as the device list shows it.
struct TGUIDevice {
    int32_t Id = 0;          // device number
    bool HasDevice = false;  // the handler has a device; the fields below need one
    int32_t Error = 0;       // last error code, 0 = none
    int32_t State = 0;       // remote device state (0 deactivated ... 5 running, -1 error)
    int32_t DeviceType = 0;  // 1 file device, 2 serial line, 3-6 TCP
    uint32_t Connections = 0; // open remote handles
};

class TGUIInstance {
public:
    virtual ~TGUIInstance() = default;

    // Stores; null while the instance has none.
    virtual TSQLConfig* GetConfig() = 0;
    virtual TSQLGeneric* GetGeneric() = 0;
    // The master database object (the data API reads and writes its tables through it).
    virtual TSQLBase* GetMasterDatabase() = 0;
    // Runs body with the dispatcher's message queue, which stays alive meanwhile; false, with
    // body not run, while there is no queue. Orders change only this way while it exists.
    virtual bool WithOrderQueue(const std::function<void(TMessages&)>& body) = 0;
    // A line of the main log (channel 0x100), and that log's file ("" without one).
    virtual void Log(const xstring& text, int32_t level) = 0;
    virtual xstring GetLogFileName() = 0;

    // Folders with "/" separators and a trailing "/".
    // Where "gui.gwy" and the launcher page "index.html" live.
    virtual xstring GetProgramPath() = 0;
    // The data folder: "update/", "download/" and the accounts file.
    virtual xstring GetDataPath() = 0;
    // Home folder of the user that runs the program; "" when unknown.
    virtual xstring GetHomePath() = 0;
    virtual xstring GetCachePath() = 0;

    // Numbered instance command; false when the code is not supported.
    virtual bool TriggerFunction(int32_t code, uint32_t parameter = 0) = 0;
    // Removes the pending scheduler tasks of the name; nothing without a scheduler.
    virtual void RemoveTask(const std::string& name) = 0;
    // ORs bits into the pending connector changes before a restart command: 1 the rBox client
    // is made again (station number changed), 2 it reconnects (connector settings changed).
    virtual void SetCommunicatorChanges(uint32_t bits) = 0;

    // Description of the interface.
    virtual xstring GetInterfaceName() = 0;
    virtual xstring GetLabel() = 0;
    virtual xstring GetBuildString() = 0;
    virtual bool IsUpdatePending() = 0;
    virtual uint32_t GetDefaultStationNumber() = 0;
    // The posting object exists; its "PosPosting"/"CashRegistersFromOutlets" switch.
    virtual bool HasPosting() = 0;
    virtual bool CashRegistersFromOutlets() = 0;

    // Live state, read without waiting.
    virtual bool IsTerminated() = 0;
    // Active and not paused.
    virtual bool IsRunning() = 0;
    virtual bool IsConnectorConnected() = 0;
    virtual TGUILinkState GetLinkState() = 0;
    virtual TGUIStateReasons GetStateReasons() = 0;
    // Some communication handler's device reports a non-zero error code.
    virtual bool HasDeviceError() = 0;

    // Consistency checks of the tables (duplicate keys, overlapping ranges). CheckRanges
    // appends the findings of the table ("" = every checked table) to the result, an object
    // of table name -> array of {"rowid", "type", "error"}; repair also deletes those rows.
    virtual void CheckRanges(const std::string& table, bool repair, Json::Value& result) = 0;
    // Checks are registered for the table (name compared in lower case).
    virtual bool IsCheckedTable(const std::string& table) = 0;
    // The connector client; null while there is none.
    virtual TGUIConnector* GetConnector() = 0;
    // Creates, re-creates or reconnects the connector client from its settings.
    virtual void UpdateCommunicator() = 0;
    // The console listener, for the web consoles; null while there is none.
    virtual TConsolenHandler* GetConsoleHandler() = 0;
    // The diagnostic archive's needs. The machine's CPU load in percent; -1 without a probe.
    virtual int32_t GetCpuLoad() = 0;
    virtual xstring GetLogPath() = 0;
    // The PMS link's "System"/"StationNumber"; "" without.
    virtual xstring GetStationNumber() = 0;
    // Holds the log writer (lines wait in its queue) while its file is copied, and resumes it.
    virtual void SuspendLog(bool suspend) = 0;
    // The scheduler of the instance's tasks; null while there is none.
    virtual TScheduler* GetScheduler() = 0;
    // The GUI commands' needs; each is false while the instance lacks the object it uses.
    // Queues the authorization switches of all rooms (dispatcher with its message queue).
    virtual bool SendAuthorizationSwitches() = 0;
    // The posting object's mappings: TAA of a product group, PMS payment of a POS payment.
    virtual bool GetProductGroupMapping(uint32_t group, uint32_t tax, uint32_t outlet, uint32_t shift,
                                        int64_t& taa) = 0;
    virtual bool GetPaymentMapping(uint32_t payment, uint32_t subPayment, uint32_t outlet, int64_t& pmsPayment) = 0;
    // The call-charging object: the charge of a call ("0.00" when zero) and the zones used.
    struct TCallCharge {
        std::string Charge;
        std::string TimeZone;
        std::string DistanceZone;
    };
    // start: seconds since 1970 (UTC), -1 when the start did not read.
    virtual bool CalculateCall(uint32_t line, const std::string& number, int64_t start, uint32_t duration,
                               TCallCharge& charge) = 0;
    virtual bool HasCallCalculation() = 0;
    // Writes the call-charge tables as an import script to the file, made anew.
    virtual void ExportCallCharges(const std::string& file) = 0;
    // The dispatcher's communication handlers in handler order; false without a dispatcher.
    virtual bool GetDevices(std::vector<TGUIDevice>& devices) = 0;
};
