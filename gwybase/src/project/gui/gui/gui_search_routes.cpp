// TGUI: the log search routes. A search runs as a job of the background task and answers
// the waiting connection when done, telling the session's page of its progress meanwhile;
// the hits of one file are answered at once.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "generic/filesystem/filesystem.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/webserver.h"
#include "platform/regex.h"
#include "platform/time_scale.h"
#include "platform/zip_archive.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_background.h"
#include "project/gui/gui/gui_file_access.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_logsearch.h"

namespace fs = std::filesystem;

namespace {

// What the web content handler puts on every answer of a route.
constexpr const char* kNoStore = "private, no-store, must-revalidate, no-cache";

using Clock = std::chrono::steady_clock;

// Formats the time since start as hours:minutes:seconds.milliseconds. For example, 3723045 ms
// gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 45 ms, so "01:02:03.045". Hours are
// not wrapped, so they simply get more digits.
std::string Duration(Clock::time_point start)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
    return text;
}

// Uses the steady clock, so changes to the wall clock do not move the budget or the progress
// timing.
int64_t ElapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

// Checks the folder parameter "f", creates the background task on the first search, sends a 100
// interim answer, then queues a job with the connection, the query and the session id. The job
// writes the real answer later.
void TGUI::cbSearch(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection)
{
    std::string folder;
    // The folder is confined again by the job in SearchLogFiles. Here a path outside the allowed
    // area only earns a 403.
    if (!ConfineFile(request.Query.GetParameter("f", "=", "&"), folder)) {
        answer = THttpOutgoingResponse(403, std::string(), "", 0);
        return;
    }
    // The task lives until StopBackgroundTask takes it, so later searches reuse it.
    if (!BackgroundTask) {
        BackgroundTask = std::make_unique<TBackgroundTask>(*this);
        BackgroundTask->Create(TBackgroundTask::StackSize);
    }
    TWebServer* const server = GetWebServer();
    // Only this handler adds jobs, under the request lock: the room it sees stays.
    if (!server || !BackgroundTask->HasRoom()) {
        // The answer is 503 with Retry-After when there is no server to write the interim answer
        // to or the job queue is full.
        answer = THttpOutgoingResponse(503, std::string(), "", 0);
        answer.SetHeader("Retry-After", "5");
        return;
    }
    // The interim answer goes out before the job exists, so the job's answer can never
    // overtake it on the connection. The answer left empty sends nothing more.
    const bool close = request.IsConnectionClose();
    THttpOutgoingResponse interim(100, std::string(), "", 0);
    interim.AddHeader("Cache-Control", kNoStore);
    interim.SetHeader("Connection", "keep-alive");
    // The request's Connection: close flag goes along with the interim write.
    server->WriteHttp(connection, &interim, close);
    answer = THttpOutgoingResponse();
    BackgroundTask->AddJob({connection, request.Query, GetSessionId(request)});
}

// Swaps the task out under the request lock so no new search can reach it. It is destroyed after
// the lock is released.
void TGUI::StopBackgroundTask()
{
    std::unique_ptr<TBackgroundTask> task;
    WithRequestLock([&] { task.swap(BackgroundTask); });
    // Stopped outside the lock: the running search tells its page through it.
    task.reset();
}

// Runs one search job. It confines the folder, scans it with mask "m" ignoring case, and searches
// each regular file by its extension. Each file's result goes into "files", and progress goes to
// the session. A stop request from the caller returns an empty object without "success". Passing
// the time budget answers LongRunningTask.
Json::Value TGUI::SearchLogFiles(const std::string& query, uint64_t sessionId, const std::function<bool()>& stopping)
{
    const Clock::time_point start = Clock::now();
    const xstring text = query;
    const std::string pattern = text.GetParameter("p", "=", "&");
    Json::Value answer(Json::objectValue);
    std::string folder;
    xstring scanned;
    std::vector<TFileInfo> list;
    const std::string mask = text.GetParameter("m", "=", "&");
    if (!ConfineFile(text.GetParameter("f", "=", "&"), folder) || !XFileSystem().DirectoryExists(folder)) {
        SetAnswer(answer, gui_answer::InvalidResource, false);
        return answer;
    }
    scanned = folder;
    XFileSystem().ScanDirectory(scanned, list, true, mask, platform::TRegex::IgnoreCase);
    const std::string cache = TGUIServer::ServerOwner->GetCachePath();
    const std::string logName = gui_search::ProgramLogName();
    const int64_t budgetMs = int64_t(platform::ScaledMs(SearchBudgetMs));
    // A file is given up at the budget too; the check before the next one then answers.
    const std::function<bool()> stop = [&] { return (stopping && stopping()) || ElapsedMs(start) > budgetMs; };
    uint64_t total = 0;
    size_t searched = 0;
    // Set an hour back so the first file reports progress at once, unless the scaled ProgressMs
    // exceeds an hour.
    Clock::time_point told = start - std::chrono::hours(1);
    // The loop runs one step past the last entry so the stop and budget checks also follow the
    // final file. Passing the budget there still answers LongRunningTask, even though every file
    // was searched.
    for (size_t i = 0; i <= list.size(); ++i) {
        if (stopping && stopping())
            return Json::Value(Json::objectValue);
        if (ElapsedMs(start) > budgetMs) {
            answer = Json::Value(Json::objectValue);
            SetAnswer(answer, gui_answer::LongRunningTask, false);
            return answer;
        }
        if (i == list.size())
            break;
        const TFileInfo& entry = list[i];
        // Directories and links are left out, judged by their stat mode.
        if (S_ISDIR(entry.status.st_mode) || S_ISLNK(entry.status.st_mode))
            continue;
        const std::string path = entry.folder + entry.name;
        // The walk may have followed a link: what lies outside is left out.
        std::string real;
        if (!ConfineFile(path, real))
            continue;
        Json::Value file(Json::objectValue);
        file["file"] = path;
        const std::string extension = gui_files::Extension(entry.name);
        // The counter holds the bytes added to totalSize. The zip and gzip searches set it
        // themselves, and a text file adds its size.
        uint64_t counter = 0;
        const uint64_t size = uint64_t(entry.status.st_size);
        if (extension == ".zip") {
            file["processed"] = gui_search::SearchZipFile(path, pattern, logName, file, counter, stop);
        } else if (extension == ".gz") {
            file["processed"] = gui_search::SearchGzipFile(path, pattern, cache, file, counter, stop);
        } else if (extension == ".txt" || extension == ".log") {
            // A text file at or above SizeLimit is not searched but is still listed, with an
            // error.
            if (size < gui_search::SizeLimit) {
                file["processed"] = gui_search::SearchTextFile(path, pattern, file, nullptr, stop);
                counter = size;
            } else {
                file["error"] = "file too large";
                file["processed"] = false;
            }
        } else {
            // Files with any other extension are listed as not processed.
            file["processed"] = false;
        }
        total += counter;
        answer["files"].append(file);
        ++searched;
        // Progress is sent only for a nonzero session: at most once per scaled ProgressMs, and
        // also when the last entry of the list is a file that was searched.
        if (sessionId != 0 && (ElapsedMs(told) >= int64_t(platform::ScaledMs(ProgressMs)) || i + 1 == list.size())) {
            told = Clock::now();
            Json::Value progress(Json::objectValue);
            progress["event"] = SearchProgressEvent;
            progress["file"] = path;
            progress["searched"] = Json::UInt64(searched);
            progress["entries"] = Json::UInt64(list.size());
            progress["totalSize"] = std::to_string(total);
            NotifySession(progress, sessionId);
        }
    }
    answer["success"] = true;
    answer["pattern"] = pattern;
    answer["totalSize"] = std::to_string(total);
    answer["rt"] = Duration(start);
    return answer;
}

