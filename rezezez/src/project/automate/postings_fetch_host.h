#pragma once
// What the postings automate needs of the dispatcher and the instance beyond its automate
// host: the file-exchange services, the posting object and the stores its reader uses,
// the folders and the connector-restart time. TProjectPostingsHost is the project's.
#include <cstdint>

#include "generic/string/xstring.h"
#include "project/automate2/file_exchange_host.h"

class TConnectorRestartTime;
class TPosPosting;
class TSQLBase;
class TSQLMappings;

class TPostingsFetchHost : public TFileExchangeHost {
public:
    // The posting object while it is active; null otherwise.
    virtual TPosPosting* GetPosPosting() = 0;
    virtual TSQLMappings* GetMappings() = 0;
    virtual TSQLBase* GetMasterDatabase() = 0;
    // The log folder and the system's temporary folder, each with a trailing "/".
    virtual xstring GetLogPath() = 0;
    virtual xstring GetTempPath() = 0;
    // An automate of the number and class is loaded.
    virtual bool IsAutomateLoaded(int32_t number, int32_t automateClass) = 0;
    virtual TConnectorRestartTime& GetConnectorRestartTime() = 0;
};
