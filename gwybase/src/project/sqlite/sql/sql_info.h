#pragma once
// Column types of database tables, read from the database, for the web interface.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TSQLBase;

struct TSQLColumnInfo {
    int32_t type = 0; // type code of the table layouts (1 integer, 2 float, 3 text, 4 blob, 0 none)
    bool primaryKey = false;
    bool notNull = false;
};

class TSQLInfo {
public:
    using TColumnMap = std::map<std::string, TSQLColumnInfo>;
    using TTableMap = std::map<std::string, TColumnMap>;

    // Throws "SQLBase" for a null base.
    explicit TSQLInfo(TSQLBase* base);

    bool HasTable(const std::string& table) const;
    // -1: empty names, or the table not described; 0: the column is not known.
    int32_t GetColumnType(const std::string& table, const std::string& column) const;
    // The described table has the column (name compared in lower case).
    bool HasColumn(const std::string& table, const std::string& column) const;
    // Reads the table's columns; the table name is lower-cased in place.
    bool CreateTableInfo(std::string& table);
    // Adds a table without columns, when described tables exist.
    void AddTable(const std::string& table);
    void Clear();

    // Type code of a declared column type (exact comparison).
    static int32_t TypeCode(const std::string& declared);

private:
    TSQLBase* base_;
    std::unique_ptr<TTableMap> tables_;
};
