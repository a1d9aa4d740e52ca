/*
 * Gives every data-access object its connection and the statements common to all of them. A master
 * built from a file name owns a plain connection. An object built from a master wraps the master's
 * connection in a sharing connection and copies its file name. The statement methods take the
 * object's own lock and check for an open handle before they run anything.
 */
#include "project/sqlite/sql/sql_base.h"

#include "project/automate/reservation.h"

TSQLBase::TSQLBase(const std::string& name)
    : DatabaseName(name), Connection(std::make_unique<SQLite::TSQLConnection>())
{
}

TSQLBase::TSQLBase(TSQLBase* master)
{
    if (!master)
        throw TMyException("SQLBase", __FILE__, __LINE__, "TSQLBase");
    // Only a master whose connection is a TSQLConnection can be shared; any other master throws
    // "SQLDataBase".
    auto* owner = dynamic_cast<SQLite::TSQLConnection*>(master->Connection.get());
    if (!owner)
        throw TMyException("SQLDataBase", __FILE__, __LINE__, "TSQLBase");
    Connection = std::make_unique<SQLite::TSQLShareConnection>(owner);
    DatabaseName = master->DatabaseName;
}

TSQLBase::~TSQLBase()
{
    scope_lock lock(*this);
    if (Connection) {
        Connection->Close();
        Connection.reset();
    }
}

bool TSQLBase::Open()
{
    scope_lock lock(*this);
    return Connection && Connection->Open(DatabaseName, false) == SQLite::kOk;
}

int TSQLBase::Execute(const xstring& sql, SQLite::TSQLResult* result)
{
    return Execute(sql, SQLite::TSQLParams(), result);
}

int TSQLBase::Execute(const std::string& sql, const SQLite::TSQLParams& params, SQLite::TSQLResult* result)
{
    scope_lock lock(*this);
    if (!IsConnected() || sql.empty())
        return SQLite::kError;
    // Reset before the call, because when a result is wanted the code handed back is LastResult as
    // the query leaves it, not a return value.
    Connection->LastResult = SQLite::kOk;
    // Without a result the code is Exec's own, and the plain form is used when nothing is to be
    // bound.
    if (!result)
        return params.empty() ? Connection->Exec(sql) : Connection->Exec(sql, params);
    *result = Connection->Query(sql, params);
    return Connection->LastResult;
}

bool TSQLBase::GetTables(xstring& out)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    out.clear();
    const SQLite::TSQLResult result = Connection->Query(
        "SELECT tbl_name FROM sqlite_master WHERE type=='table' AND tbl_name NOT NULL ORDER BY tbl_name;");
    const auto& rows = result.Rows();
    if (rows.empty())
        return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = rows[i][0];
        // Tables are skipped by substring, so any table whose name merely contains one of these
        // parts is left out as well.
        if (name.find("_content") != std::string::npos || name.find("_segdir") != std::string::npos ||
            name.find("_segments") != std::string::npos)
            continue;
        // For rows "A" and "B_content" the output is "A|", because the separator depends on the
        // row position, not on what is kept.
        out += name;
        // A '|' after the last name, when only skipped tables follow, is kept on purpose.
        if (i + 1 < rows.size())
            out += '|';
    }
    return !out.empty();
}

bool TSQLBase::Insert(const std::string& table, const std::string& values, bool replace)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    return Connection->Exec(SQLite::TSQLBaseConnection::BuildInsert(table, values, replace)) == SQLite::kOk;
}

void WriteInt64(xstream& stream, int64_t value) { stream << static_cast<long long>(value); }

bool ReservationSequenceLess(const TReservationData& a, const TReservationData& b)
{
    // Only the low 32 bits are compared. A signed Sequence of -1 compares as 4294967295 and so
    // sorts after every non-negative value.
    return static_cast<uint32_t>(a.Sequence) < static_cast<uint32_t>(b.Sequence);
}
