/*
 * Stores configuration as Section, Key and Value rows of one table and reads them back as text,
 * booleans, numbers, a date and a version. An object shared from a master always uses
 * Interface.Config, while one built from a file names its own table. Writes go through Upsert,
 * which holds the connection's use and handle locks around a look-up and then either an UPDATE of
 * the found row or an INSERT. Counters are written as the decimal text of unsigned 32-bit values.
 * The readers pass the member ResultText as their buffer, so they read it under the object lock.
 */
#include "project/sqlite/sql/sql_config.h"

#include <cstdlib>
#include <sstream>

namespace {

const char* const kConfigTable = "Interface.Config";

} // namespace

TSQLConfig::TSQLConfig(TSQLBase* master) : TSQLBase(master), TableName(kConfigTable) {}

TSQLConfig::TSQLConfig(const std::string& fileName, const std::string& table)
    : TSQLBase(fileName), TableName(table)
{
}

bool TSQLConfig::Exists(const std::string& section, const std::string& key)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    return Connection->Query("SELECT Section FROM " + Table() + " WHERE Section=? AND Key=? LIMIT 1;", {section, key})
               .RowCount() > 0;
}

void TSQLConfig::Delete(const std::string& section, const std::string& key)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    // An empty key deletes every row of the section.
    if (key.empty())
        Connection->Exec("DELETE FROM " + Table() + " WHERE Section=?;", {section});
    else
        Connection->Exec("DELETE FROM " + Table() + " WHERE Section=? AND Key=?;", {section, key});
}

// The look-up and the write hold the handle's mutex, so that they form one step for
// every object on the shared handle.
bool TSQLConfig::Upsert(const std::string& section, const std::string& key, const std::string& value)
{
    // A reconnect may have closed the handle since the caller looked.
    const SQLite::TSQLUseLock use(*Connection);
    if (!IsConnected())
        return false;
    SQLite::TSQLHandleLock handleLock(*Connection);
    const SQLite::TSQLResult found =
        Connection->Query("SELECT _ROWID_,Value FROM " + Table() + " WHERE Section=? AND Key=? LIMIT 1;",
                          {section, key});
    // A null first cell means no row was found, and the pair is then inserted as a new row.
    if (const char* rowId = found.Get(0)) {
        const int64_t row = std::strtoll(rowId, nullptr, 10);
        // The update goes by rowid, so only the one row found changes, even if the pair occurs
        // more than once.
        return Connection->Exec("UPDATE " + Table() + " SET Value=? WHERE _ROWID_=? ;", {value, row}) == SQLite::kOk;
    }
    // VALUES(?,?,?) needs the table's columns to be Section, Key and Value, in that order.
    return Connection->Exec("INSERT INTO " + Table() + " VALUES(?,?,?);", {section, key, value}) == SQLite::kOk;
}

bool TSQLConfig::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
    scope_lock lock(*this);
    // Upsert checks the connection again under the use lock.
    return IsConnected() && Upsert(section, key, value);
}

// Unlike the text form, this one does not report a failed write.
void TSQLConfig::SetValue(const std::string& section, const std::string& key, uint32_t value)
{
    scope_lock lock(*this);
    if (IsConnected())
        Upsert(section, key, std::to_string(value));
}

uint32_t TSQLConfig::NextCounterValue(const char* stored)
{
    // A missing value starts the counter at 1.
    if (!stored)
        return 1;
    // Read as 64-bit, kept as 32-bit: 4294967295 is how -1 is stored.
    return NextCounterValue(static_cast<uint32_t>(std::strtoll(stored, nullptr, 10)));
}

uint32_t TSQLConfig::IncrementValue(const std::string& section, const std::string& key)
{
    scope_lock lock(*this);
    // The use lock is taken before the connectivity check, so the handle cannot be closed between
    // the check and the statements.
    const SQLite::TSQLUseLock use(*Connection);
    if (!IsConnected())
        return 0;
    SQLite::TSQLHandleLock handleLock(*Connection);
    const SQLite::TSQLResult found =
        Connection->Query("SELECT _ROWID_,Value FROM " + Table() + " WHERE Section=? AND Key=? LIMIT 1;",
                          {section, key});
    if (const char* rowId = found.Get(0)) {
        const uint32_t next = NextCounterValue(found.Get(1));
        const int64_t row = std::strtoll(rowId, nullptr, 10);
        const int code = Connection->Exec("UPDATE " + Table() + " SET Value=? WHERE _ROWID_=? ;",
                                          {std::to_string(next), row});
        // When the write fails the result is 0 rather than the new value.
        return code == SQLite::kOk ? next : 0;
    }
    const int code = Connection->Exec("INSERT INTO " + Table() + " VALUES(?,?,?);", {section, key, std::to_string(1)});
    // A new key starts at 1, the same value NextCounterValue gives when nothing is stored.
    return code == SQLite::kOk ? 1 : 0;
}

