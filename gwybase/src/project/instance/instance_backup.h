#pragma once
// The daily backup of the database into a dated folder below the log folder, and the later
// archive of the log files moved there.
#include <functional>
#include <string>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"

class TLog;
class TSQLBase;
class TSQLConfig;

// Password of "data.zip" unless "System"/"BackupPassword" names another.
inline constexpr const char* kBackupPasswordDefault = "*350268";
// Version text of the entry comments.
inline constexpr const char* kBackupVersion = "4812";
// Log files above this size are set aside by the daily call when backups are off.
inline constexpr uint64_t kOversizedLog = 536870912;

// What a backup needs of the instance. Every hook may be empty.
struct TBackupContext {
    TLog* log = nullptr;
    TSQLBase* master = nullptr;
    TSQLConfig* config = nullptr;
    xstring logFolder;    // with a trailing "/"
    xstring instanceName; // entry comments
    xtime startTime;      // of the instance, for the uptime line
    xstring buildString;
    std::function<void()> cleanup;
    // Pauses queue dispatching; true when it did (then resumeQueue is called at the end).
    std::function<bool()> pauseQueue;
    std::function<void()> resumeQueue;
    // Called after each step and each file (moved, exported, archived), for the watchdog.
    std::function<void()> progress;
    // Log files were moved: set the NeedCompress switch and schedule the background worker.
    std::function<void()> needCompress;
};

// The backup; force skips "System"/"DailyBackup". True when it finished without a failure.
bool DailyBackup(const TBackupContext& context, bool force);
// Sets log files of more than kOversizedLog bytes aside under ".sik".
void RotateOversizedLogs(TLog& log, const xstring& logFolder);
// Packs the log files of every folder below the log folder into its "log.zip".
void CompressLogArchive(TLog& log, const xstring& logFolder, const std::function<bool()>& stopRequested);
