// Rooms: existence, type, occupied flag and state of a client's rooms, kept in step with
// the room cache. Room names go into the statements as bound values.
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_schema.h"

namespace {

using SQLSchema::Number;

// "SELECT column FROM 'Rooms' WHERE Client=n AND RoomName=? LIMIT 1;"
SQLite::TSQLResult SelectRoom(SQLite::TSQLBaseConnection& connection, const char* columns, int32_t client,
                              const xstring& roomName)
{
    // Only the column list and the client number are pasted into the text; the room name goes in
    // as the single bound value for the ?.
    xstream sql(256);
    sql << "SELECT " << columns << " FROM '" << "Rooms" << "' WHERE Client=" << client << " AND RoomName=? LIMIT 1;";
    SQLite::TSQLResult result = connection.Query(sql.str(), {std::string(roomName)});
    // Moves to the first row before returning, so callers read column 0 with Get(0) directly.
    result.First();
    return result;
}

} // namespace

bool TSQLInhouseState::RoomExists(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    // With the room cache on, the answer comes from memory only and the table is not read.
    if (RoomCache)
        return FindRoomEntry(client, roomName) != nullptr;
    const SQLite::TSQLResult stored = SelectRoom(*Connection, "RoomName", client, roomName);
    const char* name = stored.Get(0);
    // True only when a row came back and its RoomName equals the asked name exactly.
    return name && roomName == name;
}

int32_t TSQLInhouseState::GetRoomType(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return -1;
    if (RoomCache) {
        const TRoomCacheEntry* entry = FindRoomEntry(client, roomName);
        // -1 stands for an unknown room, here and when the table has no row.
        return entry ? entry->RoomType : -1;
    }
    const SQLite::TSQLResult stored = SelectRoom(*Connection, "RoomType", client, roomName);
    const char* type = stored.Get(0);
    return type ? static_cast<int32_t>(Number(type)) : -1;
}

bool TSQLInhouseState::GetRoomCheckIn(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    if (RoomCache) {
        const TRoomCacheEntry* entry = FindRoomEntry(client, roomName);
        return entry && entry->CheckIn;
    }
    return Number(SelectRoom(*Connection, "CheckIn", client, roomName).Get(0)) != 0;
}

int32_t TSQLInhouseState::GetRoomState(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return -1;
    // TRoomCacheEntry has no state field, so this reads the table even while the cache is on.
    const SQLite::TSQLResult stored = SelectRoom(*Connection, "RoomState", client, roomName);
    const char* state = stored.Get(0);
    // A null or empty column gives -1, the same as a missing row.
    return state && *state ? static_cast<int32_t>(Number(state)) : -1;
}

bool TSQLInhouseState::SetRoomState(int32_t client, const xstring& roomName, uint32_t state)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    const SQLite::TSQLParams room{std::string(roomName)};
    const SQLite::TSQLResult stored = SelectRoom(*Connection, "RoomState", client, roomName);
    const char* current = stored.Get(0);
    // Returns false without writing when the stored state already equals the new one; e.g. a
    // stored "3" with state 3 leaves the row untouched.
    if (current && *current && static_cast<uint32_t>(Number(current)) == state)
        return false;
    xstream sql(256);
    // A non-null column means a row was found, so only its RoomState changes; a null one leads to
    // an insert with CheckIn 0 and RoomType 0.
    if (current) {
        sql << "UPDATE '" << "Rooms" << "' SET RoomState=" << state << " WHERE Client=" << client
            << " AND RoomName=?;";
        return Connection->Exec(sql.str(), room) == SQLite::kOk;
    }
    sql << "INSERT INTO '" << "Rooms" << "' (Client,RoomName,CheckIn,RoomType,RoomState) " << " VALUES (" << client
        << ",?,0,0," << state << ");";
    const bool inserted = Connection->Exec(sql.str(), room) == SQLite::kOk;
    // The new entry mirrors the inserted defaults, not checked in and type 0, so cached reads of
    // type and flag agree with the table.
    if (RoomCache)
        RoomCache->push_back({client, roomName, false, 0});
    return inserted;
}

void TSQLInhouseState::SetRoomCheckIn(int32_t client, const xstring& roomName, bool occupied)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    // When the cache holds the room with this flag already, nothing is written; otherwise the
    // entry changes first and the UPDATE follows.
    if (TRoomCacheEntry* entry = FindRoomEntry(client, roomName)) {
        if (entry->CheckIn == occupied)
            return;
        entry->CheckIn = occupied;
    }
    // Without a cache entry the UPDATE always runs; for a room with no row it matches nothing, so
    // this never creates a room.
    xstream sql(256);
    sql << "UPDATE '" << "Rooms" << "' SET CheckIn=" << (occupied ? "1" : "0") << " WHERE Client=" << client
        << " AND RoomName=?;";
    Connection->Exec(sql.str(), {std::string(roomName)});
}