uint32_t TSQLConfig::PeekIncrement(const std::string& section, const std::string& key)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return 0;
    const SQLite::TSQLResult found =
        Connection->Query("SELECT Value FROM " + Table() + " WHERE Section=? AND Key=? LIMIT 1;", {section, key});
    // Gives the value IncrementValue would write next, without writing it; a missing key gives 1.
    return NextCounterValue(found.Get(0));
}

bool TSQLConfig::StoreCounterUnlocked(const std::string& section, const std::string& key, uint32_t value)
{
    // Takes no object lock of its own; Upsert still takes the use and handle locks.
    return IsConnected() && Upsert(section, key, std::to_string(value));
}

void TSQLConfig::GetValue(const std::string& section, const std::string& key, std::string& out,
                          const char* defaultValue)
{
    // Takes no lock itself; the readers here call it under the object lock with ResultText as out.
    SQLite::TSQLBaseConnection* connection = Connection.get();
    if (connection && connection->IsOpen()) {
        const SQLite::TSQLResult found = connection->Query(
            "SELECT Value FROM " + Table() + " WHERE Section=? AND Key=? LIMIT 1;", {section, key});
        if (const char* value = found.Get(0)) {
            out = value;
            return;
        }
    }
    // No open handle, no row or a null value gives the default, and a null default gives empty
    // text.
    out = defaultValue ? defaultValue : "";
}

void TSQLConfig::GetString(const std::string& section, const std::string& key, xstring& out,
                           const char* defaultValue)
{
    scope_lock lock(*this);
    GetValue(section, key, ResultText, defaultValue);
    out = ResultText;
}

void TSQLConfig::ReadBool(const std::string& section, const std::string& key, bool& out, bool defaultValue)
{
    scope_lock lock(*this);
    GetValue(section, key, ResultText, "");
    // After lower-casing, any text but 0 and false reads as true. "FALSE" gives false, "no" gives
    // true, and a missing or empty value gives the default.
    ResultText.ToLower();
    if (ResultText.empty())
        out = defaultValue;
    else
        out = ResultText != "0" && ResultText != "false";
}

bool TSQLConfig::GetBool(const std::string& section, const std::string& key, bool defaultValue)
{
    scope_lock lock(*this);
    bool value = defaultValue;
    ReadBool(section, key, value, defaultValue);
    return value;
}

template <typename T>
void TSQLConfig::Get(const std::string& section, const std::string& key, T& out,
                     const std::type_identity_t<T>& defaultValue)
{
    scope_lock lock(*this);
    GetValue(section, key, ResultText, "");
    if (ResultText.empty()) {
        out = defaultValue;
        return;
    }
    // For xstring only the first word is kept, so "a b" gives "a". For numbers, "12abc" gives 12.
    std::istringstream in(ResultText);
    if constexpr (std::is_same_v<T, xstring>) {
        std::string word;
        in >> word;
        out = word;
    } else {
        // A failed read gives 0; a number out of range the type's limit.
        T value{};
        in >> value;
        out = value;
    }
}

// Get is instantiated here for these four types.
template void TSQLConfig::Get<xstring>(const std::string&, const std::string&, xstring&, const xstring&);
template void TSQLConfig::Get<int>(const std::string&, const std::string&, int&, const int&);
template void TSQLConfig::Get<long>(const std::string&, const std::string&, long&, const long&);
template void TSQLConfig::Get<unsigned long>(const std::string&, const std::string&, unsigned long&,
                                             const unsigned long&);

xtime TSQLConfig::GetHalvikDate()
{
    scope_lock lock(*this);
    GetValue("System", "HalvikDate", ResultText, "");
    if (ResultText.empty())
        return xtime(false);
    return xtime(ResultText, "YYYYMMDD");
}

xstring TSQLConfig::GetHalvikVersion()
{
    scope_lock lock(*this);
    // A missing version reads as "0".
    GetValue("System", "HalvikVersion", ResultText, "0");
    return ResultText;
}
