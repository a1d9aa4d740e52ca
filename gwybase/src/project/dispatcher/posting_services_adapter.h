#pragma once
// The posting automates' road to the PMS and the stores in a running dispatcher: requests
// go through the dispatcher's SendPacket, the blocked lists are the dispatcher's own, the
// stores and extra log files come from the interface instance.
#include "project/automate3/posting_services.h"

class TDispatcher;
class TDispatcherInstance;

class TPostingServicesAdapter : public TPostingServices {
public:
    static constexpr const char* kFailedPostingsLog = "failpost.log";
    // Below the data folder.
    static constexpr const char* kLogFolder = "logs/";

    TPostingServicesAdapter(TDispatcher& dispatcher, TDispatcherInstance& instance);

    bool SendPacket(int32_t client, const XXML& request, TAutomate& automate) override;
    TBlockedLists& GetBlockedLists() override;
    bool IsFlagRegistered(const xstring& flag) override;
    void AnnounceGuest(int32_t client, uint32_t resNo, const TClientRoom& room, int32_t roomType) override;
    TPosPosting* GetPosPosting() override;
    TSQLPOS* GetPOS() override;
    TSQLInhouseState* GetInhouseState() override;
    TSQLGeneric* GetGeneric() override;
    TSQLMappings* GetMappings() override;
    TSQLConfig* GetConfig() override;
    TCallCalculation* GetCallCalculation() override;
    // The PMS link's station number; empty without a link.
    xstring GetStationText() override;
    uint64_t AddFailedPostingsLog() override;
    void Log(uint64_t channels, const xstring& text, int32_t level) override;

private:
    TDispatcher& Dispatcher;
    TDispatcherInstance& Instance;
};
