// Reading reservations: single guests, their flags and wake-up data, and the lists of
// reservations in house. Room names go into the statements as bound values.
#include <algorithm>
#include <functional>
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_schema.h"

namespace {

using SQLSchema::Number;

// " WHERE ResNo=n AND Client=n LIMIT 1;"
void WriteGuestKey(xstream& sql, int32_t client, uint32_t resNo)
{
    // Each caller gets at most the first matching row.
    sql << " WHERE ResNo=" << resNo << " AND Client=" << client << " LIMIT 1;";
}

// Forecast guests live in a table of their own. The readers here consult the cache only when
// forecast is false.
const char* GuestsTable(bool forecast)
{
    return forecast ? "Guests.ForeCast" : "Guests";
}

// Appends one element per row of a "SELECT ResNo,Client,Sequence" result.
void AppendRows(SQLite::TSQLResult& result, std::vector<TReservation>& list)
{
    // Columns are read by position, so every select feeding this must list ResNo, Client, Sequence
    // in that order.
    for (bool row = result.First(); row; row = result.Next())
        list.emplace_back(static_cast<uint32_t>(Number(result.Get(0))), static_cast<int32_t>(Number(result.Get(1))),
                          static_cast<int32_t>(Number(result.Get(2))));
}

void WriteClientList(xstream& sql, const std::vector<int32_t>& clients)
{
    // Writes {3,7} as "3,7". An empty vector writes nothing and leaves "IN()", which SQLite
    // accepts as matching no row.
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i > 0)
            sql << ",";
        sql << clients[i];
    }
}

bool HasClient(const std::vector<int32_t>& clients, int32_t client)
{
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

// The client and room of a cache entry; false without one.
bool RoomOf(const TReservationData* entry, TClientRoom& room)
{
    if (!entry)
        return false;
    room.Client = entry->Client;
    room.RoomName = entry->RoomName;
    return true;
}

// The client and room of the first row of a "SELECT Client,RoomName" result.
bool RoomOf(SQLite::TSQLResult& result, TClientRoom& room)
{
    // A NULL room name becomes an empty string; the client comes from the first column.
    if (!result.First())
        return false;
    room.Client = static_cast<int32_t>(Number(result.Get(0)));
    const char* name = result.Get(1);
    room.RoomName = name ? name : "";
    return true;
}

// Fills a list from the cache's in-house entries that match, else from the query.
bool ListGuests(const TSQLInhouseState::TReservationCache* cache, SQLite::TSQLBaseConnection& connection,
                std::vector<TReservation>& list, const std::function<bool(const TReservationData&)>& match,
                const xstream& sql, const SQLite::TSQLParams& params)
{
    // With a cache, only entries marked CheckedIn count, standing in for CheckOut=0 in the
    // statement. The list then follows the cache's order rather than the ORDER BY. Without
    // parameters the statement runs as it is, with no bound values.
    list.clear();
    if (cache) {
        for (const TReservationData& entry : *cache)
            if (entry.CheckedIn && match(entry))
                list.emplace_back(entry.ResNo, entry.Client, entry.Sequence);
    } else {
        SQLite::TSQLResult result = params.empty() ? connection.Query(sql) : connection.Query(sql.str(), params);
        AppendRows(result, list);
    }
    return !list.empty();
}

} // namespace


// Matches ResNo alone, over all clients. The first cache entry, or the first row with a non-NULL
// Client, decides the room.
bool TSQLInhouseState::GetReservationRoom(uint32_t resNo, TClientRoom& room)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0)
        return false;
    if (ReservationCache) {
        const auto entry = std::find_if(ReservationCache->begin(), ReservationCache->end(),
                                        [&](const TReservationData& e) { return e.ResNo == resNo; });
        return RoomOf(entry == ReservationCache->end() ? nullptr : &*entry, room);
    }
    xstream sql(256);
    sql << "SELECT Client,RoomName FROM '" << "Guests" << "' WHERE ResNo=" << resNo << " AND CLIENT NOT NULL LIMIT 1;";
    SQLite::TSQLResult result = Connection->Query(sql);
    return RoomOf(result, room);
}

// A cache miss falls through to the table. There, ascending CheckOut puts an in-house row, stored
// as 0, ahead of rows with a non-zero CheckOut for the same ResNo.
int32_t TSQLInhouseState::FindReservationClient(uint32_t resNo)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0)
        return 0;
    if (ReservationCache) {
        for (const TReservationData& entry : *ReservationCache)
            if (entry.ResNo == resNo)
                return entry.Client;
    }
    xstream sql(256);
    sql << "SELECT Client FROM '" << "Guests" << "' WHERE ResNo=" << resNo << " ORDER BY CheckOut ASC LIMIT 1;";
    return static_cast<int32_t>(Number(Connection->Query(sql).Get(0)));
}