// Answers the hits of one file at once. The answer starts as InvalidResource, so any early return
// answers that.
void TGUI::cbSearchHits(THttpIncoming& request, Json::Value& answer, uint64_t)
{
    const Clock::time_point start = Clock::now();
    SetAnswer(answer, gui_answer::InvalidResource, false);
    std::string path;
    if (!ConfineFile(request.Query.GetParameter("f", "=", "&"), path) || !XFileSystem().FileExists(path))
        return;
    // The raw parameter is echoed back as the file name in place of the confined path.
    const std::string requested = request.Query.GetParameter("f", "=", "&");
    const std::string pattern = request.Query.GetParameter("p", "=", "&");
    const std::string extension = gui_files::Extension(path);
    const std::string logName = gui_search::ProgramLogName();
    std::string target;
    if (extension == ".zip" || extension == ".gz") {
        // The cache is trimmed before a new extract is placed in the archive's own cache folder.
        gui_search::TrimCache(TGUIServer::ServerOwner->GetCachePath());
        const std::string folder = gui_search::CacheFolderOf(TGUIServer::ServerOwner->GetCachePath(), path);
        XFileSystem().CreateDirectory(folder);
        target = folder + logName;
        // An existing extract is reused, so each archive is unpacked only once while its cache
        // folder remains.
        if (!XFileSystem().FileExists(target)) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (extension == ".zip") {
                platform::TZipReader archive;
                // A zip without the log entry, or with an empty one, is not an internal error. The
                // target then does not exist, and the check below answers InvalidResource. Only a
                // failed extract answers InternalError.
                if (archive.Open(path) && archive.Locate(logName) && archive.EntrySize() > 0 &&
                    !archive.ExtractTo(target)) {
                    SetAnswer(answer, gui_answer::InternalError, false);
                    return;
                }
            } else if (name.find(".txt.gz") != std::string::npos) {
                target = folder + name;
                XFileSystem().GunzipFile(path, target, true);
            } else {
                const std::string tar = folder + "log.tar";
                const bool unpacked = XFileSystem().GunzipFile(path, tar, true) && gui_search::ExtractTar(tar, folder);
                // The intermediate tar is removed whether or not the unpacking worked.
                std::remove(tar.c_str());
                if (!unpacked) {
                    SetAnswer(answer, gui_answer::InternalError, false);
                    return;
                }
            }
        }
    } else if (extension == ".log" || extension == ".txt") {
        target = path;
    } else {
        return;
    }
    if (target.empty() || !XFileSystem().FileExists(target))
        return;
    std::error_code error;
    const uint64_t size = fs::file_size(target, error);
    // A fresh object replaces the preset error answer.
    answer = Json::Value(Json::objectValue);
    answer["success"] = true;
    answer["pattern"] = pattern;
    answer["totalSize"] = Json::UInt64(size);
    Json::Value file(Json::objectValue);
    Json::Value lines(Json::arrayValue);
    // The callback collects the number and text of each matching line into "data".
    gui_search::SearchTextFile(target, pattern, file, [&](uint64_t line, const std::string& data) {
        Json::Value entry(Json::objectValue);
        entry["line"] = Json::UInt64(line);
        entry["data"] = data;
        lines.append(entry);
    });
    // "match" is present only when something matched. Without it, the file's entry in "files" is
    // null.
    if (file.isMember("match")) {
        file.removeMember("lineOffset");
        file["file"] = requested;
        file["processed"] = true;
        file["data"] = lines;
        answer["uc_size"] = Json::UInt64(size);
        answer["files"].append(file);
    } else {
        answer["files"].append(Json::Value());
    }
    answer["rt"] = Duration(start);
}
