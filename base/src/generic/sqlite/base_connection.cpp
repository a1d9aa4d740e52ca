#include "generic/sqlite/base_connection.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generic/exception/myexception.h"
#include "generic/sqlite/handle_lock.h"
#include "generic/sqlite/statement_cache.h"
#include "platform/critical_section.h"
#include "generic/string/xstring.h"

namespace SQLite {

namespace {

constexpr int kBusyWaitMs = 100;
constexpr int kBusyTries = 25;

// Open installs this on writable handles only. Each call sleeps 100 ms and asks SQLite to retry
// while the count of earlier calls is below 25. Calls 0 to 24 retry and call 25 gives up, so a
// locked database is waited on for 26 sleeps, about 2.6 s, before SQLITE_BUSY comes back.
int BusyHandler(void*, int calls)
{
    sqlite3_sleep(kBusyWaitMs);
    return calls < kBusyTries ? 1 : 0;
}

// The whole line is built first and written with one fputs. A null message or null SQL prints as
// empty text.
void ReportError(int code, const char* message, const char* sql)
{
    std::string line = "database error: " + std::to_string(code) + " ";
    line += message ? message : "";
    line += " -> ";
    line += sql ? sql : "";
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

// True for null, empty or whitespace-only text. Prepare uses it to tell whether a statement used
// up the whole SQL text.
bool IsBlank(const char* text)
{
    for (; text && *text; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

// One statement of a run. A whole text of one statement is taken from the handle's cache
// when it is there and handed back afterwards (kept only when it ran to its end); any
// other statement is prepared for the run and finalized after it.
class TRunStatement {
public:
    // whole: text is the run's whole SQL text.
    TRunStatement(TSQLStatementCache* cache, const char* text, bool whole)
        : cache_(whole ? cache : nullptr), text_(text), statement_(cache_ ? cache_->Take(text) : nullptr),
          keepable_(statement_ != nullptr)
    {
    }
    ~TRunStatement()
    {
        // A statement goes back to the cache only if it came from the cache or is keepable, and it
        // goes with the flag saying whether it stepped to SQLITE_DONE. Every other statement is
        // finalized here, a null one included.
        if (keepable_)
            cache_->Return(text_, statement_, finished_);
        else
            sqlite3_finalize(statement_);
    }
    TRunStatement(const TRunStatement&) = delete;
    TRunStatement& operator=(const TRunStatement&) = delete;

    // A reused statement is the whole text: nothing follows it.
    bool Reused() const { return statement_ != nullptr; }
    int Prepare(sqlite3* handle, const char** tail)
    {
        const int code = sqlite3_prepare_v2(handle, text_, -1, &statement_, tail);
        // Keepable only when this is the run's whole text, the prepare gave a statement and
        // nothing but blanks follows it. "SELECT 1;  " qualifies; "SELECT 1; SELECT 2;" does not.
        // This way the cache never holds a statement that stands for only part of a text.
        keepable_ = cache_ && statement_ && IsBlank(*tail);
        return code;
    }
    void Finished() { finished_ = true; }
    sqlite3_stmt* Get() const { return statement_; }

private:
    TSQLStatementCache* cache_;
    const char* text_;
    sqlite3_stmt* statement_;
    bool keepable_;
    bool finished_ = false;
};

// Text is bound with SQLITE_STATIC, so the params vector must stay alive until stepping ends;
// RunStatements steps while its caller's params are still in scope. The nullptr alternative binds
// SQL NULL.
void Bind(sqlite3_stmt* statement, int index, const TSQLValue& value)
{
    if (const auto* number = std::get_if<int64_t>(&value))
        sqlite3_bind_int64(statement, index, *number);
    else if (const auto* text = std::get_if<std::string>(&value))
        sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(statement, index);
}

} // namespace

int TSQLBaseConnection::Open(const std::string& fileName, bool readOnly)
{
    // A second open over a live handle throws rather than replacing it.
    if (Handle())
        throw TMyException("!SQLHandle", __FILE__, __LINE__, "Open");
    Close();
    xstring name(fileName);
    // sqlite3_open_v2 takes UTF-8 file names.
    name.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
    sqlite3* handle = nullptr;
    // Read-only handles are opened without a mutex, so sqlite3_db_mutex gives null for them and
    // Lock/UnLock then take only the use lock. Writable handles are created if missing and get the
    // full mutex plus the shared cache.
    const int flags = readOnly
        ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;
    const int code = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    LastResult = code;
    if (code != SQLITE_OK) {
        // A failed open may still allocate a handle; it is of no use.
        sqlite3_close(handle);
        return code;
    }
    if (!readOnly)
        sqlite3_busy_handler(handle, BusyHandler, nullptr);
    // The base open keeps no statement cache; TSQLConnection::Open attaches one afterwards.
    SetHandle(handle);
    return code;
}

int TSQLBaseConnection::Exec(const char* sql)
{
    const TSQLUseLock use(*this);
    if (NoHandle())
        return kError;
    // A null text runs nothing and returns the previous result unchanged.
    if (!sql)
        return LastResult;
    char* message = nullptr;
    // sqlite3_exec runs every statement of the text. It allocates the error message, which is
    // freed below even when null.
    const int code = sqlite3_exec(Handle(), sql, nullptr, nullptr, &message);
    LastResult = code;
    if (code != SQLITE_OK)
        ReportError(code, message, sql);
    sqlite3_free(message);
    return code;
}

int TSQLBaseConnection::Exec(const std::string& sql, const TSQLParams& params)
{
    const TSQLUseLock use(*this);
    if (NoHandle())
        return kError;
    // The handle mutex is held across the run, so the sqlite3_errmsg read below still describes
    // this run's failure.
    TSQLHandleLock lock(*this);
    RunStatements(sql.c_str(), params, nullptr);
    const int code = LastResult;
    if (code != SQLITE_OK)
        ReportError(code, sqlite3_errmsg(Handle()), sql.c_str());
    return code;
}

TSQLResult TSQLBaseConnection::Query(const char* sql)
{
    if (!sql) {
        // Called only so that LastResult becomes 1 when there is no handle; with a handle the
        // result code is left as it was.
        NoHandle();
        return TSQLResult();
    }
    // Goes through the parameter overload with no params, so a plain query also takes the handle
    // mutex and can reuse cached statements.
    return Query(std::string(sql), {});
}

TSQLResult TSQLBaseConnection::Query(const std::string& sql, const TSQLParams& params)
{
    TSQLResult result;
    const TSQLUseLock use(*this);
    if (NoHandle())
        return result;
    TSQLHandleLock lock(*this);
    RunStatements(sql.c_str(), params, &result);
    return result;
}

// Prepares and steps each statement of the text in turn, binding the params to the
// "?" in order. With a result, the rows of the last statement are kept in it. An error
// in prepare or step ends the run; its code is the last result and the result is empty.
void TSQLBaseConnection::RunStatements(const char* sql, const TSQLParams& params, TSQLResult* result)
{
    sqlite3* handle = Handle();
    TSQLStatementCache* cache = Statements();
    const char* text = sql;
    size_t nextParam = 0;
    bool hadStatement = false;
    // Reset first, so an empty or blank text reports success.
    LastResult = SQLITE_OK;
    while (text && *text) {
        // Only the first statement, where text == sql, may use the cache. Later statements of a
        // multi-statement text are prepared and finalized within their own pass.
        TRunStatement statement(cache, text, text == sql);
        // Starts as "" so that a reused statement, which is the whole text, ends the loop after it
        // runs.
        const char* tail = "";
        int code = statement.Reused() ? SQLITE_OK : statement.Prepare(handle, &tail);
        sqlite3_stmt* raw = statement.Get();
        LastResult = code;
        if (code != SQLITE_OK) {
            if (result)
                result->Reset();
            return;
        }
        // The prepare gives a null statement for a segment holding only blanks or comments; the
        // run then just moves on to the tail.
        if (raw) {
            // Each statement after the first clears what the previous one put into the result, so
            // "CREATE ...; SELECT ..." leaves the SELECT's rows.
            if (result && hadStatement)
                result->Clear();
            hadStatement = true;
            const int binds = sqlite3_bind_parameter_count(raw);
            // Params are used up across statements in order. With {a, b, c} and "INSERT ... (?,
            // ?); SELECT ... ?", the INSERT takes a and b and the SELECT takes c. Missing params
            // leave a "?" unbound, which SQLite reads as NULL, and extra params are ignored.
            for (int i = 1; i <= binds && nextParam < params.size(); ++i)
                Bind(raw, i, params[nextParam++]);
            const int columns = sqlite3_column_count(raw);
            if (result)
                result->columnCount_ = columns;
            while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
                // Without a result, rows are stepped through and dropped.
                if (!result)
                    continue;
                // Column names are taken on the first row only, so a statement that returns no
                // rows leaves them empty.
                if (result->rows_.empty()) {
                    for (int i = 0; i < columns; ++i) {
                        const char* name = sqlite3_column_name(raw, i);
                        result->names_.emplace_back(name ? name : "");
                    }
                }
                TSQLResult::TRow& row = result->rows_.emplace_back();
                row.reserve(columns);
                for (int i = 0; i < columns; ++i) {
                    // The text is read before its byte count, and SQL NULL becomes an empty
                    // string.
                    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
                    row.emplace_back(value ? std::string(value, sqlite3_column_bytes(raw, i)) : std::string());
                }
                ++result->rowCount_;
            }
            // Any end other than SQLITE_DONE stops the run. The statement is not marked finished,
            // so a cached statement goes back flagged as unfinished.
            if (code != SQLITE_DONE) {
                LastResult = code;
                if (result)
                    result->Reset();
                return;
            }
            statement.Finished();
            // The current row is set to 0 only when at least one row was read.
            if (result && result->rowCount_ > 0)
                result->currentRow_ = 0;
        }
        // For a reused statement the tail is still "", which ends the loop.
        text = tail;
    }
}

bool TSQLBaseConnection::NoHandle()
{
    if (Handle())
        return false;
    LastResult = kError;
    return true;
}

// The use lock comes before the handle mutex, the same order Exec and Query use. Without a handle
// the use lock is released before the throw, so nothing stays held.
void TSQLBaseConnection::Lock()
{
    platform::TCriticalSection* const use = UseLock();
    if (use)
        use->Enter();
    sqlite3* handle = Handle();
    if (!handle) {
        if (use)
            use->Leave();
        throw TMyException("SQLHandle", __FILE__, __LINE__, "Lock");
    }
    sqlite3_mutex_enter(sqlite3_db_mutex(handle));
}

void TSQLBaseConnection::UnLock()
{
    sqlite3* handle = Handle();
    if (!handle)
        throw TMyException("SQLHandle", __FILE__, __LINE__, "UnLock");
    // Released in the reverse order of Lock.
    sqlite3_mutex_leave(sqlite3_db_mutex(handle));
    if (platform::TCriticalSection* const use = UseLock())
        use->Leave();
}

int64_t TSQLBaseConnection::LastInsertRowId() const
{
    const TSQLUseLock use(*this);
    sqlite3* handle = Handle();
    // Gives 0 when there is no handle.
    return handle ? sqlite3_last_insert_rowid(handle) : 0;
}

std::string TSQLBaseConnection::ErrorMessage() const
{
    const TSQLUseLock use(*this);
    sqlite3* handle = Handle();
    return handle ? sqlite3_errmsg(handle) : "";
}

int TSQLBaseConnection::SetBusyTimeout(int milliseconds)
{
    const TSQLUseLock use(*this);
    sqlite3* handle = Handle();
    return handle ? sqlite3_busy_timeout(handle, milliseconds) : 0;
}

bool TSQLBaseConnection::SetExclusive(bool on)
{
    return ExecChecked(on ? "PRAGMA locking_mode=EXCLUSIVE;" : "PRAGMA locking_mode=NORMAL;");
}

bool TSQLBaseConnection::IsExclusive()
{
    if (NoHandle())
        return false;
    // SQLite reports the mode in lower case, "normal" or "exclusive".
    const TSQLResult result = Query("PRAGMA locking_mode;");
    const char* mode = result.Get(0);
    return mode && std::strcmp(mode, "exclusive") == 0;
}

int TSQLBaseConnection::JournalMode(int mode)
{
    static const char* const kModes[] = {"delete", "truncate", "persist", "memory", "wal", "off"};
    constexpr int kModeCount = sizeof(kModes) / sizeof(kModes[0]);
    std::string sql = "PRAGMA journal_mode";
    if (mode >= 1 && mode <= kModeCount) {
        sql += '=';
        for (const char* ch = kModes[mode - 1]; *ch; ++ch)
            sql += static_cast<char>(*ch - 'a' + 'A');
    }
    sql += ';';
    const TSQLResult result = Query(sql);
    const char* value = result.Get(0);
    if (!value)
        return 0;
    // The lower-case reply is mapped back to its number, so "wal" gives 5. A failed query or an
    // unknown word gives 0.
    for (int i = 0; i < kModeCount; ++i) {
        if (std::strcmp(value, kModes[i]) == 0)
            return i + 1;
    }
    return 0;
}

int TSQLBaseConnection::Synchronous(int mode)
{
    // The setting is applied through Exec and then read back as a number; asking for FULL normally
    // reads 2.
    Exec(mode == 0 ? "PRAGMA synchronous=OFF;" : mode == 1 ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;");
    const TSQLResult result = Query("PRAGMA synchronous;");
    const char* value = result.Get(0);
    return value ? std::atoi(value) : 0;
}

bool TSQLBaseConnection::IntegrityCheck()
{
    if (NoHandle())
        return false;
    const TSQLResult result = Query("PRAGMA integrity_check;");
    const char* value = result.Get(0);
    // Passes only when the run succeeded and the first cell is exactly "ok"; a damaged database
    // reports its problems instead.
    return LastResult == SQLITE_OK && result.ColumnCount() > 0 && value && std::strcmp(value, "ok") == 0;
}

bool TSQLBaseConnection::ExistObject(const char* type, const std::string& name)
{
    if (NoHandle())
        return false;
    // The type is placed into the text as given (ExistTable and ExistView pass fixed words), while
    // the name is bound to the "?".
    const std::string sql = std::string("SELECT name FROM sqlite_master WHERE type='") + type + "' AND name=? LIMIT 1;";
    return Query(sql, {name}).RowCount() > 0;
}

bool TSQLBaseConnection::ExistTable(const std::string& name) { return ExistObject("table", name); }

bool TSQLBaseConnection::ExistView(const std::string& name) { return ExistObject("view", name); }

bool TSQLBaseConnection::ExecChecked(const std::string& sql)
{
    if (NoHandle())
        return false;
    return Exec(sql) == SQLITE_OK;
}

bool TSQLBaseConnection::DeleteFrom(const std::string& table)
{
    return ExecChecked("DELETE FROM " + QuoteName(table) + " ;");
}

bool TSQLBaseConnection::DropView(const std::string& name)
{
    return ExecChecked("DROP VIEW " + QuoteName(name) + " ;");
}

bool TSQLBaseConnection::DropTable(const std::string& name)
{
    return ExecChecked("DROP TABLE " + QuoteName(name) + " ;");
}

std::string TSQLBaseConnection::BuildInsert(const std::string& table, const std::string& values, bool replace)
{
    // For example, BuildInsert("t", "1,'a'", true) gives "REPLACE INTO 't' VALUES(1,'a');".
    return std::string(replace ? "REPLACE" : "INSERT") + " INTO " + QuoteName(table) + " VALUES(" + values + ");";
}

} // namespace SQLite
