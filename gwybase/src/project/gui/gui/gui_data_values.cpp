/*
 * Turns JSON values into SQLite parameter values for written columns and for keys, asks
 * sqlite_master whether an object of a name and type exists, and rewrites the characters of path
 * forms. Numbers that the target form cannot hold are clamped, written as decimal text or bound as
 * NULL instead of overflowing.
 */
#include "project/gui/gui/gui_data_values.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "project/sqlite/sql/sql_base.h"

namespace gui_data {

namespace {

// NaN gives 0, and other values are truncated and then clamped to the int32 range: 3.9 gives 3,
// -3.9 gives -3 and 5e9 gives 2147483647.
int64_t Truncated32(double value)
{
    if (std::isnan(value))
        return 0;
    const double truncated = std::trunc(value);
    if (truncated >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (truncated <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int64_t>(truncated);
}

// Values above INT64_MAX are bound as decimal text, because no 64-bit signed integer holds them.
SQLite::TSQLValue Unsigned(uint64_t value)
{
    if (value <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(value);
    return std::to_string(value);
}

} // namespace

SQLite::TSQLValue BindValue(const Json::Value& value, int32_t columnType, TValueUse use)
{
    switch (value.type()) {
    case Json::intValue:
        return static_cast<int64_t>(value.asInt64());
    case Json::uintValue:
        return Unsigned(value.asUInt64());
    case Json::realValue: {
        if (use == TValueUse::Update)
            return Truncated32(value.asDouble());
        // 400 bytes hold "%f" of any finite double, whose integer part has at most 309 digits; 2.5
        // is bound as "2.500000".
        char text[400] = {};
        std::snprintf(text, sizeof(text), "%f", value.asDouble());
        return std::string(text);
    }
    case Json::stringValue: {
        std::string text = value.asString();
        for (char& ch : text)
            if (ch == '"')
                ch = '\'';
        return text;
    }
    case Json::booleanValue:
        return static_cast<int64_t>(value.asBool() ? 1 : 0);
    default:
        std::cerr << "unsupported json type" << std::endl;
        if (columnType == SQLite::ctText)
            return std::string("NULL");
        return nullptr;
    }
}

SQLite::TSQLValue BindKey(const Json::Value& value)
{
    switch (value.type()) {
    case Json::stringValue:
        return value.asString();
    case Json::intValue:
        return static_cast<int64_t>(value.asInt64());
    case Json::uintValue:
        return Unsigned(value.asUInt64());
    case Json::realValue: {
        const double truncated = std::trunc(value.asDouble());
        // NaN fails this comparison too; magnitudes from 9.2e18, near the int64 limit, bind as
        // NULL.
        if (!(std::fabs(truncated) < 9.2e18))
            return nullptr;
        return static_cast<int64_t>(truncated);
    }
    case Json::booleanValue:
        return static_cast<int64_t>(value.asBool() ? 1 : 0);
    default:
        return nullptr;
    }
}

namespace {

bool HasObject(TSQLBase* base, const std::string& name, const std::string& types)
{
    if (!base || !base->IsConnected())
        return false;
    SQLite::TSQLResult result;
    // The name is bound as a parameter; types is spliced into the text and comes only from the
    // fixed lists below.
    return base->Execute("SELECT 1 FROM sqlite_master WHERE type IN (" + types + ") AND name=? COLLATE NOCASE;",
                         {name}, &result) == SQLite::kOk &&
           result.RowCount() > 0;
}

} // namespace

bool IsView(TSQLBase* base, const std::string& name) { return HasObject(base, name, "'view'"); }

bool IsTableOrView(TSQLBase* base, const std::string& name)
{
    // sqlite_master does not list itself, so it is accepted by name.
    return name == "sqlite_master" || HasObject(base, name, "'table','view'");
}

std::string WholeTable(TSQLBase* base, const std::string& table)
{
    return IsView(base, table) ? "SELECT * FROM " + SQLite::QuoteName(table) : std::string();
}

std::string Replaced(std::string text, char from, char to)
{
    for (char& ch : text)
        if (ch == from)
            ch = to;
    return text;
}

} // namespace gui_data
