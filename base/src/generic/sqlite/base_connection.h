#pragma once
// One SQLite database handle and the result code of its last operation.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "generic/sqlite/column.h"
#include "generic/sqlite/sql_result.h"
#include "generic/string/xstream.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {
class TCriticalSection;
}

namespace SQLite {

class TSQLStatementCache;

// A value bound to a "?" of a statement: NULL, an integer or a text.
using TSQLValue = std::variant<std::nullptr_t, int64_t, std::string>;
using TSQLParams = std::vector<TSQLValue>;

// SQLite's own result codes that callers test.
constexpr int kOk = 0;
constexpr int kError = 1;
constexpr int kBusy = 5;
constexpr int kCantOpen = 14;
constexpr int kSchema = 17;
constexpr int kRow = 100;
constexpr int kDone = 101;

class TSQLBaseConnection {
public:
    TSQLBaseConnection() = default;
    TSQLBaseConnection(const TSQLBaseConnection&) = delete;
    TSQLBaseConnection& operator=(const TSQLBaseConnection&) = delete;
    // Does not close the handle; only TSQLConnection owns one.
    virtual ~TSQLBaseConnection() = default;

    virtual int Open(const std::string& fileName, bool readOnly);
    virtual void Close() {}

    bool IsOpen() const { return Handle() != nullptr; }
    sqlite3* Handle() const { return handle_.load(); }
    // The lock of the handle's life: every use of the handle holds it (before the handle's
    // own mutex), and the close and the open of the owner's handle take it, so a reconnect
    // excludes every connection that shares the handle. Null where nothing shares it.
    virtual platform::TCriticalSection* UseLock() const { return nullptr; }

    // Runs SQL text; errors are written to stderr as one "database error: " line.
    int Exec(const char* sql);
    int Exec(const std::string& sql) { return Exec(sql.c_str()); }
    int Exec(const xstream& sql) { return Exec(sql.c_str()); }
    // The same with values bound to the "?" of the statements, in order.
    int Exec(const std::string& sql, const TSQLParams& params);

    // Runs SQL text under the handle's mutex; the rows of the last statement. A text of one
    // statement reuses the statement prepared for it before, when the handle keeps them.
    TSQLResult Query(const char* sql);
    TSQLResult Query(const std::string& sql) { return Query(sql.c_str()); }
    TSQLResult Query(const xstream& sql) { return Query(sql.c_str()); }
    TSQLResult Query(const std::string& sql, const TSQLParams& params);

    // The handle's own (re-entrant) mutex; both throw "SQLHandle" without a handle.
    void Lock();
    void UnLock();

    int64_t LastInsertRowId() const;
    // The engine's message for the last failed call on the handle; "" without a handle.
    std::string ErrorMessage() const;
    int SetBusyTimeout(int milliseconds);
    int NoOp() { return 0; }
    int Vacuum() { return Exec("VACUUM;"); }
    bool SetExclusive(bool on);
    bool IsExclusive();
    // 1 DELETE, 2 TRUNCATE, 3 PERSIST, 4 MEMORY, 5 WAL, 6 OFF; other values only read.
    int JournalMode(int mode);
    // 0 OFF, 1 NORMAL, other values FULL; returns the value read back.
    int Synchronous(int mode);
    bool IntegrityCheck();
    bool ExistTable(const std::string& name);
    bool ExistView(const std::string& name);
    bool DeleteFrom(const std::string& table);
    bool DropView(const std::string& name);
    bool DropTable(const std::string& name);

    // CREATE TABLE text of a layout ended by a row with an empty name.
    static std::string BuildCreateTable(const std::string& name, const TColumn* columns);
    bool CreateTable(const std::string& name, const TColumn* columns, bool dropFirst);

    // "INSERT INTO 'table' VALUES(values);"; the values text goes in unchanged.
    static std::string BuildInsert(const std::string& table, const std::string& values, bool replace);

    // Column 0 of the first row as bytes (size + 1 allocated, last one 0).
    int ReadBlob(const char* sql, std::unique_ptr<char[]>& buffer, uint32_t& size);
    // Runs a statement with the bytes bound to its first "?".
    int ExecWithBlob(const char* sql, const void* data, uint32_t size);

    // Online copy of the whole database to / from a file, 5 pages a step.
    int BackupTo(const std::string& fileName);
    int RestoreFrom(const std::string& fileName);

    // Result code of the last operation that records one.
    std::atomic<int32_t> LastResult{0};

protected:
    // The statements kept for the handle go with it; null keeps none.
    void SetHandle(sqlite3* handle, TSQLStatementCache* statements = nullptr)
    {
        statements_.store(statements);
        handle_.store(handle);
    }
    TSQLStatementCache* Statements() const { return statements_.load(); }

private:
    // True, with last result 1, when there is no handle.
    bool NoHandle();
    bool ExistObject(const char* type, const std::string& name);
    bool ExecChecked(const std::string& sql);
    int Copy(const std::string& fileName, bool toFile);
    void RunStatements(const char* sql, const TSQLParams& params, TSQLResult* result);

    std::atomic<sqlite3*> handle_{nullptr};
    std::atomic<TSQLStatementCache*> statements_{nullptr};
};

} // namespace SQLite
