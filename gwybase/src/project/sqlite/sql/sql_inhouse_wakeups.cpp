// The guest's wake-up in Guests, kept in step with the reservation cache.
#include <algorithm>
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"

using SQLRow::Number;

namespace {

// A stored wake-up time; 0 (also NULL or text) is no time.
xtime StoredTime(const SQLite::TSQLResult& row, const char* column)
{
    return xtime(Number(row, column));
}

// The key clause of one guest row; client 3 and reservation 1205 give " WHERE Client=3 AND
// ResNo=1205".
std::string GuestKey(int32_t client, uint32_t resNo)
{
    return " WHERE Client=" + std::to_string(client) + " AND ResNo=" + std::to_string(resNo);
}

} // namespace

// The cache is updated before the Guests row, and an unchanged cached entry returns before any SQL
// runs. A reservation missing from the cache still gets its row updated.
void TSQLInhouseState::SetWakeup(const TWakeupCall& call)
{
    scope_lock lock(*this);
    if (!IsConnected() || call.Client == 0 || call.ResNo == 0)
        return;
    if (TReservationData* entry = FindReservationEntry(call.Client, call.ResNo)) {
        if (entry->WakeNumber == call.WakeNumber && entry->WakeTries == call.WakeTries &&
            entry->WakeUpTime.value == call.WakeUpTime.value)
            return;
        entry->WakeNumber = call.WakeNumber;
        entry->WakeTries = call.WakeTries;
        entry->WakeUpTime = call.WakeUpTime;
    }
    xstream sql(256);
    sql << "UPDATE 'Guests' SET WakeNumber=" << static_cast<uint32_t>(call.WakeNumber)
        << ",WakeTries=" << static_cast<uint32_t>(call.WakeTries) << ",WakeUpTime=";
    WriteInt64(sql, call.WakeUpTime.value);
    sql << " WHERE Client=" << static_cast<uint32_t>(call.Client) << " AND ResNo=" << call.ResNo << ";";
    Connection->Exec(sql);
}

// A cleared entry holds 0, 0 and an invalid time, which is the state the early return tests for;
// in the database the columns become NULL.
void TSQLInhouseState::ClearWakeup(int32_t client, uint32_t resNo)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || resNo == 0)
        return;
    if (TReservationData* entry = FindReservationEntry(client, resNo)) {
        if (entry->WakeNumber == 0 && entry->WakeTries == 0 && !entry->WakeUpTime.IsValid())
            return;
        entry->WakeNumber = 0;
        entry->WakeTries = 0;
        entry->WakeUpTime = xtime();
    }
    // The NOT NULL conditions limit the UPDATE to rows with all three wake-up columns set, so a
    // row that is already cleared is not rewritten.
    Connection->Exec("UPDATE 'Guests' SET WakeNumber=NULL,WakeTries=NULL,WakeUpTime=NULL" + GuestKey(client, resNo) +
                     " AND WakeNumber NOT NULL AND WakeTries NOT NULL AND WakeUpTime NOT NULL;");
}

// Finds the room's earliest pending wake-up. The query keeps guests not checked out, with all
// three wake-up columns set and a non-zero ResNo, ordered by time then number. The loop takes the
// first row whose time is valid; a stored 0 sorts first and is skipped, so times 0, 900 and 1500
// give 900.
bool TSQLInhouseState::GetWakeupGuests(int32_t client, const xstring& roomName, TWakeupCall& call)
{
    scope_lock lock(*this);
    // Clearing first means a false return leaves call as Clear left it, apart from WakeUpTime,
    // which is then invalid.
    call.Clear();
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    SQLite::TSQLResult result = Connection->Query(
        "SELECT * FROM 'Guests' WHERE CheckOut=0 AND WakeNumber NOT NULL AND WakeUpTime NOT NULL AND WakeTries NOT "
        "NULL AND ResNo!=0 AND Client=" +
            std::to_string(client) + " AND RoomName=? ORDER BY WakeUpTime,WakeNumber;",
        {roomName});
    for (bool row = result.First(); row; row = result.Next()) {
        call.WakeUpTime = StoredTime(result, "WakeUpTime");
        if (!call.WakeUpTime.IsValid())
            continue;
        call.Client = client;
        call.ResNo = static_cast<uint32_t>(Number(result, "ResNo"));
        call.WakeTries = static_cast<int32_t>(Number(result, "WakeTries"));
        call.WakeNumber = static_cast<int32_t>(Number(result, "WakeNumber"));
        break;
    }
    return call.WakeUpTime.IsValid();
}

// Completes a call from the room's guests. It matches first by the guest's wake-up number and
// then, when none matches, by the exact stored time, filling in whichever of the two the match did
// not use.
bool TSQLInhouseState::MatchWakeupCall(int32_t client, const xstring& roomName, TWakeupCall& call)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty() || call.WakeNumber == 0 || !call.WakeUpTime.IsValid())
        return false;
    SQLite::TSQLResult result = Connection->Query(
        "SELECT * FROM 'WakeupCalls' INNER JOIN 'Guests' ON 'WakeupCalls'.Client='Guests'.Client WHERE "
        "'Guests'.Client=" +
            std::to_string(client) + " AND 'Guests'.RoomName=? ORDER BY WakeNumber;",
        {roomName});
    // By name the first WakeNumber is the call's; the guest's is the last of that name.
    const auto& names = result.ColumnNames();
    const auto guestColumn = std::find(names.rbegin(), names.rend(), "WakeNumber");
    if (guestColumn == names.rend() || !result.First())
        return false;
    // Turns the reverse position into a forward column index: with ten columns and the guest's
    // WakeNumber at index 7, rend minus the iterator is 8, and 8 - 1 gives 7.
    const int guestWakeNumber = static_cast<int>(names.rend() - guestColumn) - 1;
    // Reads by index because reading WakeNumber by name would give the call's column, not the
    // guest's.
    const auto guestNumber = [&] { return static_cast<int32_t>(SQLSchema::Number(result.Get(guestWakeNumber))); };
    const auto takeGuest = [&] {
        call.Client = client;
        call.ResNo = static_cast<uint32_t>(Number(result, "ResNo"));
        call.WakeTries = static_cast<int32_t>(Number(result, "WakeTries"));
    };
    // Starts at true because First() was already called in the check above, so the first row is
    // not skipped.
    for (bool row = true; row; row = result.Next()) {
        if (guestNumber() == call.WakeNumber) {
            takeGuest();
            call.WakeUpTime = StoredTime(result, "WakeUpTime");
            return true;
        }
    }
    for (bool row = result.First(); row; row = result.Next()) {
        const xtime time = StoredTime(result, "WakeUpTime");
        if (time.IsValid() && time.value == call.WakeUpTime.value) {
            takeGuest();
            call.WakeNumber = guestNumber();
            return true;
        }
    }
    return false;
}
