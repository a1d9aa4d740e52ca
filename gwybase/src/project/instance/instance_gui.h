#pragma once
// The instance as the web interface sees it, and the web interface as the instance uses it.
#include <functional>
#include <memory>

#include "project/gui/gui/gui_instance.h"
#include "project/instance/instance_parts.h"

class TGUI;
class TGUIRATConnector;
class TInstance;
class TRATClient;

class TInstanceGuiHost : public TGUIInstance {
public:
    explicit TInstanceGuiHost(TInstance& instance);
    ~TInstanceGuiHost() override;

    TSQLConfig* GetConfig() override;
    TSQLGeneric* GetGeneric() override;
    TSQLBase* GetMasterDatabase() override;
    // Under the dispatcher's main lock, which its shutdown takes before the queue goes; the
    // body takes the queue lock after it, as the lock order has it.
    bool WithOrderQueue(const std::function<void(TMessages&)>& body) override;
    void Log(const xstring& text, int32_t level) override;
    xstring GetLogFileName() override;
    xstring GetProgramPath() override;
    xstring GetDataPath() override;
    xstring GetHomePath() override;
    xstring GetCachePath() override;
    bool TriggerFunction(int32_t code, uint32_t parameter = 0) override;
    void RemoveTask(const std::string& name) override;
    void SetCommunicatorChanges(uint32_t bits) override;
    xstring GetInterfaceName() override;
    xstring GetLabel() override;
    xstring GetBuildString() override;
    bool IsUpdatePending() override;
    uint32_t GetDefaultStationNumber() override;
    bool HasPosting() override;
    bool CashRegistersFromOutlets() override;
    bool IsTerminated() override;
    bool IsRunning() override;
    bool IsConnectorConnected() override;
    TGUILinkState GetLinkState() override;
    TGUIStateReasons GetStateReasons() override;
    bool HasDeviceError() override;
    void CheckRanges(const std::string& table, bool repair, Json::Value& result) override;
    bool IsCheckedTable(const std::string& table) override;
    // The adapter of the current connector client; called by the GUI with its lock held.
    TGUIConnector* GetConnector() override;
    void UpdateCommunicator() override;
    TConsolenHandler* GetConsoleHandler() override;
    // The diagnostic archive's: its task runs on the scheduler when the machine is not busy.
    TScheduler* GetScheduler() override;
    int32_t GetCpuLoad() override;
    xstring GetLogPath() override;
    xstring GetStationNumber() override;
    void SuspendLog(bool suspend) override;
    bool SendAuthorizationSwitches() override;
    bool GetProductGroupMapping(uint32_t group, uint32_t tax, uint32_t outlet, uint32_t shift, int64_t& taa) override;
    bool GetPaymentMapping(uint32_t payment, uint32_t subPayment, uint32_t outlet, int64_t& pmsPayment) override;
    bool CalculateCall(uint32_t line, const std::string& number, int64_t start, uint32_t duration,
                       TCallCharge& charge) override;
    bool HasCallCalculation() override;
    void ExportCallCharges(const std::string& file) override;
    bool GetDevices(std::vector<TGUIDevice>& devices) override;

private:
    TInstance& instance_;
    // Remade when the instance replaced its connector client; the client it adapts is held
    // with it, so a client replaced meanwhile lives while the adapter does.
    std::shared_ptr<TRATClient> client_;
    std::unique_ptr<TGUIRATConnector> connector_;
};

// The web interface with its web server.
class TWebGui : public TInstanceGui {
public:
    explicit TWebGui(TGUIInstance& host);
    ~TWebGui() override;

    void Initialize() override;
    void Shutdown() override;
    void NotifyTrigger(uint32_t code, uint32_t data) override;
    void StartWebServer() override;
    bool IsServerRunning() override;
    void OnRemoteAnswer(const Json::Value& json) override;
    void RemoveInvalidSessions() override;
    std::string GetUrl() override;
    std::string GetConsoleOwner(uint32_t consoleId) override;
    bool CloseByNumber(int socket) override;

private:
    std::unique_ptr<TGUI> gui_;
};
