// TGUI: the diagnostic archive "analyse.zip": log archives, daily backups, archived sales
// files, an online copy of the database and the current log, reported to the asking page.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "generic/filesystem/filesystem.h"
#include "generic/sqlite/base_connection.h"
#include "platform/zip_archive.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

// Event number of the notification sent to the asking session.
constexpr int32_t SnapshotEvent = 2001;
constexpr int32_t BusyLoad = 50;
constexpr time_t ReuseSeconds = 30;
// The current log goes in only below 500 MiB; the archive is offered for download ("dl") only
// below 100 MiB.
constexpr uint64_t MaxLogBytes = 524288000;
constexpr uint64_t DownloadBytes = 104857600;

bool IsRegular(const std::string& path, struct stat& status)
{
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

void TGUI::cbArchive(uint64_t sessionId)
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    if (!owner || !IsActive() || owner->IsTerminated())
        return;
    Json::Value event(Json::objectValue);
    event["event"] = SnapshotEvent;
    const int32_t load = owner->GetCpuLoad();
    // A negative load is refused like a load above 50.
    if (load < 0 || load > BusyLoad) {
        event["success"] = false;
        event["note"] = "System is too busy.";
        NotifySession(event, sessionId);
        return;
    }
    // False only when a shutdown was noticed mid-build; then the session gets no event.
    if (!BuildArchive(*owner))
        return; // stopped by the shutdown: nothing is reported
    const std::string archive = owner->GetCachePath() + "analyse.zip";
    struct stat status{};
    if (!IsRegular(archive, status)) {
        event["success"] = false;
        event["note"] = "File not found.";
    } else {
        const std::string station = owner->GetStationNumber();
        event["st_size"] = std::to_string(status.st_size);
        event["file"] = archive;
        // For interface iface at station 12 this gives "analyse.iface.12.zip"; without a station
        // number, "analyse.iface.zip".
        event["name"] = "analyse." + std::string(owner->GetInterfaceName()) + (station.empty() ? "" : "." + station) +
                        ".zip";
        event["dl"] = uint64_t(status.st_size) < DownloadBytes;
        event["success"] = true;
    }
    NotifySession(event, sessionId);
}

bool TGUI::BuildArchive(TGUIInstance& owner)
{
    XFileSystem files;
    const std::string cache = owner.GetCachePath();
    files.CreateDirectory(cache);
    const std::string archive = cache + "analyse.zip";
    struct stat status{};
    // An archive younger than 30 seconds is reused as it stands, so quick repeated requests share
    // one build.
    if (IsRegular(archive, status) && std::time(nullptr) - status.st_mtime < ReuseSeconds)
        return true;
    std::remove(archive.c_str());
    xstring logs = owner.GetLogPath();
    std::vector<TFileInfo> list;
    files.ScanDirectory(logs, list, true, xstring(), 0);
    platform::TZipWriter writer;
    // A failed create still returns true, so with the old archive removed the caller reports "File
    // not found".
    if (!writer.Create(archive))
        return true;
    const std::string postings = std::string(logs) + "postings/";
    for (const TFileInfo& entry : list) {
        if (!S_ISREG(entry.status.st_mode))
            continue;
        // Only log.zip, data.zip and files directly in the postings folder are taken, named
        // relative to the log path.
        if (entry.name == "log.zip" || entry.name == "data.zip" || std::string(entry.folder) == postings)
            writer.AddFile(entry.folder + entry.name, entry.folder.substr(logs.size()) + entry.name);
        if (owner.IsTerminated())
            return false;
    }
    TSQLBase* master = owner.GetMasterDatabase();
    if (master && master->GetConnection()) {
        const std::string copy = cache + "data.db";
        // The database is copied online to data.db and stored as "data.gwy"; the copy is deleted
        // whether or not the backup worked.
        if (master->GetConnection()->BackupTo(copy) == 0)
            writer.AddFile(copy, "data.gwy");
        std::remove(copy.c_str());
    }
    const std::string log = owner.GetLogFileName();
    if (!log.empty() && IsRegular(log, status) && uint64_t(status.st_size) < MaxLogBytes) {
        if (owner.IsTerminated())
            return false;
        // Logging is suspended while the current log is read, then resumed.
        owner.SuspendLog(true);
        writer.AddFile(log, std::string(owner.GetInterfaceName()) + ".log");
        owner.SuspendLog(false);
    }
    // A failed close deletes the archive, so the caller then reports "File not found".
    if (!writer.Close())
        std::remove(archive.c_str());
    return true;
}
