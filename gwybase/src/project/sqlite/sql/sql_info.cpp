#include "project/sqlite/sql/sql_info.h"

#include <cstdlib>

#include "project/sqlite/sql/sql_base.h"

namespace {

void LowerAscii(std::string& text)
{
    // Only A to Z change; all other bytes, including non-ASCII ones, stay as they are.
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
}

} // namespace

TSQLInfo::TSQLInfo(TSQLBase* base) : base_(base)
{
    if (!base_)
        throw TMyException("SQLBase", __FILE__, __LINE__, "TSQLInfo");
}

// Table names are not lower-cased here, so a name must match the form it was stored in.
bool TSQLInfo::HasTable(const std::string& table) const { return tables_ && tables_->count(table) > 0; }

int32_t TSQLInfo::GetColumnType(const std::string& table, const std::string& column) const
{
    if (table.empty() || column.empty() || !tables_)
        return -1;
    const auto found = tables_->find(table);
    if (found == tables_->end())
        return -1;
    std::string name = column;
    LowerAscii(name);
    const auto entry = found->second.find(name);
    return entry == found->second.end() ? 0 : entry->second.type;
}

bool TSQLInfo::HasColumn(const std::string& table, const std::string& column) const
{
    if (!tables_)
        return false;
    const auto found = tables_->find(table);
    if (found == tables_->end())
        return false;
    std::string name = column;
    LowerAscii(name);
    return found->second.count(name) > 0;
}

int32_t TSQLInfo::TypeCode(const std::string& declared)
{
    // Matching is exact: "INTEGER" gives ctInteger, but "Integer" or "VARCHAR(20)" give ctUntyped.
    static const std::map<std::string, int32_t> kCodes = {
        {"INTEGER", SQLite::ctInteger}, {"BOOL", SQLite::ctInteger}, {"NUMERIC", SQLite::ctInteger},
        {"integer", SQLite::ctInteger}, {"FLOAT", SQLite::ctFloat},  {"DOUBLE", SQLite::ctFloat},
        {"TEXT", SQLite::ctText},       {"CHAR", SQLite::ctText},    {"VARCHAR", SQLite::ctText},
        {"text", SQLite::ctText},       {"BLOB", SQLite::ctBlob},
    };
    const auto found = kCodes.find(declared);
    return found == kCodes.end() ? SQLite::ctUntyped : found->second;
}

bool TSQLInfo::CreateTableInfo(std::string& table)
{
    if (table.empty())
        return false;
    // The map exists from here on, even if reading the table then fails.
    if (!tables_)
        tables_ = std::make_unique<TTableMap>();
    // The lower-cased name is also the key the table is stored under, and it is handed back to the
    // caller.
    LowerAscii(table);
    SQLite::TSQLResult info;
    const int code = base_->Execute("PRAGMA table_info(" + SQLite::QuoteName(table) + ");", &info);
    if (code != SQLite::kOk || !info.First())
        return false;
    TColumnMap columns;
    do {
        const char* name = info.Get("name");
        const char* type = info.Get("type");
        if (!name || !type)
            throw TMyException("Info.GetValue(\"name\") && Info.GetValue(\"type\")", __FILE__, __LINE__,
                               "CreateTableInfo");
        const char* primaryKey = info.Get("pk");
        const char* notNull = info.Get("notnull");
        std::string column = name;
        LowerAscii(column);
        // pk and notnull are read with atoi, so a missing or zero value gives false. When two
        // column names lower-case alike, the first one is kept.
        columns.emplace(column, TSQLColumnInfo{TypeCode(type), primaryKey && std::atoi(primaryKey) != 0,
                                               notNull && std::atoi(notNull) != 0});
    } while (info.Next());
    (*tables_)[table] = std::move(columns);
    return true;
}

void TSQLInfo::AddTable(const std::string& table)
{
    // Does nothing before the first CreateTableInfo call, and keeps an existing entry's columns.
    if (tables_ && !table.empty())
        tables_->emplace(table, TColumnMap());
}

void TSQLInfo::Clear() { tables_.reset(); }
