#pragma once
// What a file-exchange automate needs besides its automate host: the configuration and
// generic stores and the communication handlers in the dispatcher's order. The project
// implements it over its dispatcher (TDispatcherFileExchangeHost); tests use a fake.
#include <memory>
#include <vector>

#include "generic/string/xstring.h"

class TCommunicationHandler;
class TSQLConfig;
class TSQLGeneric;

class TFileExchangeHost {
public:
    virtual ~TFileExchangeHost() = default;
    // Null while there is none.
    virtual TSQLConfig* GetConfig() = 0;
    virtual TSQLGeneric* GetGeneric() = 0;
    // The communication handlers, first to last.
    virtual std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() = 0;
    // The data folder with a trailing "/": the local exchange folder unless one is set.
    virtual xstring GetDataPath() = 0;
};
