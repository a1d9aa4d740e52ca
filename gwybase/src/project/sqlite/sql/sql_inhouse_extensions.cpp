// Telephone extensions of the rooms (table Extensions).
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_inhouse_values.h"

using InhouseValues::Number;
using InhouseValues::Text;

namespace {

// Room names and extensions come from the PMS: they are bound, never pasted into the text.
const char* const kRoomFilter = " WHERE Client=? AND RoomName=?";

} // namespace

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
    record.Extension = Text(result, "Extension");
    record.Lamp = Number(result, "Lamp") == 1;
    record.Switch = Number(result, "Switch") == 1;
    record.Wakeup = Number(result, "Wakeup") == 1;
    record.Groups = static_cast<int32_t>(Number(result, "Groups"));
    record.CCT = static_cast<int32_t>(Number(result, "CCT"));
    return true;
}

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
    record.Extension = Text(result, "Extension");
    record.CCT = static_cast<int32_t>(Number(result, "CCT"));
    record.Groups = static_cast<int32_t>(Number(result, "Groups"));
    record.Lamp = Number(result, "Lamp") != 0;
    record.Switch = Number(result, "Switch") != 0;
    record.Wakeup = Number(result, "Wakeup") != 0;
    return true;
}

void TSQLInhouseState::GetExtensions(int32_t client, const xstring& roomName, std::vector<TExtension>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
    SQLite::TSQLResult result = Connection->Query(
        std::string("SELECT * FROM 'Extensions'") + kRoomFilter + " ORDER BY Extension;", {int64_t{client}, roomName});
    for (bool row = result.First(); row; row = result.Next()) {
        TExtension& record = list.emplace_back();
        record.Extension = Text(result, "Extension");
        record.Wakeup = Number(result, "Wakeup") == 1;
        record.Switch = Number(result, "Switch") == 1;
        record.Lamp = Number(result, "Lamp") == 1;
        record.Groups = static_cast<int32_t>(Number(result, "Groups"));
        record.CCT = static_cast<int32_t>(Number(result, "CCT"));
    }
}

void TSQLInhouseState::UpdateExtension(int32_t client, const xstring& roomName, const TExtension& record)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return;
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
    if (!firstRoom || roomName != firstRoom || !extension)
        return;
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
