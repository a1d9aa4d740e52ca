/*
 * Helpers for creating, filling and dropping tables and for reading single values. CreateWithRows
 * takes the object's lock before opening a TSQLTransaction. The transaction holds the handle lock
 * until COMMIT or ROLLBACK, so any early return rolls the new table back. Number is the parser
 * that SQLRow and TSQLPOS use for column text.
 */
#include "project/sqlite/sql/sql_schema.h"

#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace SQLSchema {

bool CreateMissing(SQLite::TSQLBaseConnection& connection, const std::string& table,
                   const SQLite::TColumn* columns)
{
    if (connection.ExistTable(table))
        return false;
    return connection.CreateTable(table, columns, false);
}

void DropExisting(SQLite::TSQLBaseConnection& connection, const std::string& table)
{
    if (connection.ExistTable(table))
        connection.DropTable(table);
}

bool CreateWithRows(TSQLBase& object, const std::string& table, const SQLite::TColumn* columns,
                    const std::vector<std::string>& rows, const std::string& after)
{
    scope_lock lock(object);
    SQLite::TSQLBaseConnection* connection = object.GetConnection();
    // An existing table returns false without its rows being touched, so default rows are inserted
    // only when the table is created.
    if (!object.IsConnected() || connection->ExistTable(table))
        return false;
    TSQLTransaction transaction(object);
    if (!transaction.IsActive() || !connection->CreateTable(table, columns, false))
        return false;
    // A default row that fails is left out, as before; the table still comes with the others.
    for (const std::string& values : rows)
        object.Insert(table, values);
    if (!after.empty())
        connection->Exec(after);
    // If COMMIT fails, this returns false and the destructor rolls back, leaving the table
    // missing.
    return transaction.Commit();
}

void InsertRows(TSQLBase& object, const std::string& table, const std::vector<std::string>& rows,
                bool inTransaction)
{
    scope_lock lock(object);
    if (!inTransaction) {
        for (const std::string& values : rows)
            object.Insert(table, values);
        return;
    }
    // If BEGIN fails, the inserts still run, each on its own, and Commit merely returns false;
    // that result is ignored.
    TSQLTransaction transaction(object);
    for (const std::string& values : rows)
        object.Insert(table, values);
    transaction.Commit();
}

int64_t Number(const char* text)
{
    if (!text)
        return 0;
    // Only spaces are skipped. A tab or any other leading character gives 0.
    while (*text == ' ')
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    return static_cast<int64_t>(negative ? 0 - value : value);
}

std::optional<std::string> FirstValue(SQLite::TSQLBaseConnection& connection, const std::string& sql,
                                      const SQLite::TSQLParams& params)
{
    // An empty params list selects the plain Query overload.
    const SQLite::TSQLResult result = params.empty() ? connection.Query(sql) : connection.Query(sql, params);
    if (const char* value = result.Get(0))
        return value;
    return std::nullopt;
}

} // namespace SQLSchema
