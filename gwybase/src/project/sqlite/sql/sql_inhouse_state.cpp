/*
 * Creates the in-house tables and keeps optional in-memory copies of the Rooms and Guests rows,
 * which the other methods read instead of the tables while they exist. EnableCache sets the switch
 * and rebuilds both caches through LoadCache, which turns each query row into one entry. Purge
 * deletes departed guests from both table and cache. BuildRoomCache, BuildReservationCache and the
 * Find...Entry look-ups take no lock and rely on their caller holding it, while the other
 * non-static methods lock first. Room names, card identifiers and PMS rooms go into the statements
 * as bound values.
 */
#include "project/sqlite/sql/sql_inhouse_state.h"

#include <algorithm>

#include "generic/log/log.h"
#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_transaction.h"

TSQLInhouseState::TSQLInhouseState(TSQLBase* master, TLog* owner) : TSQLBase(master), Owner(owner)
{
    CreateTables();
}

void TSQLInhouseState::CreateTables()
{
    scope_lock lock(*this);
    // Cleared before the connection check, so they are emptied even when no tables can be made.
    Texts.clear();
    GuestNameTemplate.clear();
    if (!IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *Connection;
    SQLSchema::CreateMissing(connection, "Rooms", LayoutRooms);
    // The unique index allows at most one Rooms row per client and room name, so a read by client
    // and room with LIMIT 1 sees every match.
    connection.Exec("CREATE UNIQUE INDEX IF NOT EXISTS 'Rooms.idx' ON 'Rooms'(Client,RoomName);");
    SQLSchema::CreateMissing(connection, "Guests", LayoutGuests);
    // A reservation number is unique per client; the second index serves look-ups by room and
    // client.
    connection.Exec("CREATE UNIQUE INDEX IF NOT EXISTS 'Guests.ResNo.idx' ON 'Guests'(ResNo,Client);"
                    "CREATE INDEX IF NOT EXISTS 'Guests.RoomName.idx' ON 'Guests'(RoomName,Client);");
    SQLSchema::CreateMissing(connection, "Extensions", LayoutExtensions);
    SQLSchema::CreateMissing(connection, "Guests.Messages", LayoutGuestsMessages);
    SQLSchema::CreateMissing(connection, "Guests.Cards", LayoutGuestsCards);
    // Drops a table named Inhouse when it is there; the in-house data lives in the tables created
    // above.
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
    // Each piece of the split text is trimmed and cut to two characters to give its code, e.g. "GS
    // Smith" gives code "GS" and placeholder "$GS", which is replaced by the flag text of GS.
    for (xstring code : text.Split("$")) {
        code.Trim(' ');
        if (code.size() > 2)
            code.resize(2);
        // Empty codes and a code of "$" are skipped, so no bare "$" is replaced.
        if (code.empty() || code == "$")
            continue;
        const std::string placeholder = "$" + code;
        // RN is the only code not taken from the flags, e.g. resNo 4711 turns "$RN" into "4711".
        if (code == "RN")
            text.Replace(placeholder.c_str(), std::to_string(resNo).c_str());
        else
            text.Replace(placeholder.c_str(), flags.GetText(code).c_str());
    }
    // Removes spaces left at either end, e.g. where a leading or trailing placeholder expanded to
    // empty text.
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
    // When the count is missing or below 1, nothing is deleted, not even rows whose Client or
    // ResNo is null.
    if (!count || SQLSchema::Number(count->c_str()) < 1)
        return false;
    // Unlike the count, this deletes every row of the identifier, whatever its Client and ResNo.
    Connection->Exec("DELETE FROM 'Guests.Cards' WHERE CardIdentifier=?;", {card});
    return true;
}

bool TSQLInhouseState::GetRoomClient(const std::string& roomName, TRoomCacheEntry& room)
{
    scope_lock lock(*this);
    if (roomName.empty() || !IsConnected())
        return false;
    if (RoomCache) {
        // Matches on the name alone, so when several clients hold that name the first cache entry
        // wins; the cache is ordered by Client when built.
        const auto entry = std::find_if(RoomCache->begin(), RoomCache->end(),
                                        [&](const TRoomCacheEntry& e) { return e.RoomName == roomName; });
        if (entry == RoomCache->end())
            return false;
        room.Client = entry->Client;
        room.RoomName = roomName;
        return true;
    }
    // There is no ORDER BY, so when several clients hold the name, SQLite decides which row LIMIT
    // 1 returns.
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
    // A missing Rooms.Treatments table is handled like an unlisted room.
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
    // All deletes of the purge are committed together by the Commit at the end.
    TSQLTransaction transaction(*this);
    Connection->Exec("DELETE FROM 'Guests' WHERE CheckOut!=0;");
    // This cache test matches the deleted rows, since ReadReservation sets CheckedIn exactly when
    // CheckOut is 0.
    if (ReservationCache)
        std::erase_if(*ReservationCache, [](const TReservationData& entry) { return !entry.CheckedIn; });
    // Keeps only messages whose Client and ResNo join to a Guests row with CheckOut 0, so messages
    // of unknown reservations are deleted too.
    Connection->Exec("DELETE FROM 'Guests.Messages' where rowid NOT IN (SELECT 'Guests.Messages'.rowid FROM "
                     "'Guests.Messages','Guests' WHERE 'Guests.Messages'.Client='Guests'.Client AND "
                     "'Guests.Messages'.ResNo='Guests'.ResNo AND 'Guests'.CheckOut=0);");
    // Guests.Invoice may not exist yet, so it is purged only when present, by the same rule as the
    // messages.
    if (Connection->ExistTable("Guests.Invoice"))
        Connection->Exec("DELETE FROM 'Guests.Invoice' where rowid NOT IN (SELECT 'Guests.Invoice'.rowid FROM "
                         "'Guests.Invoice','Guests' WHERE 'Guests.Invoice'.Client='Guests'.Client AND "
                         "'Guests.Invoice'.ResNo='Guests'.ResNo AND 'Guests'.CheckOut=0);");
    transaction.Commit();
}

void TSQLInhouseState::EnableCache(bool on)
{
    scope_lock lock(*this);
    CacheEnabled = on;
    // Each build drops its cache first, so switching off frees both caches and switching on
    // reloads them from the tables.
    BuildRoomCache();
    BuildReservationCache();
}

bool TSQLInhouseState::IsCacheEnabled()
{
    scope_lock lock(*this);
    return CacheEnabled;
}

namespace {

// Logs the build, runs the query and makes one entry per row, with room reserved for
// max(minimum, (rows + 1) / 2) entries.
template <class TEntry, class TMake>
std::unique_ptr<std::vector<TEntry>> LoadCache(SQLite::TSQLBaseConnection& connection, TLog* owner,
                                               const char* logLine, const xstream& sql, size_t minimum,
                                               const TMake& make)
{
    if (owner)
        owner->Log(xstring(logLine), 7, 0x100);
    SQLite::TSQLResult result = connection.Query(sql);
    auto cache = std::make_unique<std::vector<TEntry>>();
    // E.g. 99 rows with minimum 10 reserve 50 entries, and 5 rows reserve 10; the vector still
    // grows past the reserve as rows are read.
    cache->reserve(std::max<size_t>(minimum, (static_cast<size_t>(result.RowCount()) + 1) / 2));
    for (bool row = result.First(); row; row = result.Next())
        cache->push_back(make(result));
    return cache;
}

} // namespace

void TSQLInhouseState::BuildRoomCache()
{
    // The old cache goes first, so a build that is off or has no connection leaves RoomCache null,
    // and the room methods then read the table.
    RoomCache.reset();
    if (!CacheEnabled || !IsConnected())
        return;
    xstream sql(256);
    sql << "SELECT * FROM '" << "Rooms" << "' WHERE RoomName NOT NULL ORDER BY Client;";
    RoomCache = LoadCache<TRoomCacheEntry>(*Connection, Owner, "database build inhouse cache (rooms)", sql, 10,
                                           [](const SQLite::TSQLResult& result) {
                                               TRoomCacheEntry entry;
                                               entry.RoomName = SQLRow::Text(result, "RoomName");
                                               entry.Client = static_cast<int32_t>(SQLSchema::Number(result.Get("Client")));
                                               entry.CheckIn = SQLSchema::Number(result.Get("CheckIn")) != 0;
                                               entry.RoomType =
                                                   static_cast<int32_t>(SQLSchema::Number(result.Get("RoomType")));
                                               return entry;
                                           });
}

void TSQLInhouseState::BuildReservationCache()
{
    ReservationCache.reset();
    if (!CacheEnabled || !IsConnected())
        return;
    xstream sql(256);
    // Only rows with both ResNo and RoomName are cached; departed guests are included until Purge
    // removes them.
    sql << "SELECT * FROM '" << "Guests" << "' WHERE ResNo NOT NULL and RoomName NOT NULL ORDER BY Client;";
    ReservationCache = LoadCache<TReservationData>(*Connection, Owner, "database build inhouse cache (reservations)",
                                                   sql, 50, [](const SQLite::TSQLResult& result) {
                                                       // The Flags text goes to the constructor;
                                                       // ReadReservation fills the other fields.
                                                       TReservationData entry(SQLRow::Text(result, "Flags"));
                                                       ReadReservation(result, entry);
                                                       return entry;
                                                   });
}

bool TSQLInhouseState::GetAllReservations(std::unique_ptr<TReservationCache>& list)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    // The old list is dropped only after the connection check, so a call without a connection
    // leaves it untouched.
    list.reset();
    if (ReservationCache) {
        auto copy = std::make_unique<TReservationCache>();
        for (const TReservationData& entry : *ReservationCache)
            if (entry.ResNo != 0)
                copy->push_back(entry);
        // An empty copy leaves list null, so the call returns false.
        if (!copy->empty())
            list = std::move(copy);
        return list != nullptr;
    }
    xstream sql(256);
    sql << "SELECT * FROM '" << "Guests" << "' WHERE ResNo!=0 ORDER BY RoomName;";
    SQLite::TSQLResult result = Connection->Query(sql);
    if (!result.First())
        return false;
    list = std::make_unique<TReservationCache>();
    do {
        TReservationData entry(SQLRow::Text(result, "Flags"));
        ReadReservation(result, entry);
        list->push_back(entry);
    } while (result.Next());
    return true;
}

