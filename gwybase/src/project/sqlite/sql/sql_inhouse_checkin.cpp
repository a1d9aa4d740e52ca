// Check-in, room move and check-out of reservations, with the master role and the place
// (Sequence) of each guest in its room. Room names go into the statements as bound values.
#include <algorithm>
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_schema.h"

namespace {

using SQLSchema::Number;

void WriteKey(xstream& sql, int32_t client, uint32_t resNo)
{
    // This writes the statement's closing semicolon, so nothing may be appended after it.
    sql << "  WHERE ResNo=" << resNo << " AND Client=" << client << ";";
}

// RM, RN, GS and PS of a parameter document, emptied first.
void StartParams(TFlagsXml& params, const xstring& roomName, uint32_t resNo, int32_t sequence, int32_t caller)
{
    // Clearing first means a document reused from an earlier call keeps none of its old keys.
    params.Clear();
    params.AddText("RM", roomName);
    params.AddUnsigned("RN", resNo);
    // The sequence is stored as its unsigned value.
    params.AddUnsigned("GS", static_cast<uint32_t>(sequence));
    params.AddInt("PS", caller);
}

void SetFlag(TFlagsXml& params, const char* key)
{
    // Flags are keys with the text "1"; an absent key means the flag is not set.
    params.AddText(key, "1");
}

} // namespace

int32_t TSQLInhouseState::CheckIn(int32_t client, const xstring& roomName, uint32_t resNo, int32_t caller,
                                  TFlagsXml& room, TFlagsXml& previousRoom, uint32_t& newMaster)
{
    scope_lock lock(*this);
    // newMaster is left unchanged when there is no database; from here on it is 0 unless a new
    // master is chosen.
    if (!IsConnected())
        return CHECKIN_NO_DATABASE;
    newMaster = 0;

    TReservationData guest;
    // GetGuest distinguishes a new reservation, one still checked in, and one that has left (known
    // but not checked in); the result is chosen from that.
    const bool known = GetGuest(client, resNo, guest);
    const bool departed = known && !guest.CheckedIn;
    int32_t result = CHECKIN_NEW;
    // A departed guest back in another room keeps the sequence unless a sharer has it.
    bool keepsSequence = false;
    int32_t keptSequence = 0;
    bool wasMaster = false;
    xstring oldRoom;
    // A guest checked in elsewhere is a room move: previousRoom is built for the old room, with
    // the guest's old sequence and the caller, before anything changes.
    if (known && guest.CheckedIn) {
        if (guest.RoomName == roomName) {
            result = CHECKIN_SAME_ROOM;
        } else {
            result = CHECKIN_ROOM_MOVE;
            oldRoom = guest.RoomName;
            wasMaster = guest.Master;
            StartParams(previousRoom, oldRoom, resNo, guest.Sequence, caller);
        }
    } else if (departed && guest.RoomName != roomName) {
        keepsSequence = true;
        keptSequence = guest.Sequence;
    }

    std::vector<TReservationData> sharers;
    // Only checked-in sharers of the target room count. Before PlaceGuest runs, a moving guest is
    // still stored under its old room, so it is not among them.
    GetRoomReservations(client, roomName, sharers);
    bool becomesMaster = true;
    bool others = false;
    int32_t sequence = guest.Sequence;
    // When result is 2, the guest stays where it is: its stored sequence and master role are kept,
    // and only whether any other guest is checked in is worked out.
    if (result == 2) {
        others = std::any_of(sharers.begin(), sharers.end(),
                             [&](const TReservationData& s) { return s.CheckedIn && s.ResNo != resNo; });
    } else {
        uint32_t largest = 0;
        for (const TReservationData& sharer : sharers) {
            if (!sharer.CheckedIn)
                continue;
            others = true;
            if (sharer.Master)
                becomesMaster = false;
            if (keepsSequence && sharer.Sequence == keptSequence)
                keepsSequence = false;
            largest = std::max(largest, static_cast<uint32_t>(sharer.Sequence));
        }
        // Example: checked-in sharers with sequences 1 and 3 give 4. A returning guest that had 2
        // keeps 2, unless a sharer holds 2, in which case it also gets 4. An empty room gives
        // sequence 1 and makes the guest master.
        sequence = keepsSequence ? keptSequence : static_cast<int32_t>(largest + 1);
    }

    // The guest is written into the room before the old room is searched below, so GetFirstGuest
    // and CountRoomGuests no longer see the moving guest there.
    PlaceGuest(client, resNo, roomName, caller);
    bool isMaster = guest.Master;
    if (result != 2) {
        // Master role and sequence are written only for a new, returning or moving guest.
        SetMasterSequence(client, resNo, becomesMaster, sequence);
        isMaster = becomesMaster;
    }

    StartParams(room, roomName, resNo, sequence, caller);
    // -RM names the room left behind on a move (result 3).
    if (result == 3)
        room.AddText("-RM", oldRoom);
    if (result != 2 && becomesMaster)
        SetFlag(room, "FG");
    if (isMaster)
        SetFlag(room, "IM");
    if (others)
        SetFlag(room, "MO");
    if (departed)
        SetFlag(room, "KG");

    // A master moving out hands the role to the first guest left in the old room. If no one is
    // left, the old room is flagged LG and both documents are flagged OM.
    if (result == 3 && wasMaster) {
        newMaster = GetFirstGuest(client, oldRoom);
        if (newMaster != 0) {
            SetMaster(client, newMaster, true, caller);
            SetFlag(previousRoom, "OM");
            SetFlag(room, "OM");
            SetFlag(previousRoom, "MO");
        } else {
            SetFlag(previousRoom, "LG");
            SetFlag(previousRoom, "IM");
            SetFlag(room, "LG");
            SetFlag(previousRoom, "OM");
            SetFlag(room, "OM");
        }
    } else if (result == 3 && CountRoomGuests(client, oldRoom) > 1) {
        SetFlag(previousRoom, "MO");
    }
    return result;
}

