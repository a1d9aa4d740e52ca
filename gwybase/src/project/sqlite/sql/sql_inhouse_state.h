#pragma once
// The in-house store: rooms, guests, extensions, guest messages and key cards, with an
// optional in-memory copy of the rooms and the reservations.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/automate/flagsxml.h"
#include "project/automate/reservation.h"
#include "project/sqlite/sql/sql_base.h"

class TInstance;

// One row of Rooms.
struct TRoomCacheEntry {
    int32_t Client = 0;
    xstring RoomName;
    bool CheckIn = false;
    int32_t RoomType = 0;
};

class TSQLInhouseState : public TSQLBase {
public:
    using TRoomCache = std::vector<TRoomCacheEntry>;
    using TReservationCache = std::vector<TReservationData>;

    // The owner writes the cache-build lines to its log.
    TSQLInhouseState(TSQLBase* master, TInstance* owner);

    // Creates the missing in-house tables and their indexes; empties the list of extra
    // flag codes and the guest-name template.
    void CreateTables();

    // Entries of the caches; 0 while a cache is off.
    size_t RoomCacheCount();
    size_t ReservationCacheCount();

    // Expands a guest-name template in place: "$RN" becomes the reservation number, "$"
    // and any other code the text of that element of the flag document.
    static void FormatDisplayName(xstring& text, const TFlagsXml& flags, uint32_t resNo);

    // Deletes every row of the card; true when the card was held by a reservation.
    bool DeleteCard(const std::string& card);
    // Client of the first room of that exact name; fills Client and RoomName.
    bool GetRoomClient(const std::string& roomName, TRoomCacheEntry& room);
    // Whether a PMS room counts as a room; false, isRoom unchanged, when it is not listed.
    bool IsRoom(const std::string& halvikRoom, bool& isRoom);

    // Nightly: deletes departed reservations and the guest messages and invoice lines of
    // reservations no longer in house.
    void Purge();

protected:
    std::vector<xstring> Texts;
    xstring GuestNameTemplate;
    TInstance* Owner;
    bool CacheEnabled = false;
    std::unique_ptr<TRoomCache> RoomCache;
    std::unique_ptr<TReservationCache> ReservationCache;
};
