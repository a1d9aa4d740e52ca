#include <string>

#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_schema.h"

bool TSQLGeneric::IsClientEnabled(int32_t client)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0)
        return false;
    return SQLSchema::FirstValue(*Connection, "SELECT Client FROM 'Interface.Clients' WHERE Client=" +
                                                  std::to_string(static_cast<uint32_t>(client)) + " AND Disabled=0;")
        .has_value();
}

void TSQLGeneric::SetClientDisabled(int32_t client, bool disabled)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0)
        return;
    Connection->Exec(std::string("UPDATE 'Interface.Clients' SET Disabled=") + (disabled ? "1" : "0") +
                     " WHERE Client=" + std::to_string(static_cast<uint32_t>(client)) + ";");
}

bool TSQLGeneric::GetNextClient(int32_t& client, bool includeDisabled)
{
    scope_lock lock(*this);
    if (!IsConnected()) {
        client = 0;
        return false;
    }
    std::string sql = "SELECT Client FROM 'Interface.Clients' WHERE Client>" + std::to_string(client) +
                      " AND Client NOT NULL ";
    if (!includeDisabled)
        sql += "AND Disabled=0 ";
    sql += "ORDER BY Client LIMIT 1;";
    const auto next = SQLSchema::FirstValue(*Connection, sql);
    client = next ? static_cast<int32_t>(SQLSchema::Number(next->c_str())) : 0;
    return client != 0;
}

bool TSQLGeneric::RegisterClient(int32_t client, const std::string& hotel)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || hotel.empty())
        return true;
    const std::string k = std::to_string(static_cast<uint32_t>(client));
    const auto stored = SQLSchema::FirstValue(*Connection, "SELECT Hotel FROM 'Interface.Clients' WHERE Client=" + k + ";");
    if (!stored) {
        Connection->Exec("INSERT INTO 'Interface.Clients' (Client,Hotel,Disabled) VALUES (" + k + ",?,0);", {hotel});
        return true;
    }
    if (*stored == hotel)
        return false;
    Connection->Exec("UPDATE 'Interface.Clients' SET Hotel=?,Disabled=0 WHERE Client=" + k + ";", {hotel});
    return true;
}

bool TSQLGeneric::AddConnector(uint32_t cid, int32_t socket, const std::string& ip, const std::string& uuid,
                               const std::string& machine, const std::string& version, uint16_t port, bool ssl)
{
    scope_lock lock(*this);
    if (!IsConnected() || socket == -1)
        return false;
    const std::string s = std::to_string(socket);
    if (SQLSchema::FirstValue(*Connection, "SELECT CID FROM 'Interface.Connector' WHERE Socket=" + s + ";"))
        return false;
    const uint16_t storedPort = port == 65535 ? 0 : port;
    return Connection->Exec("INSERT INTO 'Interface.Connector' (CID,Socket,IP,Machine,Port,SSL,UUID,TimeStamp,Version) "
                            "VALUES (" +
                                std::to_string(cid) + "," + s + ",?,?," + std::to_string(storedPort) + "," +
                                (ssl ? "1" : "0") + ",?,datetime('now','localtime'),?);",
                            {ip, machine, uuid, version}) == SQLite::kOk;
}

void TSQLGeneric::DeleteConnector(int32_t socket)
{
    scope_lock lock(*this);
    if (!IsConnected() || socket == -1)
        return;
    Connection->Exec("DELETE FROM 'Interface.Connector' WHERE Socket=" + std::to_string(socket) + ";");
}

void TSQLGeneric::DeleteConnectorByUUID(const std::string& uuid, uint32_t cid)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    std::string sql = "DELETE FROM 'Interface.Connector' WHERE UUID=?";
    if (cid != 0)
        sql += " AND CID=" + std::to_string(cid);
    sql += ";";
    Connection->Exec(sql, {uuid});
}

bool TSQLGeneric::GetConnectorVersion(uint32_t cid, xstring& version)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    version.clear();
    if (cid == 0)
        return false;
    if (const auto value = SQLSchema::FirstValue(
            *Connection, "SELECT Version FROM 'Interface.Connector' WHERE CID=" + std::to_string(cid) + ";"))
        version = *value;
    return !version.empty();
}
