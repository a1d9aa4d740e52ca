// Blob reading and writing, online backup and restore.
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <optional>

#include "generic/sqlite/base_connection.h"
#include "generic/sqlite/handle_lock.h"

namespace SQLite {

namespace {

// A statement prepared with the legacy interface reports a changed schema from its
// finalize; it is run again, but only a few times.
constexpr int kSchemaTries = 5;
constexpr int kBackupPagesPerStep = 5;
constexpr int kBackupPauseMs = 10;
constexpr int kAllPages = -1;

bool MoreToCopy(int code) { return code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED; }

// Prepares the statement, lets run() step it and finalizes it; the finalize code, or a
// prepare error (stored as the last result).
int RunLegacy(TSQLBaseConnection& connection, const char* sql, const std::function<void(sqlite3_stmt*)>& run)
{
    for (int attempt = 1;; ++attempt) {
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare(connection.Handle(), sql, -1, &statement, nullptr);
        if (prepared != SQLITE_OK) {
            connection.LastResult = prepared;
            return prepared;
        }
        if (statement)
            run(statement);
        const int code = sqlite3_finalize(statement);
        if (code != SQLITE_SCHEMA || attempt >= kSchemaTries)
            return code;
    }
}

} // namespace

int TSQLBaseConnection::ReadBlob(const char* sql, std::unique_ptr<char[]>& buffer, uint32_t& size)
{
    buffer.reset();
    size = 0;
    const TSQLUseLock use(*this);
    if (NoHandle())
        return kError;
    if (!sql)
        return LastResult;
    return RunLegacy(*this, sql, [&](sqlite3_stmt* statement) {
        buffer.reset();
        size = 0;
        if (sqlite3_step(statement) != SQLITE_ROW)
            return;
        const void* blob = sqlite3_column_blob(statement, 0);
        const int bytes = sqlite3_column_bytes(statement, 0);
        buffer = std::make_unique<char[]>(static_cast<size_t>(bytes) + 1);
        if (blob && bytes > 0)
            std::memcpy(buffer.get(), blob, static_cast<size_t>(bytes));
        size = static_cast<uint32_t>(bytes);
    });
}

int TSQLBaseConnection::ExecWithBlob(const char* sql, const void* data, uint32_t size)
{
    const TSQLUseLock use(*this);
    if (NoHandle())
        return kError;
    if (!data || !sql)
        return LastResult;
    return RunLegacy(*this, sql, [&](sqlite3_stmt* statement) {
        sqlite3_bind_blob(statement, 1, data, static_cast<int>(size), SQLITE_STATIC);
        sqlite3_step(statement);
    });
}

int TSQLBaseConnection::BackupTo(const std::string& fileName) { return Copy(fileName, true); }

int TSQLBaseConnection::RestoreFrom(const std::string& fileName) { return Copy(fileName, false); }

// The result is the backup's own outcome, so that a failed restore (whose errors land
// on this handle) is not reported as success. The source of a restore is opened
// read-only: a missing file must not become an empty database copied over this one.
// A backup reads the handle five pages a step, each under the use lock, so the handle's users
// go on between the steps; a reconnect between them ends the copy (kCantOpen). A restore
// writes into the handle, whose write transaction spans the steps: a statement of another
// user would read the half-copied database and commit it. It copies every page at once,
// holding the use lock from start to end.
int TSQLBaseConnection::Copy(const std::string& fileName, bool toFile)
{
    std::optional<TSQLUseLock> whole;
    if (!toFile)
        whole.emplace(*this);
    sqlite3* handle = nullptr;
    {
        const TSQLUseLock use(*this);
        if (NoHandle())
            return kCantOpen;
        handle = Handle();
    }
    if (fileName.empty())
        return kCantOpen;
    sqlite3* file = nullptr;
    const int flags = toFile ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    int code = sqlite3_open_v2(fileName.c_str(), &file, flags, nullptr);
    bool reconnected = false;
    // The handle a close could not free while the copy held it.
    sqlite3* orphan = nullptr;
    // One step under the use lock, unless the handle changed meanwhile.
    const auto step = [&](const std::function<int()>& work) {
        const TSQLUseLock use(*this);
        reconnected = reconnected || Handle() != handle;
        return reconnected ? kCantOpen : work();
    };
    if (code == SQLITE_OK) {
        sqlite3* target = toFile ? file : handle;
        sqlite3* source = toFile ? handle : file;
        sqlite3_backup* backup = nullptr;
        code = step([&] {
            backup = sqlite3_backup_init(target, "main", source, "main");
            return backup ? SQLITE_OK : sqlite3_errcode(target);
        });
        if (backup) {
            do {
                code = step([&] { return sqlite3_backup_step(backup, toFile ? kBackupPagesPerStep : kAllPages); });
                if (MoreToCopy(code))
                    sqlite3_sleep(kBackupPauseMs);
            } while (MoreToCopy(code));
            int finished = SQLITE_OK;
            {
                const TSQLUseLock use(*this);
                reconnected = reconnected || Handle() != handle;
                finished = sqlite3_backup_finish(backup);
            }
            code = reconnected ? kCantOpen : finished;
            if (reconnected)
                orphan = handle;
        }
    }
    // A close during the copy could not free the handle the copy used: that is done now.
    sqlite3_close(orphan);
    sqlite3_close(file);
    return code;
}

} // namespace SQLite
