#pragma once
// Database and folder hygiene: room mappings of a room to itself, orders of unknown
// clients, and the maintenance clean-up.
#include <string>

#include "generic/string/xstring.h"

class TLog;
class TSQLBase;
class TSQLConfig;

// Days of backups kept when "System"/"KeepBackupDays" is empty.
inline constexpr int32_t kKeepBackupDaysDefault = 180;
// Rows of "Interface.Error" above which the clean-up thins the table.
inline constexpr int32_t kErrorRowsThin = 250;
inline constexpr int32_t kErrorRowsKeep = 10000;
// Age of "history.error" rows kept.
inline constexpr int64_t kErrorHistoryDays = 90;

void CleanupRoomMappings(TSQLBase& master);
// Logs the first five queued orders whose client is not in "Interface.Clients".
void CheckStrangeOrders(TSQLBase& master, TLog& log);

struct TCleanupContext {
    TLog* log = nullptr;
    TSQLBase* master = nullptr;
    TSQLConfig* config = nullptr;
    xstring programPath; // the running program file
    xstring logFolder;   // with a trailing "/"
    xstring cacheFolder;
    int32_t errorCount = 0; // rows of "Interface.Error"
};
void Cleanup(const TCleanupContext& context);