// Unlike FindReservationClient, a miss in an existing cache returns 0 without asking the table.
// Only when there is no cache does the table answer.
int32_t TSQLInhouseState::GetReservationClient(uint32_t resNo)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0)
        return 0;
    if (!ReservationCache)
        return FindReservationClient(resNo);
    for (const TReservationData& entry : *ReservationCache)
        if (entry.ResNo == resNo)
            return entry.Client;
    return 0;
}

// From the cache the whole entry is copied. From the table, the first row must have non-NULL
// Flags, and ResNo and Client are then set from the arguments after ReadReservation.
bool TSQLInhouseState::GetGuest(int32_t client, uint32_t resNo, TReservationData& guest)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0 || client == 0)
        return false;
    if (ReservationCache) {
        const TReservationData* entry = FindReservationEntry(client, resNo);
        if (entry)
            guest = *entry;
        return entry != nullptr;
    }
    xstream sql(256);
    sql << "SELECT * FROM '" << "Guests" << "'";
    WriteGuestKey(sql, client, resNo);
    SQLite::TSQLResult result = Connection->Query(sql);
    if (!result.First() || !result.Get("Flags"))
        return false;
    guest.Flags.Parse(result.Get("Flags"), true);
    ReadReservation(result, guest);
    guest.ResNo = resNo;
    guest.Client = client;
    return true;
}

bool TSQLInhouseState::GetReservationWakeup(int32_t client, uint32_t resNo, TWakeupCall& call)
{
    scope_lock lock(*this);
    // The call is cleared first, so a miss leaves an empty call and returns false. True needs a
    // found guest with a valid wake-up time.
    call.Clear();
    if (!IsConnected() || resNo == 0 || client == 0)
        return false;
    TReservationData guest;
    if (GetGuest(client, resNo, guest)) {
        call.Client = client;
        call.ResNo = resNo;
        call.WakeTries = guest.WakeTries;
        call.WakeNumber = guest.WakeNumber;
        call.WakeUpTime = guest.WakeUpTime;
    }
    return call.WakeUpTime.IsValid();
}

// Builds RM, RN, GS and PS from the cache entry or from the first row, which must have non-NULL
// Flags. On the cache path, Sequence is written through uint32_t, so -1 appears as "4294967295".
bool TSQLInhouseState::ReadGuestRoom(int32_t client, uint32_t resNo, TFlagsXml& params, TFlagsXml* flags)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0 || client == 0)
        return false;
    if (ReservationCache) {
        const TReservationData* entry = FindReservationEntry(client, resNo);
        if (!entry)
            return false;
        params.Clear();
        params.AddText("RM", entry->RoomName);
        params.AddText("RN", std::to_string(entry->ResNo));
        params.AddText("GS", std::to_string(static_cast<uint32_t>(entry->Sequence)));
        params.AddText("PS", std::to_string(entry->Caller));
        // flags is parsed from the entry's text rather than assigned from the entry itself.
        if (flags)
            flags->Parse(entry->Flags.ToString(), true);
        return true;
    }
    xstream sql(256);
    sql << "SELECT RoomName,Sequence,Caller,Flags FROM '" << "Guests" << "'";
    WriteGuestKey(sql, client, resNo);
    SQLite::TSQLResult result = Connection->Query(sql);
    if (!result.First() || !result.Get(3))
        return false;
    params.Clear();
    params.AddText("RM", SQLRow::Text(result, "RoomName"));
    // The table path takes RN from the argument, not from the row.
    params.AddUnsigned("RN", resNo);
    params.AddInt("GS", static_cast<int32_t>(Number(result.Get(1))));
    params.AddInt("PS", static_cast<int32_t>(Number(result.Get(2))));
    if (flags)
        flags->Parse(result.Get(3), true);
    return true;
}

bool TSQLInhouseState::GetGuestRoomInfo(int32_t client, uint32_t resNo, TFlagsXml& params, TFlagsXml& flags)
{
    return ReadGuestRoom(client, resNo, params, &flags);
}

bool TSQLInhouseState::GetGuestRoomParams(int32_t client, uint32_t resNo, TFlagsXml& params)
{
    return ReadGuestRoom(client, resNo, params, nullptr);
}

