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
    TInstance* Owner;
    bool CacheEnabled = false;
    std::unique_ptr<TRoomCache> RoomCache;
    std::unique_ptr<TReservationCache> ReservationCache;
};
