#pragma once
// Steps shared by the constructors that create the interface's tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "generic/sqlite/sqlite.h"

class TSQLBase;

namespace SQLSchema {

// Creates the table from its layout when it does not exist; true when it was created now.
bool CreateMissing(SQLite::TSQLBaseConnection& connection, const std::string& table,
                   const SQLite::TColumn* columns);
// Drops the table when it exists.
void DropExisting(SQLite::TSQLBaseConnection& connection, const std::string& table);
// Creates a missing table with its default rows (one INSERT per ready VALUES list, in order)
// and then the statements of after (a trigger), all in one transaction: a start that is
// interrupted leaves the table missing, never without its rows. True when it was created now.
bool CreateWithRows(TSQLBase& object, const std::string& table, const SQLite::TColumn* columns,
                    const std::vector<std::string>& rows, const std::string& after = std::string());
// One INSERT per ready VALUES list, in order, inside one transaction when asked.
void InsertRows(TSQLBase& object, const std::string& table, const std::vector<std::string>& rows,
                bool inTransaction);
// A value of a query as a decimal integer: leading blanks, an optional sign, the digits up
// to the first other character; 0 for a null or a text that does not start with a number.
int64_t Number(const char* text);
// The first value of a query; none when no row came.
std::optional<std::string> FirstValue(SQLite::TSQLBaseConnection& connection, const std::string& sql,
                                      const SQLite::TSQLParams& params = {});

} // namespace SQLSchema
