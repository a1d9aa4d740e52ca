#pragma once
// The in-house store: rooms, guests, extensions, guest messages and key cards, with an
// optional in-memory copy of the rooms and the reservations.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/automate/flagsxml.h"
#include "project/automate/reservation.h"
#include "project/automate/clientroom.h"
#include "project/automate/extension.h"
#include "project/automate/guestcard.h"
#include "project/automate/guestmessage.h"
#include "project/automate/invoiceline.h"
#include "project/automate/wakeupcall.h"
#include "project/sqlite/sql/sql_base.h"

class TLog;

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

    // The owner (the instance, as its log) gets the cache-build lines.
    TSQLInhouseState(TSQLBase* master, TLog* owner);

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

    // --- in-house model: caches, guests, rooms, check-in and check-out, flags ---
    // Sets the cache switch and builds both caches anew.
    void EnableCache(bool on);
    // The cache switch as last set.
    bool IsCacheEnabled();
    // Both run under the lock their caller holds: drop the cache, build it when switched on.
    void BuildRoomCache();
    void BuildReservationCache();
    // A new list of every reservation with a ResNo other than 0; the old list is deleted.
    bool GetAllReservations(std::unique_ptr<TReservationCache>& list);

    void SetGuestNameTemplate(const xstring& pattern);
    // Replaces the marked command flags: a changed one keeps its old value as "PREVIOUS_<flag>".
    void SetMarkedFlags(const std::vector<xstring>& flags);
    xstring GetGuestNameTemplate();

    bool GetReservationRoom(uint32_t resNo, TClientRoom& room);
    // From the cache, then the table.
    int32_t FindReservationClient(uint32_t resNo);
    int32_t GetReservationClient(uint32_t resNo);
    bool GetGuest(int32_t client, uint32_t resNo, TReservationData& guest);
    // The record is cleared first; true when the reservation has a valid wake-up time.
    bool GetReservationWakeup(int32_t client, uint32_t resNo, TWakeupCall& call);
    // RM, RN, GS and PS of the reservation, and its flags.
    bool GetGuestRoomInfo(int32_t client, uint32_t resNo, TFlagsXml& params, TFlagsXml& flags);
    bool GetGuestRoomParams(int32_t client, uint32_t resNo, TFlagsXml& params);
    // The forecast switch reads 'Guests.ForeCast', never the cache.
    bool GetGuestFlags(int32_t client, uint32_t resNo, TFlagsXml& flags, bool forecast = false);
    bool GetDisplayName(int32_t client, uint32_t resNo, xstring& name, bool forecast = false);
    bool GetGuestRoom(int32_t client, uint32_t resNo, TClientRoom& room);
    bool IsInHouse(int32_t client, uint32_t resNo);
    uint32_t GetSharerResNo(int32_t client, const xstring& roomName, uint32_t sequence);
    // The ND day at the DP time of the flags, not before now plus the delay.
    xtime GetGuestDueTime(int32_t client, uint32_t resNo, uint32_t delay);
    // In-house reservation lists; the list is emptied once the guards pass.
    bool GetRoomGuests(int32_t client, const xstring& roomName, std::vector<TReservation>& list);
    bool GetRoomGuestsOfClients(const std::vector<int32_t>& clients, const xstring& roomName,
                                std::vector<TReservation>& list);
    bool GetClientGuests(int32_t client, std::vector<TReservation>& list);
    bool GetGuestsOfClients(const std::vector<int32_t>& clients, std::vector<TReservation>& list);
    bool GetAllGuests(std::vector<TReservation>& list);
    // Numbers the room's in-house sharers 1, 2, 3 ... in Sequence order.
    bool RenumberSharers(int32_t client, const xstring& roomName, std::vector<TReservation>& list);

    bool RoomExists(int32_t client, const xstring& roomName);
    int32_t GetRoomType(int32_t client, const xstring& roomName);
    bool GetRoomCheckIn(int32_t client, const xstring& roomName);
    int32_t GetRoomState(int32_t client, const xstring& roomName);
    bool SetRoomState(int32_t client, const xstring& roomName, uint32_t state);
    void SetRoomCheckIn(int32_t client, const xstring& roomName, bool occupied);
    void DeleteRoom(int32_t client, const xstring& roomName);
    // Upsert; occupied 0 or 1 sets the flag, 2 and more keep it. The flag afterwards.
    bool UpdateRoom(int32_t client, const xstring& roomName, uint32_t roomType, uint32_t occupied);
    void GetRoomNames(int32_t client, std::vector<TClientRoom>& list);
    void GetRoomClients(const xstring& roomName, std::vector<TClientRoom>& list);

    // Results of CheckIn.
    enum : int32_t { CHECKIN_NO_DATABASE = -1, CHECKIN_NEW = 0, CHECKIN_SAME_ROOM = 2, CHECKIN_ROOM_MOVE = 3 };
    int32_t CheckIn(int32_t client, const xstring& roomName, uint32_t resNo, int32_t caller, TFlagsXml& room,
                    TFlagsXml& previousRoom, uint32_t& newMaster);
    bool CheckOut(int32_t client, uint32_t resNo, int32_t caller, TFlagsXml& room, uint32_t& newMaster);
    void PlaceGuest(int32_t client, uint32_t resNo, const xstring& roomName, int32_t caller);
    void SetCheckedOut(int32_t client, uint32_t resNo, int32_t caller);
    void SetMaster(int32_t client, uint32_t resNo, bool master, int32_t caller);
    void SetMasterSequence(int32_t client, uint32_t resNo, bool master, int32_t sequence);
    // Appends the room's reservations, departed ones too.
    bool GetRoomReservations(int32_t client, const xstring& roomName, std::vector<TReservationData>& list);
    int32_t CountRoomGuests(int32_t client, const xstring& roomName);
    uint32_t GetFirstGuest(int32_t client, const xstring& roomName);
    uint32_t GetMaster(int32_t client, const xstring& roomName);

    // Merges new flags into the stored ones; the changed codes joined by "|".
    xstring UpdateGuestFlags(int32_t client, uint32_t resNo, TFlagsXml& flags, bool forecast = false);
    // Writes every display name from the guest-name template.
    void UpdateDisplayNames();

    // --- extensions, wake-ups, guest messages, key cards and invoices ---
    // Room and record of an extension number, over all clients; the first row decides.
    bool GetExtension(const xstring& extension, TExtension& record, TClientRoom& room);
    bool GetFirstExtension(int32_t client, const xstring& roomName, TExtension& record);
    // The room's extensions by Extension; the list is emptied first.
    void GetExtensions(int32_t client, const xstring& roomName, std::vector<TExtension>& list);
    // Inserts or updates one extension; an update keeps the stored Wakeup.
    void UpdateExtension(int32_t client, const xstring& roomName, const TExtension& record);
    // Marks the room's first stored extension as its only wake-up extension.
    void SetWakeupExtension(int32_t client, const xstring& roomName);
    void DeleteExtensions(int32_t client, const xstring& roomName);

    // The guest's wake-up columns in Guests, kept in step with the reservation cache.
    void SetWakeup(const TWakeupCall& call);
    void ClearWakeup(int32_t client, uint32_t resNo);
    // The room's in-house guest wake-up due first; true when its time is valid.
    bool GetWakeupGuests(int32_t client, const xstring& roomName, TWakeupCall& call);
    // Completes the call from the room's guests and the client's wake-up calls.
    bool MatchWakeupCall(int32_t client, const xstring& roomName, TWakeupCall& call);

    void AddGuestMessage(int32_t client, uint32_t resNo, const TGuestMessage& message);
    // The reservation's messages by Number; the list is emptied first.
    bool GetGuestMessages(int32_t client, uint32_t resNo, std::vector<TGuestMessage>& list, bool onlyUnsent,
                          bool onlyUnread, bool numbersOnly);
    void ResetMessagesSent(int32_t client, uint32_t resNo);
    void SetMessageSent(int32_t client, uint32_t number);
    void SetMessageRead(int32_t client, uint32_t number);
    void DeleteReadMessages(int32_t client, uint32_t resNo);
    void DeleteGuestMessage(int32_t client, uint32_t number);
    // True once the query ran; the text stays empty for a read or missing message.
    bool GetUnreadMessageText(int32_t client, uint32_t number, xstring& text);
    // Reservations whose message numbers (and reservation numbers) contain the texts.
    bool FindMessageReservations(const xstring& number, const xstring& resNo, std::vector<TReservation>& list);
    bool GetMessageReservations(uint32_t number, std::vector<TReservation>& list);

    // Stores the card unless the same row exists.
    void AddCard(const TGuestCard& card, uint32_t reference, uint32_t sequence);
    // Removes the reservation's cards and hands them back.
    bool DeleteCards(int32_t client, uint32_t resNo, std::vector<TGuestCard>& list);
    // Cards by identifier (all when empty), optionally contained and also reversed.
    bool FindCards(std::vector<TGuestCard>& list, const xstring& identifier, bool contains, bool reversed);
    // Removes the cards of the room's in-house reservations and hands them back.
    bool DeleteRoomCards(int32_t client, const xstring& roomName, std::vector<TGuestCard>& list);
    // Appends a line; creates Guests.Invoice on first use.
    void AddInvoiceLine(const TInvoiceLine& line);
    void DeleteInvoice(int32_t client, uint32_t resNo);
    // The reservation's lines in date order; the list is emptied first.
    bool GetInvoice(int32_t client, uint32_t resNo, std::vector<TInvoiceLine>& list);

protected:
    std::vector<xstring> Texts;
    xstring GuestNameTemplate;
    TLog* Owner;
    bool CacheEnabled = false;
    std::unique_ptr<TRoomCache> RoomCache;
    std::unique_ptr<TReservationCache> ReservationCache;

    // --- in-house model: cache look-ups and row reading ---
    // The first cache entry of the key; null when the cache is off or has none.
    TReservationData* FindReservationEntry(int32_t client, uint32_t resNo) const;
    TRoomCacheEntry* FindRoomEntry(int32_t client, const xstring& roomName) const;
    // Fills a record but its flags from the current Guests row.
    static void ReadReservation(const SQLite::TSQLResult& row, TReservationData& data);
    // RM, RN, GS and PS of a reservation, and its flags when asked.
    bool ReadGuestRoom(int32_t client, uint32_t resNo, TFlagsXml& params, TFlagsXml* flags);
};
