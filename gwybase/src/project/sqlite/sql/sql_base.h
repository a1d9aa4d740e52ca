#pragma once
// Base of every data-access object: a lock and a connection to the interface database.
// The master opens the file; every other object shares the master's handle.
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "generic/exception/shared_lock.h"
#include "generic/sqlite/sqlite.h"
#include "generic/string/xstream.h"
#include "generic/string/xstring.h"

class TReservationData;
class TSQLInfo;
class XXML;

class TSQLBase : public TSharedLockEx {
public:
    // Master: owns a connection to the named file (not yet open).
    explicit TSQLBase(const std::string& name);
    // Shares the master's connection; throws "SQLBase" for a null master.
    explicit TSQLBase(TSQLBase* master);
    ~TSQLBase() override;

    // Master: opens the file for reading and writing. Sharing object: true when the
    // master is open.
    virtual bool Open();

    // Runs SQL text, into the result when one is given; the SQLite result code, 1
    // without a connection or for an empty text.
    int Execute(const xstring& sql, SQLite::TSQLResult* result = nullptr);
    // The same with values bound to the "?" of the text.
    int Execute(const std::string& sql, const SQLite::TSQLParams& params, SQLite::TSQLResult* result = nullptr);

    // Table names in name order joined by "|", without the shadow tables of full-text tables.
    bool GetTables(xstring& out);

    // INSERT (or REPLACE) of a ready VALUES list; its values must already be quoted.
    bool Insert(const std::string& table, const std::string& values, bool replace = false);

    // A page of a table (or of the given statement) as {"total": n, key: [rows]}, typed
    // by the table metadata when given. An empty key becomes the table name with "_"
    // for ".", handed back.
    bool QueryTableJson(const std::string& table, Json::Value& result, TSQLInfo* info, std::string& key,
                        const std::string& statement, uint32_t offset, uint32_t count);
    // A cell's text as the page's value for the column type (SQLite::ctInteger ...).
    static Json::Value TypedValue(const std::string& text, int32_t type);
    // The statement of such a page, with its LIMIT clause.
    static std::string TableQuery(const std::string& table, const std::string& statement, uint32_t offset,
                                  uint32_t count);

    // A table as an SQL script of lines ended by a carriage return: DROP and CREATE (or a
    // DELETE of the rows of the where clause), then one INSERT per row.
    bool ExportTable(const std::string& table, const std::string& path, const std::string& where = "",
                     bool append = false);
    // A table (or the given SELECT) as a SpreadsheetML workbook of text cells.
    bool ExportExcel(xstring table, XXML& document, const std::string& orderBy = "",
                     const std::string& statement = "");
    // A table as rows under "<root>\data" of the document.
    bool ExportXml(const std::string& table, XXML& document, const std::string& rowName = "");

    const std::string& GetDatabaseName() const { return DatabaseName; }
    SQLite::TSQLBaseConnection* GetConnection() const { return Connection.get(); }
    // A connection with an open handle.
    bool IsConnected() const { return Connection && Connection->IsOpen(); }

protected:
    std::string DatabaseName;
    std::unique_ptr<SQLite::TSQLBaseConnection> Connection;
};

// Writes a signed 64-bit number in decimal.
void WriteInt64(xstream& stream, int64_t value);

// Orders reservations by their Sequence, ascending, compared as unsigned 32-bit numbers.
bool ReservationSequenceLess(const TReservationData& a, const TReservationData& b);
