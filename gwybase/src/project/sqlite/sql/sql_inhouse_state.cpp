#include "project/sqlite/sql/sql_inhouse_state.h"

#include <algorithm>

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"
#include "project/sqlite/sql/sql_transaction.h"

TSQLInhouseState::TSQLInhouseState(TSQLBase* master, TInstance* owner) : TSQLBase(master), Owner(owner)
{
    CreateTables();
}

void TSQLInhouseState::CreateTables()
{
    scope_lock lock(*this);
    Texts.clear();
    GuestNameTemplate.clear();
    if (!IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *Connection;
    SQLSchema::CreateMissing(connection, "Rooms", LayoutRooms);
    connection.Exec("CREATE UNIQUE INDEX IF NOT EXISTS 'Rooms.idx' ON 'Rooms'(Client,RoomName);");
    SQLSchema::CreateMissing(connection, "Guests", LayoutGuests);
    connection.Exec("CREATE UNIQUE INDEX IF NOT EXISTS 'Guests.ResNo.idx' ON 'Guests'(ResNo,Client);"
                    "CREATE INDEX IF NOT EXISTS 'Guests.RoomName.idx' ON 'Guests'(RoomName,Client);");
    SQLSchema::CreateMissing(connection, "Extensions", LayoutExtensions);
    SQLSchema::CreateMissing(connection, "Guests.Messages", LayoutGuestsMessages);
    SQLSchema::CreateMissing(connection, "Guests.Cards", LayoutGuestsCards);
    SQLSchema::DropExisting(connection, "Inhouse");
}

size_t TSQLInhouseState::RoomCacheCount()
{
    scope_lock lock(*this);
    return RoomCache ? RoomCache->size() : 0;
}

size_t TSQLInhouseState::ReservationCacheCount()
{
    scope_lock lock(*this);
    return ReservationCache ? ReservationCache->size() : 0;
}

void TSQLInhouseState::FormatDisplayName(xstring& text, const TFlagsXml& flags, uint32_t resNo)
{
    if (text.empty())
        return;
    for (xstring code : text.Split("$")) {
        code.Trim(' ');
        if (code.size() > 2)
            code.resize(2);
        if (code.empty() || code == "$")
            continue;
        const std::string placeholder = "$" + code;
        if (code == "RN")
            text.Replace(placeholder.c_str(), std::to_string(resNo).c_str());
        else
            text.Replace(placeholder.c_str(), flags.GetText(code).c_str());
    }
    text.Trim(' ');
}

bool TSQLInhouseState::DeleteCard(const std::string& card)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    // Card identifiers come from the network: bound, not pasted into the statements.
    const auto count = SQLSchema::FirstValue(
        *Connection,
        "SELECT COUNT(CardIdentifier) FROM 'Guests.Cards' WHERE Client NOT NULL AND ResNo NOT NULL AND "
        "CardIdentifier=?;",
        {card});
    if (!count || SQLSchema::Number(count->c_str()) < 1)
        return false;
    Connection->Exec("DELETE FROM 'Guests.Cards' WHERE CardIdentifier=?;", {card});
    return true;
}

bool TSQLInhouseState::GetRoomClient(const std::string& roomName, TRoomCacheEntry& room)
{
    scope_lock lock(*this);
    if (roomName.empty() || !IsConnected())
        return false;
    if (RoomCache) {
        const auto entry = std::find_if(RoomCache->begin(), RoomCache->end(),
                                        [&](const TRoomCacheEntry& e) { return e.RoomName == roomName; });
        if (entry == RoomCache->end())
            return false;
        room.Client = entry->Client;
        room.RoomName = roomName;
        return true;
    }
    const auto client =
        SQLSchema::FirstValue(*Connection, "SELECT Client FROM 'Rooms' WHERE RoomName=? LIMIT 1;", {roomName});
    if (!client)
        return false;
    room.Client = static_cast<int32_t>(SQLSchema::Number(client->c_str()));
    room.RoomName = roomName;
    return true;
}

bool TSQLInhouseState::IsRoom(const std::string& halvikRoom, bool& isRoom)
{
    scope_lock lock(*this);
    if (!IsConnected() || halvikRoom.empty() || !Connection->ExistTable("Rooms.Treatments"))
        return false;
    const auto value = SQLSchema::FirstValue(*Connection, "SELECT IsRoom FROM 'Rooms.Treatments' WHERE HalvikRoom=? LIMIT 1;",
                                             {halvikRoom});
    if (!value)
        return false;
    isRoom = SQLSchema::Number(value->c_str()) != 0;
    return true;
}

void TSQLInhouseState::Purge()
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    TSQLTransaction transaction(*this);
    Connection->Exec("DELETE FROM 'Guests' WHERE CheckOut!=0;");
    if (ReservationCache)
        std::erase_if(*ReservationCache, [](const TReservationData& entry) { return !entry.CheckedIn; });
    Connection->Exec("DELETE FROM 'Guests.Messages' where rowid NOT IN (SELECT 'Guests.Messages'.rowid FROM "
                     "'Guests.Messages','Guests' WHERE 'Guests.Messages'.Client='Guests'.Client AND "
                     "'Guests.Messages'.ResNo='Guests'.ResNo AND 'Guests'.CheckOut=0);");
    if (Connection->ExistTable("Guests.Invoice"))
        Connection->Exec("DELETE FROM 'Guests.Invoice' where rowid NOT IN (SELECT 'Guests.Invoice'.rowid FROM "
                         "'Guests.Invoice','Guests' WHERE 'Guests.Invoice'.Client='Guests'.Client AND "
                         "'Guests.Invoice'.ResNo='Guests'.ResNo AND 'Guests'.CheckOut=0);");
    transaction.Commit();
}
