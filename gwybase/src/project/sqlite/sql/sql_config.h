#pragma once
// The configuration store: (Section, Key, Value) texts in one table, read and written
// without a cache. Values go into SQL as bound parameters and are stored as given.
#include <cstdint>
#include <string>
#include <type_traits>

#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_base.h"

class TSQLConfig : public TSQLBase {
public:
    // Shares the master's connection; works on "Interface.Config".
    explicit TSQLConfig(TSQLBase* master);
    // A connection of its own to the file, on the given table.
    TSQLConfig(const std::string& fileName, const std::string& table);

    bool Exists(const std::string& section, const std::string& key);
    // Deletes the key's rows, or the whole section's rows for an empty key.
    void Delete(const std::string& section, const std::string& key);
    // True when the row was written.
    bool SetValue(const std::string& section, const std::string& key, const std::string& value);
    // Stores the number as unsigned decimal text.
    void SetValue(const std::string& section, const std::string& key, uint32_t value);
    // Adds 1 to the stored number (a missing one, or -1, gives 1) and returns the new
    // value; 0 when it could not be stored.
    uint32_t IncrementValue(const std::string& section, const std::string& key);
    // The value IncrementValue would give now, without storing it; 0 without a connection.
    uint32_t PeekIncrement(const std::string& section, const std::string& key);
    // Stores a counter's value inside a transaction of the shared handle: takes no lock of
    // this object, so the caller takes it before the transaction begins. True when written.
    bool StoreCounterUnlocked(const std::string& section, const std::string& key, uint32_t value);
    // The number after a stored counter text (null: none stored; -1 stored: 1).
    static uint32_t NextCounterValue(const char* stored);
    // The number after a counter value (4294967295, which is -1: 1).
    static uint32_t NextCounterValue(uint32_t value) { return static_cast<int32_t>(value) == -1 ? 1u : value + 1u; }

    // Takes no lock of its own: callers hold theirs. The default for a missing key.
    void GetValue(const std::string& section, const std::string& key, std::string& out, const char* defaultValue);
    void GetString(const std::string& section, const std::string& key, xstring& out, const char* defaultValue);
    // Empty: the default; "0" and "false" in any case: false; anything else: true.
    void ReadBool(const std::string& section, const std::string& key, bool& out, bool defaultValue);
    bool GetBool(const std::string& section, const std::string& key, bool defaultValue);
    // The first word (xstring) or the leading number (int, long, unsigned long) of the
    // value; the default when the value is empty.
    template <typename T>
    void Get(const std::string& section, const std::string& key, T& out, const std::type_identity_t<T>& defaultValue);

    // System/HalvikDate as a date ("YYYYMMDD"); the invalid value when empty.
    xtime GetHalvikDate();
    // System/HalvikVersion; "0" when there is none.
    xstring GetHalvikVersion();

    const std::string& GetTableName() const { return TableName; }

protected:
    xstring ResultText;
    std::string TableName;

private:
    // Updates the first row of the key or inserts one; true when the write succeeded.
    bool Upsert(const std::string& section, const std::string& key, const std::string& value);
    std::string Table() const { return SQLite::QuoteName(TableName); }
};

extern template void TSQLConfig::Get<xstring>(const std::string&, const std::string&, xstring&, const xstring&);
extern template void TSQLConfig::Get<int>(const std::string&, const std::string&, int&, const int&);
extern template void TSQLConfig::Get<long>(const std::string&, const std::string&, long&, const long&);
extern template void TSQLConfig::Get<unsigned long>(const std::string&, const std::string&, unsigned long&,
                                                    const unsigned long&);
