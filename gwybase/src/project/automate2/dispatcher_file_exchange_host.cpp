/*
 * Forwards the file-exchange host calls to the dispatcher's instance and handler source.
 */
#include "project/automate2/dispatcher_file_exchange_host.h"

#include "project/dispatcher/device_handler_adapter.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"

// Each getter asks the dispatcher's instance at the time of the call; nothing is cached here.
TSQLConfig* TDispatcherFileExchangeHost::GetConfig() { return Dispatcher.GetInstance().GetConfig(); }

xstring TDispatcherFileExchangeHost::GetDataPath() { return Dispatcher.GetInstance().GetDataPath(); }

TSQLGeneric* TDispatcherFileExchangeHost::GetGeneric() { return Dispatcher.GetInstance().GetGeneric(); }

std::vector<std::shared_ptr<TCommunicationHandler>> TDispatcherFileExchangeHost::GetHandlers()
{
    // Copied under the handler-list lock, so a handler dropped meanwhile stays valid.
    return TDispatcherHandlerSource(Dispatcher).GetHandlers();
}
