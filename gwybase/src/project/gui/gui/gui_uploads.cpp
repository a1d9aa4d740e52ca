// TGUI: the bound of an upload, and instance commands over files a session uploaded to the
// download folder: SQL import scripts (11126) and update packages (11301). Uploads are named
// "<upload tag>.<name>"; the tag is the session's random one, never its secret id.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "generic/filesystem/filesystem.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/leading_number.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_import_result.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr int32_t ImportCommand = 11126;
constexpr int32_t DatabaseCommand = 11120;
constexpr int32_t UpdateCommand = 11301;
constexpr int32_t ImportedEvent = 21;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Names after "<upload tag>." of the session's files in the folder; only this session's.
std::vector<std::string> SessionFiles(const xstring& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    if (prefix.empty())
        return names;
    XFileSystem files;
    xstring scanned = folder;
    std::vector<TFileInfo> list;
    files.ScanDirectory(scanned, list, false, xstring(), 0);
    for (const TFileInfo& entry : list)
        if (S_ISREG(entry.status.st_mode) && entry.name.size() > prefix.size() && entry.name.rfind(prefix, 0) == 0)
            names.push_back(entry.name.substr(prefix.size()));
    return names;
}

// The data folder's "download/"; "" when it does not exist.
xstring DownloadFolder(TGUIInstance& owner)
{
    const xstring download = owner.GetDataPath() + "download/";
    return XFileSystem().DirectoryExists(download) ? download : xstring();
}

// "<upload tag>." of a session; "" for one that does not exist, which owns no files.
std::string UploadPrefix(const TSession& session)
{
    return session.UploadTag.empty() ? std::string() : session.UploadTag + ".";
}

} // namespace

bool TGUI::ReadUploadLimit()
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    TSQLConfig* config = owner ? owner->GetConfig() : nullptr;
    if (!config || !config->IsConnected())
        return true;
    // The settings share the instance's database, which a console statement may hold.
    const gui_data::TDatabaseGate gate(owner->GetMasterDatabase());
    if (!gate.Held())
        return false;
    std::string value;
    config->GetValue("WebAccess", "UploadLimit", value, "");
    // Another connection's write lock fails the read: the bound read before stays.
    if (config->GetConnection()->LastResult != SQLite::kOk)
        return true;
    const int64_t limit = ParseLeadingNumber(value);
    UploadBound = limit <= 0 ? DefaultUploadLimit : uint64_t(limit);
    return true;
}

void TGUI::AnswerUploadBusy(THttpOutgoingResponse& answer)
{
    Json::Value busy;
    gui_data::AnswerBusy(busy);
    answer = THttpOutgoingResponse(busy, 503);
    answer.SetHeader("Retry-After", gui_data::DatabaseRetryAfter);
}

void TGUI::ImportUploads(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    const xstring download = owner ? DownloadFolder(*owner) : xstring();
    if (download.empty())
        return;
    XFileSystem files;
    const std::string prefix = UploadPrefix(GetSession(sessionId));
    const xstring import = owner->GetDataPath() + "import/";
    std::vector<std::string> scripts;
    for (const std::string& name : SessionFiles(download, prefix)) {
        if (!EndsWith(name, ".import"))
            continue;
        if (!files.DirectoryExists(import))
            files.CreateDirectory(import);
        if (files.MoveFile(download + prefix + name, import + prefix + name, true))
            scripts.push_back(name);
    }
    // The import runs within the command: its failures are what the error log gained meanwhile.
    const uint64_t errorLogBefore = gui_import::FileSize(import + "error.log");
    owner->TriggerFunction(ImportCommand, 0);
    owner->TriggerFunction(DatabaseCommand, 0);
    message["event"] = ImportedEvent;
    Broadcast(message, connection);
    // The page that asked learns how its scripts fared; the others only that data may have changed.
    gui_import::DescribeRun(import, prefix, scripts, errorLogBefore, message);
    message["s"] = std::to_string(sessionId);
    SendTo(connection, message);
}

void TGUI::UpdateFromUploads(uint64_t sessionId)
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    const xstring download = owner ? DownloadFolder(*owner) : xstring();
    if (download.empty())
        return;
    XFileSystem files;
    const std::string prefix = UploadPrefix(GetSession(sessionId));
    xstring program = files.GetApplicationPath(true);
    program = program.substr(0, program.find('.'));
    const xstring update = owner->GetDataPath() + "update/";
    bool moved = false;
    for (const std::string& name : SessionFiles(download, prefix)) {
        if (name != "gui.gwy" && name != program + ".zip")
            continue;
        if (!files.DirectoryExists(update))
            files.CreateDirectory(update);
        moved = files.MoveFile(download + prefix + name, update + name, true) || moved;
    }
    if (moved)
        owner->TriggerFunction(UpdateCommand, 0);
}
