// The daily backup and the log archive.
#include "project/instance/instance_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "generic/filesystem/filesystem.h"
#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "generic/sqlite/handle_lock.h"
#include "platform/time_scale.h"
#include "platform/zip_archive.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Filter handed to the directory scan: only names ending in ".log" count as log files.
constexpr const char* kLogFilter = "\\.log$";
// Table of the message history; after a complete backup its exported rows are deleted, and the
// table too once it is empty.
constexpr const char* kHistory = "history.messages";
// A log file that will not move is tried 4 times with a scaled 100 ms sleep after each failure, so
// at most four sleeps per file before it is left in place.
constexpr int kMoveTries = 4;
constexpr int kMoveRetryMs = 100;

// An empty log pointer drops the text, so a context without a log still runs the whole backup.
void Write(TLog* log, const xstring& text, int level)
{
    if (log)
        log->Log(text, level, LOG_MAIN_CHANNEL);
}

// Tells the watchdog that the backup goes on; called after each file and step.
void Progress(const TBackupContext& context)
{
    if (context.progress)
        context.progress();
}

// Scans only the folder itself, not below it, and removes directories whose names happen to end in
// ".log", so only plain files are moved or packed.
std::vector<TFileInfo> LogFiles(const xstring& folder)
{
    xstring path = folder;
    std::vector<TFileInfo> files;
    XFileSystem().ScanDirectory(path, files, false, kLogFilter, 0);
    std::erase_if(files, [](const TFileInfo& file) { return S_ISDIR(file.status.st_mode); });
    return files;
}

// Empty parts are dropped: "a||b|" gives {"a","b"}, and an empty text gives no parts, since the
// first find returns npos, the part is empty and the loop breaks.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

bool IsSkippedTable(const std::string& table)
{
    // These tables are never exported, so no script for them reaches the archive.
    return table == "Inhouse" || table == "Inhouse_docsize" || table == "Inhouse_stat";
}

// Log folder + date, or + date + "_n" with the smallest free n.
xstring BackupFolder(const xstring& logFolder, const xstring& date)
{
    const XFileSystem fs;
    xstring name = date;
    // Trace: when "<date>" and "<date>_1" both exist, the loop sets "<date>_1", then "<date>_2",
    // finds that free and returns "<date>_2/". The bound on n stops the loop even if every name
    // exists, returning the last name tried.
    for (int32_t n = 1; fs.DirectoryExists(logFolder + name) && n < 2147483647; ++n)
        name = date + "_" + std::to_string(n);
    return logFolder + name + "/";
}

// Moves the log files into the folder with the log writer suspended; true when one moved.
bool MoveLogFiles(const TBackupContext& context, const xstring& folder)
{
    TLog* const log = context.log;
    const xstring& logFolder = context.logFolder;
    const std::vector<TFileInfo> files = LogFiles(logFolder);
    if (files.empty())
        return false;
    bool moved = false;
    // The writer stays suspended for all files and resumes only after the last one; a file that
    // never moved just stays in the log folder, and "moved" reports whether at least one did.
    if (log)
        log->Suspend();
    for (const TFileInfo& file : files) {
        for (int attempt = 0; attempt < kMoveTries; ++attempt) {
            if (XFileSystem().MoveFile(logFolder + file.name, folder + file.name, true)) {
                moved = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(kMoveRetryMs)));
        }
        Progress(context);
    }
    if (log)
        log->Resume();
    return moved;
}

