/*
 * Runs console SQL text on the interface database through the SQLite C API. RunConsoleSql takes
 * the database hold, installs a progress handler that asks the stop test, then prepares the text's
 * statements one after another. Collect steps each prepared statement into a TConsoleRows, reading
 * values through ReadCell and trimming them to the limits. GetColumnWidth and TidySql help the
 * console lay out an answer and prepare a typed line.
 */
#include "project/admin/console/console_sql_runner.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "project/admin/console/database_hold.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

constexpr const char* NullText = "(null)";

// Each prepared statement is finalized when its TStatement leaves scope, early returns included.
struct TFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// Only blanks, line breaks and semicolons.
bool IsEmptyTail(const char* tail)
{
    // A null tail counts as empty: "select 1; ;\r\n" leaves " ;\r\n", which passes, while "select
    // 1; select 2" does not.
    for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != ';' && *tail != '\t' && *tail != '\r' && *tail != '\n')
            return false;
    return true;
}

// The value of a cell; only the first bytes of a long text or blob are copied (SQLite gives
// the bytes of a blob or text without a converted copy).
TConsoleRows::TCell ReadCell(sqlite3_stmt* statement, int column, const TConsoleLimits& limits, bool& cut)
{
    cut = false;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const auto size = size_t(sqlite3_column_bytes(statement, column));
        if (!bytes || size == 0)
            return std::string();
        // With CellBytes 100, a 5000-byte "<root>..." value is kept whole, a 5000-byte plain text
        // keeps 100 bytes, and a document above DocumentBytes also keeps only 100.
        const size_t limit = bytes[0] == '<' ? std::max(limits.DocumentBytes, limits.CellBytes) : limits.CellBytes;
        cut = size > limit;
        return std::string(bytes, cut ? std::min(size, limits.CellBytes) : size);
    }
    default: {
        // Integer and real values arrive as text; a null pointer is reported as NULL.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (!text)
            return std::nullopt;
        return std::string(text, size_t(sqlite3_column_bytes(statement, column)));
    }
    }
}

// Steps the statement into rows, keeping what limits allows; the final step code.
int Collect(sqlite3_stmt* statement, TConsoleRows& rows, const TConsoleLimits& limits)
{
    // The result is reset for each statement, so after several statements only the last one's rows
    // remain.
    rows = TConsoleRows();
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        rows.Names.emplace_back(name ? name : "");
    }
    const bool readOnly = sqlite3_stmt_readonly(statement) != 0;
    size_t kept = 0;
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        // Past the limits rows are dropped and RowsCut is set; a read-only statement is abandoned
        // as done, while a writing one keeps stepping so that all its changes are made.
        if (rows.Rows.size() >= limits.Rows || kept >= limits.AnswerBytes) {
            rows.RowsCut = true;
            if (readOnly)
                return SQLITE_DONE;
            continue;
        }
        auto& row = rows.Rows.emplace_back();
        for (int i = 0; i < columns; ++i) {
            bool cut = false;
            row.push_back(ReadCell(statement, i, limits, cut));
            // Each cell adds the size of its optional object plus its bytes, so all-NULL rows also
            // count; the test runs before a row, so the last kept row may pass AnswerBytes.
            kept += sizeof(TConsoleRows::TCell) + (row.back() ? row.back()->size() : 0);
            if (cut)
                rows.CutCells.emplace(rows.Rows.size() - 1, size_t(i));
        }
    }
    return code;
}

// Virtual machine steps between two stop tests.
constexpr int StopTestSteps = 1000;

// Asks the stop test while the handle runs statements; removed again at the end of the scope.
class TStopWatch {
public:
    TStopWatch(sqlite3* handle, const TConsoleStop& stop) : Handle(handle), Stop(stop)
    {
        // SQLite calls Test every StopTestSteps virtual machine steps; a nonzero return interrupts
        // the statement with SQLITE_INTERRUPT.
        if (Stop)
            sqlite3_progress_handler(Handle, StopTestSteps, &TStopWatch::Test, this);
    }
    ~TStopWatch()
    {
        if (Stop)
            sqlite3_progress_handler(Handle, 0, nullptr, nullptr);
    }
    TStopWatch(const TStopWatch&) = delete;
    TStopWatch& operator=(const TStopWatch&) = delete;

private:
    static int Test(void* watch) { return static_cast<TStopWatch*>(watch)->Stop() ? 1 : 0; }

    sqlite3* const Handle;
    // Only a reference is kept, so the stop function must outlive the watch.
    const TConsoleStop& Stop;
};

} // namespace

TConsoleRun RunConsoleSql(TSQLBase& database, const std::string& sql, bool readOnly, const TConsoleLimits& limits,
                          const TConsoleStop& stop)
{
    TConsoleRun run;
    const TDatabaseHold hold(database);
    // The hold is tried once; when another thread has it, nothing is prepared and the run is Busy.
    if (!hold.Held()) {
        run.Code = SQLITE_BUSY;
        run.Busy = true;
        return run;
    }
    SQLite::TSQLBaseConnection* const connection = database.GetConnection();
    sqlite3* const handle = connection ? connection->Handle() : nullptr;
    if (!database.IsConnected() || !handle) {
        run.Code = SQLITE_ERROR;
        run.Error = "null pointer 'sqldatabase'";
        return run;
    }
    const TStopWatch watch(handle, stop);
    const char* text = sql.c_str();
    bool first = true;
    while (text && *text) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        // Length -1 lets SQLite read to the terminating nul; tail points past the prepared
        // statement, where the loop goes on.
        run.Code = sqlite3_prepare_v2(handle, text, -1, &raw, &tail);
        const TStatement statement(raw);
        if (run.Code != SQLITE_OK) {
            run.Error = sqlite3_errmsg(handle);
            run.Result = TConsoleRows();
            return run;
        }
        // In read-only mode "select 1; delete from t" is refused before anything runs; a text that
        // prepares to no statement is refused too.
        if (readOnly && (!first || !statement || !IsEmptyTail(tail) || !sqlite3_stmt_readonly(raw))) {
            run.Refused = true;
            run.Result = TConsoleRows();
            return run;
        }
        text = tail;
        // Text between two semicolons prepares to no statement and is skipped.
        if (!statement)
            continue;
        first = false;
        run.Code = Collect(raw, run.Result, limits);
        if (run.Code != SQLITE_DONE) {
            run.Interrupted = run.Code == SQLITE_INTERRUPT;
            run.Error = sqlite3_errmsg(handle);
            run.Result = TConsoleRows();
            return run;
        }
        // Each finished statement turns SQLITE_DONE into SQLITE_OK, which callers read as success.
        run.Code = SQLITE_OK;
    }
    return run;
}

int GetColumnWidth(const TConsoleRows& result, int column)
{
    const auto index = int16_t(column);
    if (result.Rows.empty() || result.Names.empty() || index < 0 || size_t(index) >= result.Names.size())
        return 0;
    // Width is the longest byte length of the name and the cells, NULL counting as six: name "id"
    // with cells "7" and NULL gives 6.
    size_t width = result.Names[size_t(index)].size();
    for (const auto& row : result.Rows)
        if (size_t(index) < row.size())
            width = std::max(width, row[size_t(index)] ? row[size_t(index)]->size() : std::char_traits<char>::length(NullText));
    return int(width);
}

bool TidySql(std::string& sql)
{
    // Quotes inside literals change too: select "a" becomes select 'a';
    std::replace(sql.begin(), sql.end(), '"', '\'');
    if (sql.empty())
        return false;
    if (sql.back() != ';')
        sql += ';';
    return true;
}
