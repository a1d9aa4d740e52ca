// Database and folder hygiene.
#include "project/instance/instance_hygiene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "generic/date/xtime.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Orders beyond this count are not logged one by one; CheckStrangeOrders reports them in a single
// summary line.
constexpr int32_t kStrangeOrdersLogged = 5;

// Returns 1 without a config store and kKeepBackupDaysDefault for an empty setting. Values below 1
// are logged and raised to 1, so "0" gives 1 and "30" gives 30.
int32_t KeepBackupDays(const TCleanupContext& context)
{
    if (!context.config)
        return 1;
    std::string text;
    {
        // The config store stays locked only while the value is read.
        scope_lock lock(*context.config);
        context.config->GetValue("System", "KeepBackupDays", text, "");
    }
    if (text.empty())
        return kKeepBackupDaysDefault;
    const int32_t days = TInstance::ReadNumber(text);
    if (days < 1 && context.log)
        context.log->Log(xstring("cleanup: KeepBackupDays " + std::to_string(days) + " below 1, keeping 1 day"), 4,
                         LOG_MAIN_CHANNEL);
    return days <= 1 ? 1 : days;
}

// Files older than the limit are removed at once. Folders are collected and removed afterwards
// with rmdir, which only succeeds on empty folders, so a folder still holding newer files stays.
void RemoveOldBackups(const TCleanupContext& context)
{
    xstring root = context.logFolder;
    std::vector<TFileInfo> entries;
    if (!XFileSystem().ScanDirectory(root, entries, true, "", 0))
        return;
    // Widened before multiplying so large day counts do not overflow; 180 days gives 15,552,000
    // seconds.
    const int64_t limit = static_cast<int64_t>(KeepBackupDays(context)) * 86400;
    const time_t now = std::time(nullptr);
    std::vector<std::string> folders;
    for (const TFileInfo& entry : entries) {
        // Entries exactly at the limit are kept.
        if (now - entry.status.st_mtime <= limit)
            continue;
        const std::string path = entry.folder + entry.name;
        if (S_ISDIR(entry.status.st_mode))
            folders.push_back(path);
        else
            std::remove(path.c_str());
    }
    for (const std::string& folder : folders)
        ::rmdir(folder.c_str());
}

} // namespace

void CleanupRoomMappings(TSQLBase& master)
{
    if (!master.IsConnected() || !master.GetConnection()->ExistTable("Mappings.Room"))
        return;
    // Deletes mappings that map a room to the same room.
    master.GetConnection()->Exec("DELETE FROM 'Mappings.Room' WHERE DeviceRoom=HalvikRoom;");
}

void CheckStrangeOrders(TSQLBase& master, TLog& log)
{
    if (!master.IsConnected())
        return;
    // Client 0 is left out, so only orders naming an actual client that is missing from the client
    // list count.
    const SQLite::TSQLResult rows = master.GetConnection()->Query(
        "SELECT Ref,Client,MessageType FROM 'Messages' WHERE Client!=0 AND Client NOT IN "
        "(SELECT Client FROM 'Interface.Clients');");
    int32_t logged = 0;
    for (const SQLite::TSQLResult::TRow& row : rows.Rows()) {
        if (logged == kStrangeOrdersLogged)
            break;
        log.Log(xstring("strange order: message type " + row.at(2) + " of unknown client " + row.at(1) + " (ref " +
                        row.at(0) + ")"),
                4, LOG_MAIN_CHANNEL);
        ++logged;
    }
    // Total rows minus those logged: with 8 rows, 5 are logged and "3 more" is reported.
    const int64_t more = static_cast<int64_t>(rows.RowCount()) - logged;
    if (more > 0)
        log.Log(xstring("detected " + std::to_string(more) + " more strange orders"), 4, LOG_MAIN_CHANNEL);
}

void Cleanup(const TCleanupContext& context)
{
    const XFileSystem fs;
    if (!context.programPath.empty())
        std::remove((context.programPath + ".ib4").c_str());
    std::remove((context.logFolder + "snapshot.zip").c_str());
    std::remove((context.logFolder + "analyse.zip").c_str());
    if (!context.cacheFolder.empty() && fs.DirectoryExists(context.cacheFolder)) {
        xstring cache = context.cacheFolder;
        fs.RemoveDirectory(cache);
    }
    RemoveOldBackups(context);

    // File and folder clean-up runs even without a database; only the table trimming needs a
    // connection.
    if (!context.master || !context.master->IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *context.master->GetConnection();
    // Above kErrorRowsKeep only the newest rows by TimeStamp stay. Above kErrorRowsThin the rows
    // of the two oldest distinct timestamps are removed: the inner query takes the three oldest,
    // and the outer one picks the latest of them as the cut-off.
    if (context.errorCount > kErrorRowsKeep)
        connection.Exec("DELETE FROM 'Interface.Error' WHERE rowid NOT IN (SELECT rowid FROM 'Interface.Error' "
                        "ORDER BY TimeStamp DESC LIMIT " +
                        std::to_string(kErrorRowsKeep) + ")");
    else if (context.errorCount > kErrorRowsThin)
        connection.Exec("DELETE FROM 'Interface.Error' WHERE TimeStamp < (SELECT * FROM (SELECT DISTINCT TimeStamp "
                        "FROM 'Interface.Error' ORDER BY TimeStamp ASC LIMIT 3) ORDER BY TimeStamp DESC LIMIT 1)");
    if (connection.ExistTable("history.error")) {
        // kErrorHistoryDays days in seconds is 7,776,000. The bound is passed as text in the same
        // year-first form, which sorts in time order.
        const xtime before(true, -kErrorHistoryDays * 86400);
        connection.Exec("DELETE FROM 'history.error' WHERE TimeStamp < ?;", {before.Format("%Y-%m-%d %H:%M:%S")});
    }
}