// An empty script file readable by its owner only, for the export to fill.
void PreparePrivateFile(const std::string& path)
{
    // O_TRUNC empties a script left by an earlier run, and fchmod sets 0600 even on an existing
    // file, where the mode argument of open has no effect. A failed open is ignored and the export
    // still runs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

// The exports under the store's lock and the handle lock. Empty on success, else the
// failure text. historyRows gets the highest exported row id of the message history.
xstring ExportTables(const TBackupContext& context, const std::vector<std::string>& tables, const xstring& folder,
                     int64_t& historyRows)
{
    xstring failure;
    // Both locks are held across every export and the row-id query, so historyRows matches the
    // history rows the scripts contain. Only the first failed table is named, and later tables are
    // still exported.
    scope_lock storeLock(*context.master);
    SQLite::TSQLBaseConnection& connection = *context.master->GetConnection();
    const SQLite::TSQLHandleLock handleLock(connection);
    for (const std::string& table : tables) {
        if (IsSkippedTable(table))
            continue;
        const std::string script = folder + table + ".export";
        PreparePrivateFile(script);
        if (!context.master->ExportTable(table, script, "", false) && failure.empty())
            failure = xstring("daily backup failed, can not export table '" + table + "'");
        Progress(context);
    }
    // Stays -1 when there is no history table or the value cannot be read; DailyBackup then
    // deletes nothing.
    historyRows = -1;
    if (connection.ExistTable(kHistory)) {
        // IFNULL makes an empty table give 0, so the drop step deletes no rows but can still drop
        // the empty table.
        const SQLite::TSQLResult max = connection.Query("SELECT IFNULL(MAX(rowid),0) FROM 'history.messages';");
        const char* value = max.RowCount() > 0 ? max.Get(0) : nullptr;
        historyRows = value ? std::strtoll(value, nullptr, 10) : -1;
    }
    return failure;
}

// Drops the exported message history: the rows up to the exported id, the table when
// nothing newer came in meanwhile.
void DropExportedHistory(TSQLBase& master, int64_t historyRows)
{
    // Taken anew after the archive: rows added since the export have higher row ids and survive
    // the delete, and the table is dropped only when the count reads exactly "0".
    scope_lock storeLock(master);
    SQLite::TSQLBaseConnection& connection = *master.GetConnection();
    const SQLite::TSQLHandleLock handleLock(connection);
    if (!connection.ExistTable(kHistory))
        return;
    connection.Exec("DELETE FROM 'history.messages' WHERE rowid<=" + std::to_string(historyRows) + ";");
    const SQLite::TSQLResult left = connection.Query("SELECT COUNT(*) FROM 'history.messages';");
    const char* count = left.RowCount() > 0 ? left.Get(0) : nullptr;
    if (count && std::string(count) == "0")
        connection.DropTable(kHistory);
}

// Packs the scripts into "data.zip"; a script that is not in the archive is kept only
// gzip-compressed. True when every script went into a complete archive.
bool ArchiveScripts(const TBackupContext& context, const std::vector<std::string>& tables, const xstring& folder)
{
    const XFileSystem fs;
    xstring password = kBackupPasswordDefault;
    if (context.config)
        context.config->GetString("System", "BackupPassword", password, kBackupPasswordDefault);
    platform::TZipWriter zip;
    // If the archive cannot be created, complete is false and every script goes to the gzip pass
    // below.
    bool complete = zip.Create(folder + "data.zip", password);
    if (complete) {
        const std::string comment = context.instanceName + " " + kBackupVersion;
        for (const std::string& table : tables) {
            const std::string script = folder + table + ".export";
            if (!fs.FileExists(script))
                continue;
            // A script is deleted once it is in the archive; one that failed to go in stays for
            // the gzip pass. Close is always called, and its result counts too.
            if (zip.AddFile(script, table + ".export", comment))
                std::remove(script.c_str());
            else
                complete = false;
            Progress(context);
        }
        complete = zip.Close() && complete;
    }
    // Whatever is still on disk here, because adding failed or no archive was created, is
    // gzip-compressed and then deleted.
    for (const std::string& table : tables) {
        const std::string script = folder + table + ".export";
        if (!fs.FileExists(script))
            continue;
        fs.GzipFile(script, true);
        std::remove(script.c_str()); // never left in the clear
        Progress(context);
    }
    return complete;
}

} // namespace

void RotateOversizedLogs(TLog& log, const xstring& logFolder)
{
    const std::vector<TFileInfo> files = LogFiles(logFolder);
    if (files.empty())
        return;
    log.Suspend();
    // Each oversized file gets ".sik" added to its name; if that move fails the file is deleted
    // outright. The writer is suspended for the whole loop.
    for (const TFileInfo& file : files) {
        if (static_cast<uint64_t>(file.status.st_size) <= kOversizedLog)
            continue;
        const std::string path = logFolder + file.name;
        if (!XFileSystem().MoveFile(path, path + ".sik", true))
            std::remove(path.c_str());
    }
    log.Resume();
}

