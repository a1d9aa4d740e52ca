/*
 * Keeps the wake-up calls of rooms in the WakeupCalls table, keyed by client number and room name.
 * Every public method takes the object's lock and then asks RoomConnection for the connection.
 * Without one, the method does nothing, or GetWakeupCall returns false. Each statement writes the
 * client number into the SQL text and binds the room name and the description as parameters.
 * SetWakeupCall either rewrites every row of the room or inserts the first one. GetWakeupCall
 * reads the row with the earliest WakeUpTime, and the flag and delete methods act on all rows of
 * the room.
 */
#include "project/sqlite/sql/sql_wakeup_calls.h"

#include <string>

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// Room names come from the PMS: bound as the last value of each statement.
std::string RoomFilter(int32_t client)
{
    // Client 7 gives " WHERE Client=7 AND RoomName=?", so each caller lists the room name last
    // among its bound values.
    return " WHERE Client=" + std::to_string(client) + " AND RoomName=?";
}

std::string Description(const xtime& time)
{
    // The call time as text, year first, down to the minute.
    return time.Format("%Y.%m.%d %H:%M");
}

} // namespace

TSQLWakeupCalls::TSQLWakeupCalls(TSQLBase* master) : TSQLBase(master)
{
    // The table is only created while connected; otherwise every later call stops at
    // RoomConnection.
    if (IsConnected())
        SQLSchema::CreateMissing(*Connection, "WakeupCalls", LayoutWakeupCalls);
}

SQLite::TSQLBaseConnection* TSQLWakeupCalls::RoomConnection(int32_t client, const xstring& roomName) const
{
    // Null when not connected, when the client is 0 or when the room name is empty.
    return IsConnected() && client != 0 && !roomName.empty() ? Connection.get() : nullptr;
}

void TSQLWakeupCalls::SetWakeupCall(int32_t client, const xstring& roomName, const TWakeupCall& call)
{
    scope_lock lock(*this);
    SQLite::TSQLBaseConnection* connection = RoomConnection(client, roomName);
    if (!connection)
        return;
    // Used only to learn whether the room has any row at all.
    const SQLite::TSQLResult found = connection->Query(
        "SELECT _ROWID_ FROM 'WakeupCalls'" + RoomFilter(client) + " ORDER BY WakeUpTime LIMIT 1;", {roomName});
    // Both values are spliced into the SQL as decimal text; WakeNumber is printed as an unsigned
    // number.
    const std::string number = std::to_string(static_cast<uint32_t>(call.WakeNumber));
    const std::string time = std::to_string(call.WakeUpTime.value);
    // A row found means the UPDATE below runs, and it changes every row of the room, since it
    // filters only on client and room.
    if (found.Get(0)) {
        // The bound values follow the placeholders in order: the description, then the room name
        // in the filter.
        connection->Exec("UPDATE 'WakeupCalls' SET WakeUpTime=" + time + ",WakeNumber=" + number +
                             ",Performed=0,Description=?" + RoomFilter(client) + ";",
                         {Description(call.WakeUpTime), roomName});
        return;
    }
    // The room name and the description are bound in the order of their placeholders in VALUES.
    connection->Exec("INSERT INTO 'WakeupCalls' (Client,RoomName,WakeNumber,WakeUpTime,Performed,Description) VALUES(" +
                         std::to_string(client) + ",?," + number + "," + time + ",0,?);",
                     {roomName, Description(call.WakeUpTime)});
}

bool TSQLWakeupCalls::GetWakeupCall(int32_t client, const xstring& roomName, bool& performed, TWakeupCall& call)
{
    scope_lock lock(*this);
    // Cleared before any early return, so a false result leaves the call cleared; performed is
    // then left untouched.
    call.Clear();
    SQLite::TSQLBaseConnection* connection = RoomConnection(client, roomName);
    if (!connection)
        return false;
    SQLite::TSQLResult result = connection->Query(
        "SELECT * FROM 'WakeupCalls'" + RoomFilter(client) + " ORDER BY WakeUpTime LIMIT 1;", {roomName});
    if (!result.First())
        return false;
    call.Client = client;
    call.WakeNumber = static_cast<int32_t>(SQLSchema::Number(result.Get("WakeNumber")));
    call.WakeUpTime = xtime(SQLSchema::Number(result.Get("WakeUpTime")));
    // Any nonzero stored value counts as performed.
    performed = SQLSchema::Number(result.Get("Performed")) != 0;
    return true;
}

void TSQLWakeupCalls::SetPerformed(int32_t client, const xstring& roomName)
{
    SetPerformedFlag(client, roomName, true);
}

void TSQLWakeupCalls::SetPerformedFlag(int32_t client, const xstring& roomName, bool performed)
{
    scope_lock lock(*this);
    if (SQLite::TSQLBaseConnection* connection = RoomConnection(client, roomName))
        connection->Exec(std::string("UPDATE 'WakeupCalls' SET Performed=") + (performed ? "1" : "0") +
                             RoomFilter(client) + ";",
                         {roomName});
}

void TSQLWakeupCalls::DeleteWakeupCalls(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (SQLite::TSQLBaseConnection* connection = RoomConnection(client, roomName))
        connection->Exec("DELETE FROM 'WakeupCalls'" + RoomFilter(client) + ";", {roomName});
}
