#pragma once
// The PMS link as the instance uses it: owns the link, the instance's host for it and
// the dispatcher's view of it, in the order they must end.
#include <memory>

#include "project/instance/instance_parts.h"

class TInstance;
class TInstanceHalvikHost;
class THalvikCommunication;
class TPmsLinkAdapter;
class TConsolePmsLinkView;

class THalvikLinkAdapter : public TInstanceLink {
public:
    explicit THalvikLinkAdapter(TInstance& instance);
    ~THalvikLinkAdapter() override;
    THalvikLinkAdapter(const THalvikLinkAdapter&) = delete;
    THalvikLinkAdapter& operator=(const THalvikLinkAdapter&) = delete;

    bool Start() override;
    void Stop() override;
    void ReadConfig() override;
    std::string GetStationNumber() override;
    std::vector<int32_t> GetClients() override;
    void Login() override;
    bool IsLoggedIn(int32_t client) override;
    void QueueInhouseSync() override;
    bool IsFunctionServer() override;
    bool TryLock() override;
    TPmsLink* GetPmsLink() override;
    TConsolePmsLink* GetConsoleView() override;
    void RemoveAutomate(int32_t number, int32_t automateClass) override;
    bool CloseByNumber(int socket) override;
    std::string GetFailure() override;

private:
    std::unique_ptr<TInstanceHalvikHost> host_;
    std::unique_ptr<THalvikCommunication> link_;
    std::unique_ptr<TPmsLinkAdapter> pmsLink_;
    std::unique_ptr<TConsolePmsLinkView> consoleView_;
};