bool DailyBackup(const TBackupContext& context, bool force)
{
    // Cleanup and a first watchdog signal come before the switch check, so they also run on days
    // with backups off, where only oversized logs are set aside.
    if (context.cleanup)
        context.cleanup();
    Progress(context);
    if (!force && context.config && !context.config->GetBool("System", "DailyBackup", true)) {
        if (context.log)
            RotateOversizedLogs(*context.log, context.logFolder);
        return true;
    }
    const bool paused = context.pauseQueue && context.pauseQueue();
    if (context.log) {
        // Drains the log queue before the uptime line and before the log files are moved away.
        context.log->WaitEmpty();
        xtime start = context.startTime;
        Write(context.log,
              xstring("interface uptime: " + start.FormatDuration() + " (" + kBackupVersion + "." +
                      context.buildString + ")"),
              7);
    }
    Write(context.log, "daily backup initialized", 6);
    xtime begin(true);

    // The backup folder is named after the PMS date from the configuration, falling back to the
    // current time when there is none or it is invalid.
    xtime date = context.config ? context.config->GetHalvikDate() : xtime();
    if (!date.IsValid())
        date = xtime(true);
    const xstring folder = BackupFolder(context.logFolder, date.Format("%Y%m%d"));
    xstring failure;
    bool moved = false;
    if (!XFileSystem().CreateDirectory(folder)) {
        failure = xstring("daily backup failed, can not create directory '" + folder + "'");
    } else {
        moved = MoveLogFiles(context, folder);
        xstring list;
        // A missing, disconnected or table-less database is a failure, but log files already moved
        // stay moved.
        if (!context.master || !context.master->IsConnected() || !context.master->GetTables(list) || list.empty()) {
            failure = "daily backup failed, can not export sql database";
        } else {
            const std::vector<std::string> tables = Split(list, '|');
            int64_t historyRows = -1;
            failure = ExportTables(context, tables, folder, historyRows);
            const bool archived = ArchiveScripts(context, tables, folder);
            // History rows are dropped only when every script went into a complete archive, every
            // export succeeded and the highest row id is known.
            if (archived && failure.empty() && historyRows >= 0)
                DropExportedHistory(*context.master, historyRows);
            // An export failure keeps its own message; the archive message appears only when the
            // exports succeeded.
            if (!archived && failure.empty())
                failure = xstring("daily backup failed, can not write archive '" + folder + "data.zip'");
        }
    }
    if (failure.empty())
        Write(context.log, xstring("daily backup finished (" + begin.FormatDuration() + ")"), 6);
    else
        Write(context.log, failure, 4);
    if (paused && context.resumeQueue)
        context.resumeQueue();
    // Set whenever log files were moved, even if the backup failed, so the archive step later
    // packs them.
    if (moved) {
        if (context.config)
            context.config->SetValue("~", "NeedCompress", "1");
        if (context.needCompress)
            context.needCompress();
    }
    return failure.empty();
}

void CompressLogArchive(TLog& log, const xstring& logFolder, const std::function<bool()>& stopRequested)
{
    const XFileSystem fs;
    xstring root = logFolder;
    std::vector<TFileInfo> entries;
    // Recursive scan: every folder below the log folder, at any depth, is an entry; plain files in
    // it are skipped by the directory check.
    if (!fs.ScanDirectory(root, entries, true, "", 0))
        return;
    log.Log("compress log archive initialized", 7, LOG_MAIN_CHANNEL);
    xtime begin(true);
    for (const TFileInfo& entry : entries) {
        if (S_ISDIR(entry.status.st_mode)) {
            const xstring folder = entry.folder + entry.name + "/";
            const std::vector<TFileInfo> files = LogFiles(folder);
            // A folder that already has "log.zip" is skipped, so a second run never repacks it;
            // files that did not go into the zip are gzip-compressed instead.
            if (!fs.FileExists(folder + "log.zip") && !files.empty()) {
                platform::TZipWriter zip;
                if (zip.Create(folder + "log.zip", "")) {
                    for (const TFileInfo& file : files)
                        if (zip.AddFile(folder + file.name, file.name, "log file"))
                            std::remove((folder + file.name).c_str());
                    zip.Close();
                }
                for (const TFileInfo& file : files)
                    if (fs.FileExists(folder + file.name))
                        fs.GzipFile(folder + file.name, true);
            }
        }
        // Checked after each entry; on a stop the function returns without the finished line.
        if (stopRequested && stopRequested())
            return;
    }
    log.Log(xstring("compress log archive finished (" + begin.FormatDuration() + ")"), 7, LOG_MAIN_CHANNEL);
}
