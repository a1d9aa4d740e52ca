#pragma once
// Reading the values of the current row of a query result.
#include <cstdint>

#include "generic/sqlite/sqlite.h"
#include "generic/string/xstring.h"
#include "project/sqlite/sql/sql_schema.h"

namespace SQLRow {

// Text of a column of the current row; empty for NULL or a missing column.
inline xstring Text(const SQLite::TSQLResult& row, const char* column)
{
    const char* value = row.Get(column);
    return value ? xstring(value) : xstring();
}

// A column of the current row as a decimal number; 0 for NULL or text.
inline int64_t Number(const SQLite::TSQLResult& row, const char* column)
{
    return SQLSchema::Number(row.Get(column));
}

// The same, kept to 32 bits.
inline int32_t Int32(const SQLite::TSQLResult& row, const char* column)
{
    return static_cast<int32_t>(Number(row, column));
}

} // namespace SQLRow
