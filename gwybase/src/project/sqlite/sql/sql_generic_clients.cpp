/*
 * Keeps the client list (table Interface.Clients) and the live connector rows (table
 * Interface.Connector) of a TSQLGeneric database. Every method takes the object's own lock first,
 * and most of them do nothing or return a fixed result while IsConnected() is false. Connector
 * rows are tied to their connection handles through connectorRows_, which maps each handle to the
 * rowid its insert returned. AddConnector fills that map and the three removal methods drop
 * entries from it as well as rows from the table, so the map and the table must always be changed
 * together.
 */
#include <set>
#include <string>

#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_schema.h"

bool TSQLGeneric::IsClientEnabled(int32_t client)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0)
        return false;
    // Client numbers are stored as their unsigned 32-bit value, so a client of -1 is looked up as
    // 4294967295; client 0 never counts as enabled.
    return SQLSchema::FirstValue(*Connection, "SELECT Client FROM 'Interface.Clients' WHERE Client=? AND Disabled=0;",
                                 {int64_t(static_cast<uint32_t>(client))})
        .has_value();
}

void TSQLGeneric::SetClientDisabled(int32_t client, bool disabled)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0)
        return;
    Connection->Exec("UPDATE 'Interface.Clients' SET Disabled=? WHERE Client=?;",
                     {int64_t(disabled ? 1 : 0), int64_t(static_cast<uint32_t>(client))});
}

bool TSQLGeneric::GetNextClient(int32_t& client, bool includeDisabled)
{
    scope_lock lock(*this);
    if (!IsConnected()) {
        client = 0;
        return false;
    }
    // Walks the clients in ascending order: the caller starts with client 0 and passes back each
    // result, getting 0 and false after the last one. Rows with a NULL Client are skipped.
    std::string sql = "SELECT Client FROM 'Interface.Clients' WHERE Client>? AND Client NOT NULL ";
    if (!includeDisabled)
        sql += "AND Disabled=0 ";
    sql += "ORDER BY Client LIMIT 1;";
    const auto next = SQLSchema::FirstValue(*Connection, sql, {int64_t(client)});
    // When there is no further row the result is 0, which both ends the walk and resets the
    // cursor.
    client = next ? static_cast<int32_t>(SQLSchema::Number(next->c_str())) : 0;
    return client != 0;
}

bool TSQLGeneric::RegisterClient(int32_t client, const std::string& hotel)
{
    scope_lock lock(*this);
    // Returns true when nothing was written for missing input, after an insert and after a change
    // of hotel; it is false only when the stored hotel already equals the given one.
    if (!IsConnected() || client == 0 || hotel.empty())
        return true;
    const int64_t key = static_cast<uint32_t>(client);
    const auto stored =
        SQLSchema::FirstValue(*Connection, "SELECT Hotel FROM 'Interface.Clients' WHERE Client=?;", {key});
    if (!stored) {
        Connection->Exec("INSERT INTO 'Interface.Clients' (Client,Hotel,Disabled) VALUES (?,?,0);", {key, hotel});
        return true;
    }
    if (*stored == hotel)
        return false;
    // Moving a client to another hotel also enables it again.
    Connection->Exec("UPDATE 'Interface.Clients' SET Hotel=?,Disabled=0 WHERE Client=?;", {hotel, key});
    return true;
}

bool TSQLGeneric::AddConnector(uint32_t cid, const TConnectionHandle& link, const std::string& ip,
                               const std::string& uuid, const std::string& machine, const std::string& version,
                               uint16_t port, bool ssl)
{
    scope_lock lock(*this);
    // Each handle gets at most one row; a second add for the same handle returns false without
    // touching the table.
    if (!IsConnected() || !link.IsValid() || connectorRows_.contains(link))
        return false;
    // Port 65535 is written as 0.
    const int64_t storedPort = port == 65535 ? 0 : port;
    const auto row = SQLSchema::FirstValue(
        *Connection,
        "INSERT INTO 'Interface.Connector' (CID,Socket,IP,Machine,Port,SSL,UUID,TimeStamp,Version) "
        "VALUES (?,?,?,?,?,?,?,datetime('now','localtime'),?) RETURNING rowid;",
        {int64_t(cid), int64_t(link.Socket), ip, machine, storedPort, int64_t(ssl ? 1 : 0), uuid, version});
    if (!row)
        return false;
    // The rowid kept here is what DeleteConnector later deletes by.
    connectorRows_[link] = SQLSchema::Number(row->c_str());
    return true;
}

void TSQLGeneric::DeleteConnector(const TConnectionHandle& link)
{
    scope_lock lock(*this);
    const auto row = connectorRows_.find(link);
    if (row == connectorRows_.end())
        return;
    const int64_t rowId = row->second;
    // The map entry goes even when the database is not connected, so the handle can be added
    // again.
    connectorRows_.erase(row);
    if (IsConnected())
        Connection->Exec("DELETE FROM 'Interface.Connector' WHERE rowid=?;", {rowId});
}

void TSQLGeneric::DeleteConnectorByUUID(const std::string& uuid, uint32_t cid)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    std::string sql = "DELETE FROM 'Interface.Connector' WHERE UUID=?";
    SQLite::TSQLParams params = {uuid};
    // With cid 0, every connector with the UUID is deleted, whatever its CID.
    if (cid != 0) {
        sql += " AND CID=?";
        params.emplace_back(int64_t(cid));
    }
    const SQLite::TSQLResult deleted = Connection->Query(sql + " RETURNING rowid;", params);
    std::set<int64_t> rowIds;
    for (const auto& values : deleted.Rows())
        rowIds.insert(SQLSchema::Number(values[0].c_str()));
    // The rowids returned by the delete show which handles lost their rows; those map entries are
    // dropped so the map keeps matching the table.
    std::erase_if(connectorRows_, [&](const auto& entry) { return rowIds.contains(entry.second); });
}

void TSQLGeneric::ClearConnectors()
{
    scope_lock lock(*this);
    // The map is emptied even when the table cannot be reached.
    connectorRows_.clear();
    if (IsConnected() && Connection->ExistTable("Interface.Connector"))
        Connection->DeleteFrom("Interface.Connector");
}

bool TSQLGeneric::GetConnectorVersion(uint32_t cid, xstring& version)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    // version is cleared only once connected; when not connected it keeps the caller's value.
    version.clear();
    if (cid == 0)
        return false;
    // Only the first matching row's Version is read when several connectors share the CID.
    if (const auto value = SQLSchema::FirstValue(
            *Connection, "SELECT Version FROM 'Interface.Connector' WHERE CID=?;", {int64_t(cid)}))
        version = *value;
    return !version.empty();
}
