// Pages of a table as JSON objects for the web interface.
#include <cstdlib>

#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_info.h"

namespace {

// The largest uint32_t. It stands for all rows when only an offset is given, and it bounds which
// integers TypedValue returns as numbers.
constexpr uint32_t kAllRows = 4294967295u;

} // namespace

Json::Value TSQLBase::TypedValue(const std::string& text, int32_t type)
{
    switch (type) {
    case SQLite::ctUntyped:
    case SQLite::ctInteger: {
        const long long number = std::strtoll(text.c_str(), nullptr, 10);
        // Values from 4294967295 upward stay text, so "5000000000" is returned as a string.
        // Negative values come out as Int64.
        if (number < static_cast<long long>(kAllRows))
            return Json::Value(static_cast<Json::Int64>(number));
        return Json::Value(text);
    }
    case SQLite::ctFloat:
        return Json::Value(std::atof(text.c_str()));
    default:
        // Any other column type, such as text or bool, keeps its text.
        return Json::Value(text);
    }
}

std::string TSQLBase::TableQuery(const std::string& table, const std::string& statement, uint32_t offset,
                                 uint32_t count)
{
    std::string sql = statement.empty() ? "SELECT _ROWID_,* FROM " + SQLite::QuoteName(table) : statement;
    // Examples: offset 0 and count 10 give " LIMIT 10"; offset 20 and count 0 give " LIMIT
    // 20,4294967295"; both 0 add no LIMIT. A supplied statement gets the same suffix, so it must
    // not already end with ';'.
    if (offset != 0 || count != 0) {
        const std::string countText = std::to_string(count == 0 ? kAllRows : count);
        sql += " LIMIT ";
        sql += offset == 0 ? countText : std::to_string(offset) + "," + countText;
    }
    sql += ';';
    return sql;
}

bool TSQLBase::QueryTableJson(const std::string& table, Json::Value& result, TSQLInfo* info, std::string& key,
                              const std::string& statement, uint32_t offset, uint32_t count)
{
    scope_lock lock(*this);
    if (!IsConnected() || table.empty())
        return false;
    if (info && !info->HasTable(table)) {
        std::string name = table;
        info->CreateTableInfo(name);
    }
    const SQLite::TSQLResult rows = Connection->Query(TableQuery(table, statement, offset, count));
    // When no key is given, dots become underscores, so "Mappings.Payment" becomes
    // "Mappings_Payment". A key supplied by the caller is kept.
    if (key.empty()) {
        key = table;
        for (char& ch : key) {
            if (ch == '.')
                ch = '_';
        }
    }
    // total is set even for an empty result. In that case the function returns without creating
    // the key entry.
    result["total"] = rows.RowCount();
    const auto& names = rows.ColumnNames();
    // Every column stays at -1 when info is null.
    std::vector<int32_t> types(names.size(), -1);
    for (size_t i = 0; info && i < names.size(); ++i)
        types[i] = info->GetColumnType(table, names[i]);
    if (rows.Rows().empty())
        return true;
    // One look-up of the list, and each row moved into it.
    Json::Value& list = result[key];
    for (const auto& row : rows.Rows()) {
        Json::Value object(Json::objectValue);
        // Stops at whichever is shorter, the name list or the row.
        for (size_t i = 0; i < names.size() && i < row.size(); ++i)
            object[names[i]] = TypedValue(row[i], types[i]);
        list.append(std::move(object));
    }
    return true;
}
