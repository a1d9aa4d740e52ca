#pragma once
// JSON values of data API writes as bound SQL parameters, and the path forms of table names.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "generic/sqlite/sqlite.h"

class TSQLBase;

namespace gui_data {

enum class TValueUse {
    Update, // reals truncated toward zero to a 32-bit integer
    Insert, // reals in fixed notation with six decimals
};

// The parameter of a value for a column of the type code: numbers as integers, booleans as
// 0 and 1, texts with '"' turned into "'"; null, arrays and objects as NULL (the text "NULL"
// in a text column), with a line on standard error.
SQLite::TSQLValue BindValue(const Json::Value& value, int32_t columnType, TValueUse use);
// The parameter of a key value: a text as it is, any other value as an integer.
SQLite::TSQLValue BindKey(const Json::Value& value);
// The database of the object has a view (or a table or view) of that name, compared
// without case as SQL names are.
bool IsView(TSQLBase* base, const std::string& name);
bool IsTableOrView(TSQLBase* base, const std::string& name);
// A read of the whole table or view: views have no row id.
std::string WholeTable(TSQLBase* base, const std::string& table);
// The text with every "from" turned into "to".
std::string Replaced(std::string text, char from, char to);

} // namespace gui_data