bool TSQLInhouseState::CheckOut(int32_t client, uint32_t resNo, int32_t caller, TFlagsXml& room, uint32_t& newMaster)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    TReservationData guest;
    if (!GetGuest(client, resNo, guest))
        return false;
    // Checking out a guest who is already checked out writes nothing; the result then depends only
    // on the document the caller passed in.
    if (!guest.CheckedIn)
        return room.GetRootNode() != nullptr;

    StartParams(room, guest.RoomName, resNo, guest.Sequence, caller);
    // The guest is marked checked out first, so its own cached entry no longer counts as checked
    // in when the next master is chosen.
    SetCheckedOut(client, resNo, caller);
    if (guest.Master) {
        std::vector<TReservationData> sharers;
        GetRoomReservations(client, guest.RoomName, sharers);
        // The next master is the first checked-in entry in the order GetRoomReservations returns
        // them.
        const auto next = std::find_if(sharers.begin(), sharers.end(),
                                       [](const TReservationData& s) { return s.CheckedIn; });
        if (next != sharers.end()) {
            newMaster = next->ResNo;
            SetMaster(client, next->ResNo, true, caller);
        } else {
            // When no one is left, the room is flagged LG and IM as well as OM.
            SetFlag(room, "LG");
            SetFlag(room, "IM");
        }
        SetFlag(room, "OM");
    } else if (CountRoomGuests(client, guest.RoomName) > 1) {
        SetFlag(room, "MO");
    }
    return room.GetRootNode() != nullptr;
}

