#include "project/admin/console/console_sql_runner.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "generic/sqlite/handle_lock.h"
#include "project/sqlite/sql/sql_base.h"

namespace {

constexpr const char* NullText = "(null)";

struct TFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// Only blanks, line breaks and semicolons.
bool IsEmptyTail(const char* tail)
{
    for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != ';' && *tail != '\t' && *tail != '\r' && *tail != '\n')
            return false;
    return true;
}

// Steps the statement into rows; the final step code.
int Collect(sqlite3_stmt* statement, TConsoleRows& rows)
{
    rows = TConsoleRows();
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        rows.Names.emplace_back(name ? name : "");
    }
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        auto& row = rows.Rows.emplace_back();
        for (int i = 0; i < columns; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            if (sqlite3_column_type(statement, i) == SQLITE_NULL || !text)
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(std::string(text, size_t(sqlite3_column_bytes(statement, i))));
        }
    }
    return code;
}

} // namespace

TConsoleRun RunConsoleSql(TSQLBase& database, const std::string& sql, bool readOnly)
{
    TConsoleRun run;
    scope_lock lock(database);
    SQLite::TSQLBaseConnection* const connection = database.GetConnection();
    if (!database.IsConnected() || !connection) {
        run.Code = SQLITE_ERROR;
        run.Error = "null pointer 'sqldatabase'";
        return run;
    }
    SQLite::TSQLHandleLock handleLock(*connection);
    sqlite3* const handle = connection->Handle();
    const char* text = sql.c_str();
    bool first = true;
    while (text && *text) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        run.Code = sqlite3_prepare_v2(handle, text, -1, &raw, &tail);
        const TStatement statement(raw);
        if (run.Code != SQLITE_OK) {
            run.Error = sqlite3_errmsg(handle);
            run.Result = TConsoleRows();
            return run;
        }
        if (readOnly && (!first || !statement || !IsEmptyTail(tail) || !sqlite3_stmt_readonly(raw))) {
            run.Refused = true;
            run.Result = TConsoleRows();
            return run;
        }
        text = tail;
        if (!statement)
            continue;
        first = false;
        run.Code = Collect(raw, run.Result);
        if (run.Code != SQLITE_DONE) {
            run.Error = sqlite3_errmsg(handle);
            run.Result = TConsoleRows();
            return run;
        }
        run.Code = SQLITE_OK;
    }
    return run;
}

int GetColumnWidth(const TConsoleRows& result, int column)
{
    const auto index = int16_t(column);
    if (result.Rows.empty() || result.Names.empty() || index < 0 || size_t(index) >= result.Names.size())
        return 0;
    size_t width = result.Names[size_t(index)].size();
    for (const auto& row : result.Rows)
        if (size_t(index) < row.size())
            width = std::max(width, row[size_t(index)] ? row[size_t(index)]->size() : std::char_traits<char>::length(NullText));
    return int(width);
}

bool TidySql(std::string& sql)
{
    std::replace(sql.begin(), sql.end(), '"', '\'');
    if (sql.empty())
        return false;
    if (sql.back() != ';')
        sql += ';';
    return true;
}
