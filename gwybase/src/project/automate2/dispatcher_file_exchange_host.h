#pragma once
// The file-exchange host over a dispatcher: its instance's stores and its handler list.
#include "project/automate2/file_exchange_host.h"

class TDispatcher;

class TDispatcherFileExchangeHost : public TFileExchangeHost {
public:
    explicit TDispatcherFileExchangeHost(TDispatcher& dispatcher) : Dispatcher(dispatcher) {}

    TSQLConfig* GetConfig() override;
    TSQLGeneric* GetGeneric() override;
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override;
    xstring GetDataPath() override;

private:
    TDispatcher& Dispatcher;
};