// Unlike the other guest readers, a client of 0 is not rejected here, and forecast lookups go
// straight to the table.
bool TSQLInhouseState::GetGuestFlags(int32_t client, uint32_t resNo, TFlagsXml& flags, bool forecast)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0)
        return false;
    if (ReservationCache && !forecast) {
        const TReservationData* entry = FindReservationEntry(client, resNo);
        if (entry)
            flags.Parse(entry->Flags.ToString(), true);
        return entry != nullptr;
    }
    xstream sql(256);
    sql << "SELECT Flags FROM '" << GuestsTable(forecast) << "'";
    WriteGuestKey(sql, client, resNo);
    const SQLite::TSQLResult result = Connection->Query(sql);
    const char* text = result.Get(0);
    if (!text)
        return false;
    flags.Parse(text, true);
    return true;
}

// With no row the name is cleared and false is returned. A found row returns true whatever
// DisplayName holds.
bool TSQLInhouseState::GetDisplayName(int32_t client, uint32_t resNo, xstring& name, bool forecast)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0 || client == 0)
        return false;
    if (ReservationCache && !forecast) {
        const TReservationData* entry = FindReservationEntry(client, resNo);
        if (entry)
            name = entry->DisplayName;
        return entry != nullptr;
    }
    xstream sql(256);
    sql << "SELECT Flags, DisplayName FROM '" << GuestsTable(forecast) << "'";
    WriteGuestKey(sql, client, resNo);
    SQLite::TSQLResult result = Connection->Query(sql);
    const bool found = result.First();
    name = found ? SQLRow::Text(result, "DisplayName") : xstring();
    return found;
}

bool TSQLInhouseState::GetGuestRoom(int32_t client, uint32_t resNo, TClientRoom& room)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0 || client == 0)
        return false;
    if (ReservationCache)
        return RoomOf(FindReservationEntry(client, resNo), room);
    xstream sql(256);
    sql << "SELECT Client,RoomName FROM '" << "Guests" << "'";
    WriteGuestKey(sql, client, resNo);
    SQLite::TSQLResult result = Connection->Query(sql);
    return RoomOf(result, room);
}

// In the table, a guest is in house only when CheckOut holds 0. A NULL CheckOut or a missing row
// counts as out.
bool TSQLInhouseState::IsInHouse(int32_t client, uint32_t resNo)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0 || client == 0)
        return false;
    if (ReservationCache) {
        const TReservationData* entry = FindReservationEntry(client, resNo);
        return entry && entry->CheckedIn;
    }
    xstream sql(256);
    sql << "SELECT CheckOut FROM '" << "Guests" << "'";
    WriteGuestKey(sql, client, resNo);
    const SQLite::TSQLResult result = Connection->Query(sql);
    const char* checkOut = result.Get(0);
    return checkOut && Number(checkOut) == 0;
}

// When a cache exists it answers alone, with 0 meaning no such sharer. Otherwise the table's first
// row matching room, client and sequence is used.
uint32_t TSQLInhouseState::GetSharerResNo(int32_t client, const xstring& roomName, uint32_t sequence)
{
    scope_lock lock(*this);
    if (!IsConnected() || roomName.empty() || client == 0)
        return 0;
    if (ReservationCache) {
        for (const TReservationData& entry : *ReservationCache)
            if (entry.Client == client && static_cast<uint32_t>(entry.Sequence) == sequence &&
                entry.RoomName == roomName)
                return entry.ResNo;
        return 0;
    }
    xstream sql(256);
    sql << "SELECT ResNo FROM '" << "Guests" << "' WHERE RoomName=? AND Client=" << client << " AND Sequence=" << sequence
        << " LIMIT 1;";
    return static_cast<uint32_t>(Number(Connection->Query(sql.str(), {std::string(roomName)}).Get(0)));
}

// Starts from DP parsed with the full pattern. ND is parsed with as much of the pattern as its
// length covers, so an 8-character ND uses "YYYYMMDD". If both parse, ND's day is joined with DP's
// hour and minute. The result is the later of that time and xtime(true, delay). When no valid time
// came out, for instance because the flags could not be read, xtime(true, delay) is returned
// alone.
xtime TSQLInhouseState::GetGuestDueTime(int32_t client, uint32_t resNo, uint32_t delay)
{
    static const std::string Pattern = "YYYYMMDDhhmm";
    scope_lock lock(*this);
    TFlagsXml flags;
    GetGuestFlags(client, resNo, flags, false);
    const xstring day = flags.GetText("ND");
    const xtime dayTime(day, xstring(Pattern).Mid(0, static_cast<unsigned>(day.size())));
    xtime candidate(flags.GetText("DP"), Pattern);
    if (dayTime.IsValid() && candidate.IsValid())
        candidate = xtime(dayTime.Format("%Y%m%d") + candidate.Format("%H%M"), Pattern);
    const xtime earliest(true, static_cast<int64_t>(delay));
    return candidate.IsValid() && candidate > earliest ? candidate : earliest;
}

