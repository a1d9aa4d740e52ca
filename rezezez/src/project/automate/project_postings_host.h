/*
 * Adapts the project's dispatcher to the postings fetch interface. Config, generic store, handlers
 * and data path go through a file exchange host built on the same dispatcher. The other lookups go
 * through the dispatcher or its instance, while the log path and the restart time are kept exactly
 * as the constructor got them.
 */
#pragma once
// The postings automate's host over the project's dispatcher and its instance.
#include "project/automate/postings_fetch_host.h"
#include "project/automate2/dispatcher_file_exchange_host.h"

class TDispatcher;

class TProjectPostingsHost : public TPostingsFetchHost {
public:
    // The dispatcher and the restart time outlive the host; logPath ends with "/".
    TProjectPostingsHost(TDispatcher& dispatcher, TConnectorRestartTime& restartTime, xstring logPath);

    TSQLConfig* GetConfig() override { return Exchange.GetConfig(); }
    TSQLGeneric* GetGeneric() override { return Exchange.GetGeneric(); }
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override { return Exchange.GetHandlers(); }
    xstring GetDataPath() override { return Exchange.GetDataPath(); }
    TPosPosting* GetPosPosting() override;
    TSQLMappings* GetMappings() override;
    TSQLBase* GetMasterDatabase() override;
    xstring GetLogPath() override { return LogPath; }
    xstring GetTempPath() override;
    bool IsAutomateLoaded(int32_t number, int32_t automateClass) override;
    TConnectorRestartTime& GetConnectorRestartTime() override { return RestartTime; }

private:
    TDispatcher& Dispatcher;
    // Constructed from the same dispatcher in the initializer list, and by declaration order
    // before RestartTime and LogPath.
    TDispatcherFileExchangeHost Exchange;
    TConnectorRestartTime& RestartTime;
    const xstring LogPath;
};