void TSQLInhouseState::PlaceGuest(int32_t client, uint32_t resNo, const xstring& roomName, int32_t caller)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    const SQLite::TSQLParams room{std::string(roomName)};
    bool exists = false;
    // With a reservation cache, the cached entry decides whether a row exists and whether anything
    // changed; a cached entry means the row is updated rather than inserted.
    if (ReservationCache) {
        if (TReservationData* entry = FindReservationEntry(client, resNo)) {
            if (entry->Caller == caller && entry->CheckedIn && entry->RoomName == roomName)
                return;
            entry->CheckedIn = true;
            entry->Caller = caller;
            entry->RoomName = roomName;
            exists = true;
        } else {
            TReservationData added;
            added.ResNo = resNo;
            added.Client = client;
            added.RoomName = roomName;
            added.CheckedIn = true;
            // A new guest is entered as master with sequence 1; CheckIn then overwrites both
            // through SetMasterSequence.
            added.Master = true;
            added.Sequence = 1;
            added.Caller = caller;
            ReservationCache->push_back(added);
        }
    } else {
        xstream sql(256);
        sql << "SELECT ResNo,RoomName,CheckOut,Caller FROM '" << "Guests" << "' WHERE ResNo=" << resNo
            << " AND Client=" << client << " LIMIT 1;";
        SQLite::TSQLResult stored = Connection->Query(sql);
        exists = stored.First();
        // Columns 1 to 3 are RoomName, CheckOut and Caller; a row already checked in to this room
        // by this caller needs no write.
        if (exists && Number(stored.Get(2)) == 0 && Number(stored.Get(3)) == caller && roomName == stored.Get(1))
            return;
    }
    xstream sql(256);
    // Moving or re-checking an existing guest keeps its Master, Sequence and Flags columns.
    if (exists)
        sql << "UPDATE '" << "Guests" << "' SET Caller=" << caller << ",CheckOut=0,RoomName=? WHERE ResNo=" << resNo
            << " AND Client=" << client << ";";
    else
        sql << "INSERT INTO '" << "Guests"
            << "' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,Flags,DisplayName) VALUES (" << resNo << ","
            << client << ",?,0,1,1," << caller << ",'','');";
    // The room name is the only bound value in both statements.
    Connection->Exec(sql.str(), room);
}

void TSQLInhouseState::SetCheckedOut(int32_t client, uint32_t resNo, int32_t caller)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    // The database row is updated even when the cache has no entry.
    if (TReservationData* entry = FindReservationEntry(client, resNo)) {
        // A checked-out, non-master entry with the same caller means the row already holds these
        // values.
        if (!entry->Master && !entry->CheckedIn && entry->Caller == caller)
            return;
        entry->CheckedIn = false;
        entry->Master = false;
        entry->Caller = caller;
    }
    xstream sql(256);
    // Checking out also drops the master role.
    sql << "UPDATE '" << "Guests" << "' SET Master=0,CheckOut=1,Caller=" << caller;
    WriteKey(sql, client, resNo);
    Connection->Exec(sql);
}

void TSQLInhouseState::SetMaster(int32_t client, uint32_t resNo, bool master, int32_t caller)
{
    scope_lock lock(*this);
    if (!IsConnected() || resNo == 0)
        return;
    if (TReservationData* entry = FindReservationEntry(client, resNo)) {
        // An unchanged role and caller skip the write.
        if (entry->Master == master && entry->Caller == caller)
            return;
        entry->Master = master;
        entry->Caller = caller;
    }
    xstream sql(256);
    sql << "UPDATE '" << "Guests" << "' SET Master=" << (master ? "1" : "0") << ",Caller=" << caller;
    WriteKey(sql, client, resNo);
    Connection->Exec(sql);
}

void TSQLInhouseState::SetMasterSequence(int32_t client, uint32_t resNo, bool master, int32_t sequence)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    if (TReservationData* entry = FindReservationEntry(client, resNo)) {
        // Works like SetMaster, but compares and writes the sequence instead of the caller.
        if (entry->Master == master && entry->Sequence == sequence)
            return;
        entry->Master = master;
        entry->Sequence = sequence;
    }
    xstream sql(256);
    sql << "UPDATE '" << "Guests" << "' SET Master=" << (master ? "1" : "0") << ",Sequence=" << sequence;
    WriteKey(sql, client, resNo);
    Connection->Exec(sql);
}