void TSQLInhouseState::SetGuestNameTemplate(const xstring& pattern)
{
    scope_lock lock(*this);
    GuestNameTemplate = pattern;
}

void TSQLInhouseState::SetMarkedFlags(const std::vector<xstring>& flags)
{
    scope_lock lock(*this);
    Texts = flags;
}

xstring TSQLInhouseState::GetGuestNameTemplate()
{
    scope_lock lock(*this);
    return GuestNameTemplate;
}

TReservationData* TSQLInhouseState::FindReservationEntry(int32_t client, uint32_t resNo) const
{
    if (!ReservationCache)
        return nullptr;
    // Linear scan; a const method can hand out a mutable pointer because const does not pass
    // through the unique_ptr to the vector it owns.
    for (TReservationData& entry : *ReservationCache)
        if (entry.ResNo == resNo && entry.Client == client)
            return &entry;
    return nullptr;
}

TRoomCacheEntry* TSQLInhouseState::FindRoomEntry(int32_t client, const xstring& roomName) const
{
    if (!RoomCache)
        return nullptr;
    for (TRoomCacheEntry& entry : *RoomCache)
        if (entry.Client == client && entry.RoomName == roomName)
            return &entry;
    return nullptr;
}

void TSQLInhouseState::ReadReservation(const SQLite::TSQLResult& row, TReservationData& data)
{
    const auto number = [&](const char* column) { return SQLSchema::Number(row.Get(column)); };
    data.ResNo = static_cast<uint32_t>(number("ResNo"));
    data.Client = static_cast<int32_t>(number("Client"));
    data.RoomName = SQLRow::Text(row, "RoomName");
    // In house means a CheckOut of 0; any other value counts as checked out.
    data.CheckedIn = number("CheckOut") == 0;
    data.Master = number("Master") != 0;
    data.Sequence = static_cast<int32_t>(number("Sequence"));
    data.Caller = static_cast<int32_t>(number("Caller"));
    data.WakeNumber = static_cast<int32_t>(number("WakeNumber"));
    data.WakeUpTime = xtime(number("WakeUpTime"));
    data.WakeTries = static_cast<int32_t>(number("WakeTries"));
    data.DisplayName = SQLRow::Text(row, "DisplayName");
}
