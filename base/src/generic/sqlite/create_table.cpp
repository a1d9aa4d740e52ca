// CREATE TABLE statements from table layouts.
#include "generic/sqlite/base_connection.h"

namespace SQLite {

namespace {

// Type text of a column of an ordinary table, with its suffixes.
std::string ColumnDefinition(const TColumn& column)
{
    // A type code without a case gives empty type text, so only NOT NULL, if set, follows the
    // name.
    const int32_t type = LayoutNumber(column.type);
    const bool notNull = LayoutNumber(column.notNull) == 1;
    std::string text;
    switch (type) {
    case ctInteger:
    case ctBool:
        text = "INTEGER";
        break;
    case ctText:
        text = "TEXT";
        break;
    case ctBlob:
        text = "BLOB";
        break;
    case ctVarChar:
        text = "VARCHAR(" + column.size + ")";
        break;
    case ctNumeric:
        text = "NUMERIC";
        break;
    // A row key returns early, so it never gets NOT NULL. Its not-null flag means ON CONFLICT
    // REPLACE, and size 0 adds AUTOINCREMENT: LayoutColumn("id", ctRowKey) gives "INTEGER PRIMARY
    // KEY AUTOINCREMENT".
    case ctRowKey:
        text = "INTEGER PRIMARY KEY";
        if (notNull)
            text += " ON CONFLICT REPLACE";
        if (LayoutNumber(column.size) == 0)
            text += " AUTOINCREMENT";
        return text;
    default:
        break;
    }
    if (notNull)
        text += " NOT NULL";
    return text;
}

} // namespace

std::string TSQLBaseConnection::BuildCreateTable(const std::string& name, const TColumn* columns)
{
    // A null array or an empty first name gives "CREATE TABLE IF NOT EXISTS 'name' ();".
    const bool hasColumns = columns && !columns[0].name.empty();
    const int32_t firstType = hasColumns ? LayoutNumber(columns[0].type) : ctUntyped;
    // The first column's type decides on a full-text virtual table, whose columns are then written
    // as names only.
    const bool isVirtual = firstType == ctFts3 || firstType == ctFts4;

    std::string sql = "CREATE ";
    if (isVirtual)
        sql += "VIRTUAL ";
    sql += "TABLE ";
    if (!isVirtual)
        sql += "IF NOT EXISTS ";
    sql += QuoteName(name) + " ";
    if (isVirtual)
        sql += firstType == ctFts3 ? "USING fts3" : "USING fts4";
    sql += "(";
    for (const TColumn* column = columns; hasColumns && !column->name.empty(); ++column) {
        if (column != columns)
            sql += ",";
        sql += QuoteName(column->name) + " ";
        if (!isVirtual)
            sql += ColumnDefinition(*column);
    }
    sql += ");";
    return sql;
}

bool TSQLBaseConnection::CreateTable(const std::string& name, const TColumn* columns, bool dropFirst)
{
    if (NoHandle())
        return false;
    if (dropFirst && ExistTable(name)) {
        DropTable(name);
        // The drop's outcome is discarded, and the create's own code alone decides the return.
        LastResult = kOk;
    }
    return Exec(BuildCreateTable(name, columns)) == kOk;
}

} // namespace SQLite
