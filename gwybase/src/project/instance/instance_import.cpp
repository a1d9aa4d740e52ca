// SQL import files: "*.import" in the import folder, run statement by statement in one
// transaction; failures go to "error.log" there and every processed file gets ".done".
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "generic/date/xtime.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/sqlite/handle_lock.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

constexpr const char* kNoConnection = "null pointer 'sqldatabase'";
constexpr const char* kNoSuchTable = "no such table:";
constexpr const char* kImportEnding = ".import";
// A script refused for its folder gets this added: no later import runs it unseen.
constexpr const char* kRefusedEnding = ".refused";

// Tables that an import creates when a statement misses them.
const struct {
    const char* table;
    const SQLite::TColumn* layout;
} kCreatableTables[] = {
    {"Mappings.Room", LayoutMappingsRoom},
    {"Rooms.Treatments", LayoutRoomsTreatments},
    {"PostedItems", LayoutPostedItems},
    {"Pos.Outlets", LayoutPosOutlets},
    {"Pos.Payments", LayoutPosPayments},
    {"Pos.Shifts", LayoutPosShifts},
    {"Pos.Articles", LayoutPosArticles},
    {"WakeupCalls", LayoutWakeupCalls},
    {"CallCalculation.DistanceZones", LayoutCallDistanceZones},
    {"CallCalculation.TimeZones", LayoutCallTimeZones},
    {"CallCalculation.Pricings", LayoutCallPricings},
    {"CallCalculation.Charges", LayoutCallCharges},
    {"CallCalculation.Filters", LayoutCallFilters},
};

const SQLite::TColumn* CreatableLayout(const std::string& table)
{
    for (const auto& entry : kCreatableTables) {
        if (table == entry.table)
            return entry.layout;
    }
    return nullptr;
}

// The statements of a piece, each up to the ";" that completes it; a rest without one
// counts as a statement when it is not blank.
std::vector<std::string> SplitStatements(const std::string& piece)
{
    std::vector<std::string> statements;
    size_t start = 0;
    for (size_t at = piece.find(';'); at != std::string::npos; at = piece.find(';', at + 1)) {
        std::string candidate = piece.substr(start, at + 1 - start);
        if (sqlite3_complete(candidate.c_str())) {
            statements.push_back(std::move(candidate));
            start = at + 1;
        }
    }
    if (piece.find_first_not_of(" \t\r\n", start) != std::string::npos)
        statements.push_back(piece.substr(start));
    return statements;
}

// Files that only the program's own user (or root) can have put there.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return false;
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite && (status.st_uid == ::geteuid() || status.st_uid == 0);
}

// The names of the scripts in the folder, sorted.
std::vector<std::string> ImportFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() >= 7 && name.ends_with(kImportEnding))
            files.push_back(name);
    }
    if (error)
        return {};
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return !in.bad();
}

// "error.log" of one import run: opened on the first failure, with a header of the time.
class TImportErrorLog {
public:
    explicit TImportErrorLog(std::string path) : path_(std::move(path)) {}

    void Write(const std::string& piece, const std::string& message)
    {
        if (!opened_) {
            opened_ = true;
            file_.open(path_, std::ios::binary | std::ios::app);
            if (file_)
                file_ << "\r# " << xtime(xtime::Now()).Format("%Y.%m.%d %H:%M:%S") << " #\r";
        }
        if (file_)
            file_ << piece << "\r" << "  -> " << message << "\r" << std::flush;
    }

private:
    std::string path_;
    std::ofstream file_;
    bool opened_ = false;
};

} // namespace

void TInstance::ImportQueries()
{
    const xstring folder = GetImportPath();
    if (!masterStore_ || !XFileSystem().DirectoryExists(folder))
        return;
    const std::vector<std::string> files = ImportFiles(folder);
    if (!IsPrivateFolder(folder)) {
        Log(xstring("database import refused, folder '" + folder + "' is writable by other users"), 2,
            LOG_MAIN_CHANNEL);
        for (const std::string& name : files)
            if (XFileSystem().MoveFile(folder + name, folder + name + kRefusedEnding, true))
                Log(xstring("database import: '" + name + "' set aside as '" + name + kRefusedEnding + "'"), 4,
                    LOG_MAIN_CHANNEL);
        return;
    }

    // The whole import holds the handle, so no statement of another thread joins its transaction.
    scope_lock lock(*masterStore_);
    SQLite::TSQLBaseConnection* connection = masterStore_->GetConnection();
    std::optional<SQLite::TSQLHandleLock> handle;
    if (masterStore_->IsConnected()) {
        handle.emplace(*connection);
        masterStore_->Execute(xstring("BEGIN TRANSACTION;"));
    }
    const auto errorText = [&] {
        return masterStore_->IsConnected() ? connection->ErrorMessage() : std::string(kNoConnection);
    };
    // Runs the statements from first on; the result code and the index of the failing one.
    const auto run = [&](const std::vector<std::string>& statements, size_t first, size_t& failed) {
        for (failed = first; failed < statements.size(); ++failed) {
            const int code = masterStore_->Execute(xstring(statements[failed]));
            if (code != SQLite::kOk)
                return code;
        }
        return SQLite::kOk;
    };

    TImportErrorLog errorLog(folder + "error.log");
    for (const std::string& name : files) {
        const std::string path = folder + name;
        std::string content;
        if (!ReadText(path, content))
            continue;
        // "querys" is kept on purpose: log watchers may search for it.
        Log(xstring("database execute querys from '" + name + "'"), 6, LOG_MAIN_CHANNEL);
        for (xstring piece : xstring(content).Split("\r")) {
            piece.TrimLeft('\n');
            piece.Trim(' ');
            if (piece.empty() || piece.front() == '#')
                continue;
            const std::vector<std::string> statements = SplitStatements(piece);
            size_t failed = 0;
            int code = run(statements, 0, failed);
            if (code == SQLite::kOk)
                continue;
            if (code != SQLite::kError) {
                Log(xstring("query error: " + errorText()), 4, LOG_MAIN_CHANNEL);
                continue;
            }
            const std::string message = errorText();
            if (const size_t at = message.find(kNoSuchTable); at != std::string::npos) {
                xstring table = message.substr(at + std::string(kNoSuchTable).size());
                table.Trim(' ');
                const SQLite::TColumn* layout = CreatableLayout(table);
                if (!layout) {
                    errorLog.Write(piece, message);
                    continue;
                }
                connection->CreateTable(table, layout, false);
            }
            // Once more from the failing statement: those before it have run already.
            code = run(statements, failed, failed);
            if (code != SQLite::kOk)
                errorLog.Write(piece, errorText());
        }
        XFileSystem().MoveFile(path, path + ".done", true);
    }
    if (masterStore_->IsConnected())
        masterStore_->Execute(xstring("COMMIT TRANSACTION;"));
}
