// Telephone extensions of the rooms (table Extensions).
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"

using SQLRow::Number;
using SQLRow::Text;

namespace {

// Room names and extensions come from the PMS: they are bound, never pasted into the text.
const char* const kRoomFilter = " WHERE Client=? AND RoomName=?";

// The extension of the current row; flags are true for a stored 1, or for any number but 0.
void ReadExtension(const SQLite::TSQLResult& row, TExtension& record, bool anyNonZero)
{
    // The two readings differ only for stored values other than 0 and 1. A stored 2 gives true
    // when anyNonZero is set and false otherwise.
    const auto flag = [&](const char* column) {
        const int64_t value = Number(row, column);
        return anyNonZero ? value != 0 : value == 1;
    };
    record.Extension = Text(row, "Extension");
    record.Wakeup = flag("Wakeup");
    record.Switch = flag("Switch");
    record.Lamp = flag("Lamp");
    // UpdateExtension writes these back through uint32_t, so -1 in a record is stored as
    // 4294967295, and this cast turns it back into -1.
    record.Groups = static_cast<int32_t>(Number(row, "Groups"));
    record.CCT = static_cast<int32_t>(Number(row, "CCT"));
}

} // namespace

// Looks up by extension alone, across all clients and rooms. If several rows match, the first one
// SQLite returns fills both room and record. On false, room and record are left untouched.
bool TSQLInhouseState::GetExtension(const xstring& extension, TExtension& record, TClientRoom& room)
{
    scope_lock lock(*this);
    if (!IsConnected() || extension.empty())
        return false;
    SQLite::TSQLResult result = Connection->Query("SELECT * FROM 'Extensions' WHERE Extension=?;", {extension});
    if (!result.First())
        return false;
    room.Client = static_cast<int32_t>(Number(result, "Client"));
    room.RoomName = Text(result, "RoomName");
    ReadExtension(result, record, false);
    return true;
}

// Reads flags leniently and skips rows whose Extension is NULL. There is no ORDER BY, so which of
// several extensions LIMIT 1 keeps is left to SQLite.
bool TSQLInhouseState::GetFirstExtension(int32_t client, const xstring& roomName, TExtension& record)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    SQLite::TSQLResult result = Connection->Query(
        std::string("SELECT * FROM 'Extensions'") + kRoomFilter + " AND Extension NOT NULL LIMIT 1;",
        {int64_t{client}, roomName});
    if (!result.First())
        return false;
    ReadExtension(result, record, true);
    return true;
}

// The list is cleared before the checks, so every early return leaves it empty. Rows come sorted
// by their Extension text.
void TSQLInhouseState::GetExtensions(int32_t client, const xstring& roomName, std::vector<TExtension>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    SQLite::TSQLResult result = Connection->Query(
        std::string("SELECT * FROM 'Extensions'") + kRoomFilter + " ORDER BY Extension;", {int64_t{client}, roomName});
    for (bool row = result.First(); row; row = result.Next())
        ReadExtension(result, list.emplace_back(), false);
}

// Works as an upsert keyed by client, room and extension. An existing row gets only Switch, Lamp,
// Groups and CCT and keeps its Wakeup. A new row also takes Wakeup from the record.
void TSQLInhouseState::UpdateExtension(int32_t client, const xstring& roomName, const TExtension& record)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    // One key serves the select, the update and the insert because each statement lists its
    // placeholders as client, room, extension.
    const SQLite::TSQLParams key = {int64_t{client}, roomName, record.Extension};
    const SQLite::TSQLResult found = Connection->Query(
        std::string("SELECT Extension FROM 'Extensions'") + kRoomFilter + " AND Extension=?;", key);
    const std::string switched = record.Switch ? "1" : "0";
    const std::string lamp = record.Lamp ? "1" : "0";
    const std::string groups = std::to_string(static_cast<uint32_t>(record.Groups));
    const std::string cct = std::to_string(static_cast<uint32_t>(record.CCT));
    if (found.Get(0)) {
        Connection->Exec("UPDATE 'Extensions' SET Switch=" + switched + ",Lamp=" + lamp + ",Groups=" + groups +
                             ",CCT=" + cct + kRoomFilter + " AND Extension=?;",
                         key);
        return;
    }
    Connection->Exec("INSERT INTO 'Extensions' (Client,RoomName,Extension,Switch,Lamp,Wakeup,Groups,CCT) VALUES (?,?,?," +
                         switched + "," + lamp + "," + (record.Wakeup ? "1" : "0") + "," + groups + "," + cct + ");",
                     key);
}

// Makes the first row the query returns the room's only wake-up extension. The parameters run
// room, then client, to match this statement's own WHERE rather than kRoomFilter.
void TSQLInhouseState::SetWakeupExtension(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    const SQLite::TSQLParams room = {roomName, int64_t{client}};
    SQLite::TSQLResult result =
        Connection->Query("SELECT RoomName,Extension,Wakeup FROM 'Extensions' WHERE RoomName=? AND Client=?;", room);
    if (!result.First())
        return;
    const char* firstRoom = result.Get("RoomName");
    const char* extension = result.Get("Extension");
    // Nothing changes unless the first row names the same room and has a non-NULL extension.
    if (!firstRoom || roomName != firstRoom || !extension)
        return;
    // A single row already at 1 needs no write. With rows A and B both at 1, all are set to 0,
    // then A alone goes back to 1.
    const bool several = result.RowCount() > 1;
    if (!several && Number(result, "Wakeup") == 1)
        return;
    if (several)
        Connection->Exec("UPDATE 'Extensions' SET Wakeup=0 WHERE RoomName=? AND Client=?;", room);
    Connection->Exec("UPDATE 'Extensions' SET Wakeup=1 WHERE Extension=? AND RoomName=? AND Client=?;",
                     {std::string(extension), roomName, int64_t{client}});
}

void TSQLInhouseState::DeleteExtensions(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    Connection->Exec(std::string("DELETE FROM 'Extensions'") + kRoomFilter + ";", {int64_t{client}, roomName});
}