// A client of 0 matches the room under any client.
bool TSQLInhouseState::GetRoomGuests(int32_t client, const xstring& roomName, std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    if (!IsConnected() || roomName.empty())
        return false;
    xstream sql(256);
    sql << "SELECT ResNo,Client,Sequence FROM '" << "Guests" << "' WHERE ";
    if (client != 0)
        sql << "Client=" << client << " AND ";
    sql << "RoomName=? " << "AND CheckOut=0 " << "ORDER BY ResNo;";
    // The cache filter repeats the statement's WHERE, so both paths pick the same guests and
    // differ only in order.
    return ListGuests(
        ReservationCache.get(), *Connection, list,
        [&](const TReservationData& e) { return (client == 0 || e.Client == client) && e.RoomName == roomName; },
        sql, {std::string(roomName)});
}

// An empty clients vector matches no one on either path.
bool TSQLInhouseState::GetRoomGuestsOfClients(const std::vector<int32_t>& clients, const xstring& roomName,
                                              std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    if (!IsConnected() || roomName.empty())
        return false;
    xstream sql(256);
    sql << "SELECT ResNo,Client,Sequence FROM '" << "Guests" << "' WHERE Client IN(";
    WriteClientList(sql, clients);
    sql << ") AND RoomName=? AND CheckOut=0 ORDER BY ResNo;";
    return ListGuests(
        ReservationCache.get(), *Connection, list, [&](const TReservationData& e) { return HasClient(clients, e.Client) && e.RoomName == roomName; }, sql,
        {std::string(roomName)});
}

// On the table path guests come sorted by room name; false covers both failure and a client with
// nobody in house.
bool TSQLInhouseState::GetClientGuests(int32_t client, std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0)
        return false;
    xstream sql(256);
    sql << "SELECT ResNo,Client,Sequence FROM '" << "Guests" << "' WHERE Client=" << client << " AND CheckOut=0"
        << " ORDER BY RoomName;";
    return ListGuests(ReservationCache.get(), *Connection, list, [&](const TReservationData& e) { return e.Client == client; }, sql, {});
}

bool TSQLInhouseState::GetGuestsOfClients(const std::vector<int32_t>& clients, std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    if (!IsConnected() || clients.empty())
        return false;
    xstream sql(256);
    sql << "SELECT ResNo,Client,Sequence FROM '" << "Guests" << "' WHERE Client IN(";
    WriteClientList(sql, clients);
    sql << ") AND CheckOut=0" << " ORDER BY RoomName;";
    return ListGuests(ReservationCache.get(), *Connection, list, [&](const TReservationData& e) { return HasClient(clients, e.Client); }, sql, {});
}

// False comes both from a lost connection and from nobody being in house.
bool TSQLInhouseState::GetAllGuests(std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    xstream sql(256);
    sql << "SELECT ResNo,Client,Sequence FROM '" << "Guests" << "' " << "WHERE CheckOut=0 " << "ORDER BY RoomName;";
    return ListGuests(ReservationCache.get(), *Connection, list, [](const TReservationData&) { return true; }, sql, {});
}

// Reads from the table even when a cache exists. Sharers are then renumbered 1, 2, 3 in their
// present Sequence order, so sequences 2, 5, 9 become 1, 2, 3, and each matching cache entry is
// patched too.
bool TSQLInhouseState::RenumberSharers(int32_t client, const xstring& roomName, std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected())
        return false;
    const SQLite::TSQLParams room{std::string(roomName)};
    xstream sql(256);
    sql << "SELECT ResNo,Client,Sequence FROM '" << "Guests" << "' WHERE ";
    if (client != 0)
        sql << "Client=" << client << " AND ";
    sql << "RoomName=? AND CheckOut=0 ORDER BY Sequence;";
    SQLite::TSQLResult result = Connection->Query(sql.str(), room);
    AppendRows(result, list);
    int32_t number = 0;
    for (const TReservation& sharer : list) {
        ++number;
        xstream update(256);
        // The client is named too: the same ResNo may stand under another client.
        update << "UPDATE '" << "Guests" << "' SET Sequence=" << number << " WHERE ResNo=" << sharer.ResNo
               << " AND Client=" << sharer.Client << " AND RoomName=?" << " AND Checkout=0;";
        Connection->Exec(update.str(), room);
        if (TReservationData* entry = FindReservationEntry(sharer.Client, sharer.ResNo))
            entry->Sequence = number;
    }
    return !list.empty();
}
