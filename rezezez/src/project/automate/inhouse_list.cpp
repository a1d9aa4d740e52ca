/*
 * Builds the guest list text: the header line, then rows for each client in turn. For each client
 * the rooms come from the store; for each listed room the checked-in guests are sorted by
 * reservation number and written one row each. Room and guest texts pass through FieldText, which
 * converts them to Latin-1 and strips the field delimiters.
 */
#include "project/automate/inhouse_list.h"

#include <algorithm>
#include <cstdio>

#include "project/automate/clientroom.h"
#include "project/automate/reservation.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_mappings.h"

namespace inhouse_list {
namespace {

// Rooms marked in Rooms.Treatments as no room are never listed.
bool IsListedRoom(TSQLInhouseState& store, const xstring& roomName)
{
    bool isRoom = true;
    // A room unknown to the store is listed; only a known room marked as no room is left out.
    return !store.IsRoom(roomName, isRoom) || isRoom;
}

xstring RoomText(TSQLMappings* mappings, const xstring& roomName)
{
    xstring deviceRoom = roomName;
    // Without a mapping for the room, its own name stays.
    if (mappings)
        mappings->GetDeviceRoom(roomName, deviceRoom);
    return FieldText(deviceRoom);
}

void WriteRow(xstring& out, uint32_t resNo, const xstring& room, const xstring& name)
{
    char number[16];
    // The reservation number is padded to ten digits: 42 becomes "0000000042".
    std::snprintf(number, sizeof number, "%010u", resNo);
    out += "9101,'";
    out += number;
    out += "',101,'";
    out += room;
    out += "';201,'";
    out += name;
    // The ';' before the line end is kept on purpose: the POS side reads the records so.
    out += "';\r\n";
}

void WriteRoom(xstring& out, int32_t client, const xstring& roomName, TSQLInhouseState& store,
               TSQLMappings* mappings)
{
    if (!IsListedRoom(store, roomName))
        return;
    const xstring room = RoomText(mappings, roomName);
    std::vector<TReservation> guests;
    store.GetRoomGuests(client, roomName, guests);
    // The store's cache keeps its own order.
    std::stable_sort(guests.begin(), guests.end(),
                     [](const TReservation& a, const TReservation& b) { return a.ResNo < b.ResNo; });
    // A room that is not checked in gives no rows.
    if (!store.GetRoomCheckIn(client, roomName))
        return;
    for (const TReservation& reservation : guests) {
        TReservationData guest;
        if (!store.GetGuest(client, reservation.ResNo, guest))
            continue;
        // Guests with a nonzero "BA" flag are skipped.
        if (guest.Flags.GetLong("BA") != 0)
            continue;
        WriteRow(out, reservation.ResNo, room, FieldText(guest.DisplayName));
    }
}

} // namespace

xstring FieldText(xstring text)
{
    text.Convert(xstring::CONVERT_UTF8_TO_LATIN1);
    xstring field;
    field.reserve(text.size());
    // "O'Neil;" becomes "ONeil".
    for (const char ch : text)
        if (ch != '\'' && ch != ';')
            field += ch;
    return field;
}

void Build(xstring& out, const std::vector<int32_t>& clients, TSQLInhouseState& store, TSQLMappings* mappings)
{
    out = kHeader;
    for (const int32_t client : clients) {
        // A 0 client ends the whole list; no client after it is read.
        if (client == 0)
            break;
        std::vector<TClientRoom> rooms;
        store.GetRoomNames(client, rooms);
        for (const TClientRoom& room : rooms)
            WriteRoom(out, client, room.RoomName, store, mappings);
    }
}

} // namespace inhouse_list