bool TSQLInhouseState::GetRoomReservations(int32_t client, const xstring& roomName, std::vector<TReservationData>& list)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    // The cache branch also returns checked-out guests, and it appends to list without clearing
    // it, so its result also counts what list already held.
    if (ReservationCache) {
        for (const TReservationData& entry : *ReservationCache)
            if (entry.Client == client && entry.RoomName == roomName)
                list.push_back(entry);
        return !list.empty();
    }
    xstream sql(256);
    sql << "SELECT * FROM '" << "Guests" << "' WHERE RoomName=? AND Client=" << client << " ORDER BY RoomName;";
    SQLite::TSQLResult result = Connection->Query(sql.str(), {std::string(roomName)});
    bool found = false;
    for (bool row = result.First(); row; row = result.Next()) {
        // Each entry is built from its Flags text and filled by ReadReservation; room and client
        // are set from the arguments.
        TReservationData entry(SQLRow::Text(result, "Flags"));
        ReadReservation(result, entry);
        entry.RoomName = roomName;
        entry.Client = client;
        list.push_back(entry);
        found = true;
    }
    // This branch returns true only when this query found rows.
    return found;
}

int32_t TSQLInhouseState::CountRoomGuests(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || roomName.empty())
        return 0;
    // Only checked-in guests are counted; client 0 is not refused here.
    if (ReservationCache)
        return static_cast<int32_t>(
            std::count_if(ReservationCache->begin(), ReservationCache->end(), [&](const TReservationData& e) {
                return e.CheckedIn && e.Client == client && e.RoomName == roomName;
            }));
    xstream sql(256);
    sql << "SELECT COUNT(*) FROM '" << "Guests" << "' WHERE RoomName=? AND Client=" << client << " AND CheckOut=0;";
    return static_cast<int32_t>(Number(Connection->Query(sql.str(), {std::string(roomName)}).Get(0)));
}

uint32_t TSQLInhouseState::GetFirstGuest(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return 0;
    if (ReservationCache) {
        std::vector<TReservationData> guests;
        for (const TReservationData& entry : *ReservationCache)
            if (entry.CheckedIn && entry.Client == client && entry.RoomName == roomName)
                guests.push_back(entry);
        if (guests.empty())
            return 0;
        // The cached guests are sorted with ReservationSequenceLess, while the database rows are
        // ordered by Sequence.
        std::sort(guests.begin(), guests.end(), ReservationSequenceLess);
        return guests.front().ResNo;
    }
    xstream sql(256);
    sql << "SELECT ResNo FROM '" << "Guests" << "' WHERE RoomName=? AND Client=" << client
        << " AND CheckOut=0 ORDER BY Sequence LIMIT 1;";
    return static_cast<uint32_t>(Number(Connection->Query(sql.str(), {std::string(roomName)}).Get(0)));
}

uint32_t TSQLInhouseState::GetMaster(int32_t client, const xstring& roomName)
{
    scope_lock lock(*this);
    if (!IsConnected() || roomName.empty() || client == 0)
        return 0;
    if (ReservationCache) {
        // Returns the first checked-in master found, or 0 when there is none.
        for (const TReservationData& entry : *ReservationCache)
            if (entry.Client == client && entry.RoomName == roomName && entry.Master && entry.CheckedIn)
                return entry.ResNo;
        return 0;
    }
    xstream sql(256);
    sql << "SELECT ResNo FROM '" << "Guests" << "' WHERE RoomName=? AND Client=" << client
        << " AND Master=1 AND CheckOut=0 LIMIT 1;";
    return static_cast<uint32_t>(Number(Connection->Query(sql.str(), {std::string(roomName)}).Get(0)));
}