void TSQLInhouseState::DeleteRoom(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    if (RoomCache) {
        // Only the first matching entry is erased; the erase invalidates the iterator, hence the
        // break.
        for (auto entry = RoomCache->begin(); entry != RoomCache->end(); ++entry)
            if (entry->Client == client && entry->RoomName == roomName) {
                RoomCache->erase(entry);
                break;
            }
    }
    xstream sql(256);
    sql << "DELETE FROM '" << "Rooms" << "' WHERE Client=" << client << " AND RoomName=?;";
    Connection->Exec(sql.str(), {std::string(roomName)});
}

bool TSQLInhouseState::UpdateRoom(int32_t client, const xstring& roomName, uint32_t roomType, uint32_t occupied)
{
    scope_lock lock(*this);
    if (!IsConnected() || roomName.empty() || client == 0)
        return false;
    // occupied 0 or 1 sets CheckIn, while 2 or more leaves it as stored; e.g. occupied 2 on an
    // existing room changes only RoomType.
    const bool setsFlag = occupied < 2;
    const SQLite::TSQLParams room{std::string(roomName)};
    const auto update = [&] {
        xstream sql(256);
        sql << "UPDATE " << "Rooms" << " SET RoomType=" << roomType;
        if (setsFlag)
            sql << ",CheckIn=" << occupied;
        sql << " WHERE Client=" << client << " AND RoomName=?;";
        Connection->Exec(sql.str(), room);
    };
    // The insert stores CheckIn 1 for any occupied other than 0, so a new room with occupied 2
    // starts checked in and the call returns true.
    const auto insert = [&] {
        xstream sql(256);
        sql << "INSERT INTO '" << "Rooms" << "' (Client,RoomName,CheckIn,RoomType) " << " VALUES (" << client << ",?,"
            << (occupied != 0 ? "1" : "0") << "," << roomType << ");";
        Connection->Exec(sql.str(), room);
        return occupied != 0;
    };
    if (RoomCache) {
        TRoomCacheEntry* entry = FindRoomEntry(client, roomName);
        if (!entry) {
            // The entry is added before the row is written, with the same flag and type as the
            // insert.
            RoomCache->push_back({client, roomName, occupied != 0, static_cast<int32_t>(roomType)});
            return insert();
        }
        // Writes only when the type differs, or when the flag is to be set and differs; repeating
        // the cached values issues no statement.
        if (static_cast<uint32_t>(entry->RoomType) != roomType || (setsFlag && entry->CheckIn != (occupied == 1))) {
            if (setsFlag)
                entry->CheckIn = occupied == 1;
            entry->RoomType = static_cast<int32_t>(roomType);
            update();
        }
        // When the flag is kept, the cached value is the answer, so the result is always the flag
        // after the call.
        return setsFlag ? occupied == 1 : entry->CheckIn;
    }
    xstream sql(256);
    sql << "SELECT RoomName,CheckIn,RoomType FROM '" << "Rooms" << "' WHERE Client=" << client
        << " AND RoomName=? LIMIT 1;";
    SQLite::TSQLResult stored = Connection->Query(sql.str(), room);
    const char* name = stored.First() ? stored.Get(0) : nullptr;
    // No row, or a row whose name differs from the asked one, is treated as a new room.
    if (!name || roomName != name)
        return insert();
    // Returned only when the flag is kept, and the update leaves CheckIn alone then, so the value
    // read before it stays current.
    const bool checkedIn = Number(stored.Get(1)) != 0;
    if (static_cast<uint32_t>(Number(stored.Get(2))) != roomType ||
        (setsFlag && static_cast<uint32_t>(Number(stored.Get(1))) != occupied))
        update();
    return setsFlag ? occupied == 1 : checkedIn;
}

void TSQLInhouseState::GetRoomNames(int32_t client, std::vector<TClientRoom>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || client == 0)
        return;
    // The cache holds only rows with a RoomName, matching the NOT NULL filter of the table query
    // below.
    if (RoomCache) {
        for (const TRoomCacheEntry& entry : *RoomCache)
            if (entry.Client == client)
                list.push_back({client, entry.RoomName});
        return;
    }
    xstream sql(256);
    sql << "SELECT RoomName FROM '" << "Rooms" << "' WHERE Client=" << client << " AND RoomName NOT NULL;";
    SQLite::TSQLResult result = Connection->Query(sql);
    for (bool row = result.First(); row; row = result.Next())
        list.push_back({client, SQLRow::Text(result, "RoomName")});
}

void TSQLInhouseState::GetRoomClients(const xstring& roomName, std::vector<TClientRoom>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || roomName.empty())
        return;
    if (RoomCache) {
        // The cache is searched by client and room, not by room alone, so every entry is scanned;
        // each client holding the name gives one entry.
        for (const TRoomCacheEntry& entry : *RoomCache)
            if (entry.RoomName == roomName)
                list.push_back({entry.Client, roomName});
        return;
    }
    xstream sql(256);
    sql << "SELECT Client FROM '" << "Rooms" << "' WHERE RoomName=?;";
    SQLite::TSQLResult result = Connection->Query(sql.str(), {std::string(roomName)});
    for (bool row = result.First(); row; row = result.Next())
        list.push_back({static_cast<int32_t>(Number(result.Get(0))), roomName});
}
