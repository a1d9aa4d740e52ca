// Guests checking in, changing, moving and checking out become the orders
// that carry the change to the devices.
#include "generic/exception/myexception.h"
#include "generic/string/xstream.h"
#include "project/automate/automate_numbers.h"
#include "project/automate/flagsxml.h"
#include "project/automate/reservation.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/room_ref.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Message ids paired with the automate numbers that take them. Every AppendOrder call in this file
// passes one id together with its partner.
constexpr int32_t kCheckInStatus = 13;
constexpr int32_t kCheckInStatusAutomate = automate_number::kCheckInStatus;
constexpr int32_t kGuestWakeup = 16;
constexpr int32_t kGuestWakeupAutomate = automate_number::kGuestWakeup;
constexpr int32_t kGuestcardDelivery = 2;
constexpr int32_t kGuestcardAutomate = automate_number::kGuestcards;
constexpr int32_t kAuthorizationSwitch = 28;
constexpr int32_t kAuthorizationAutomate = automate_number::kDispatcher;

// Check-in result codes from the in-house store. They choose the path in AnnounceGuest and
// ChangeGuest and give the UA text.
constexpr int32_t kNoDatabase = TSQLInhouseState::CHECKIN_NO_DATABASE;
constexpr int32_t kSameRoom = TSQLInhouseState::CHECKIN_SAME_ROOM;
constexpr int32_t kRoomMove = TSQLInhouseState::CHECKIN_ROOM_MOVE;

// Stored flags as a document to compare with: an empty "Flags" document when
// the guest has none.
TFlagsXml ComparableFlags(const TFlagsXml& stored)
{
    return TFlagsXml(stored.GetRootName().empty() ? xstring("<Flags/>") : stored.ToString());
}

} // namespace

void TDispatcher::AppendOrder(int32_t messageId, int32_t automate, int32_t client, const xstring& command,
                              const xstring& flags, uint32_t resNo)
{
    // Without a message queue the order is dropped silently. resNo is narrowed to int32_t for the
    // queue.
    if (TMessages* const messages = GetMessages())
        messages->Append(messageId, automate, 1, client, 0, command, flags, static_cast<int32_t>(resNo), 0, 0);
}

std::vector<int32_t> TDispatcher::EnabledClients()
{
    std::vector<int32_t> clients;
    std::vector<int32_t> enabled;
    // An empty result comes back when there is no generic store or GetClients fails. Client 0 is
    // always left out.
    if (TSQLGeneric* const generic = Instance->GetGeneric(); generic && generic->GetClients(enabled))
        for (const int32_t client : enabled)
            if (client != 0)
                clients.push_back(client);
    return clients;
}

bool TDispatcher::IsMovesAllowed()
{
    TSQLConfig* const config = Instance->GetConfig();
    // Both settings read false when there is no config store or the key is missing.
    return config && config->GetBool("Config", "MovesAllowed", false);
}

bool TDispatcher::IsReportChanges()
{
    TSQLConfig* const config = Instance->GetConfig();
    return config && config->GetBool("Config", "ReportChanges", false);
}

namespace {

// The store's check-in with its room update; false when the store has no
// database, which is logged and queues nothing.
bool CheckInGuest(TSQLInhouseState& store, TDispatcher& dispatcher, int32_t caller, const TReservation& reservation,
                  const TRoomRef& room, int32_t roomType, int32_t& code, TFlagsXml& report, TFlagsXml& left,
                  uint32_t& master)
{
    code = store.CheckIn(room.Client, room.RoomName, reservation.ResNo, caller, report, left, master);
    if (code == kNoDatabase) {
        xstream line;
        line << "dispatcher: check-in of reservation: " << reservation.ResNo << " room: " << room.RoomName
             << " failed - no database";
        dispatcher.Log(line.str(), 2);
        return false;
    }
    // The room type is written only after a check-in that reached the database, whatever the
    // result code.
    store.UpdateRoom(room.Client, room.RoomName, static_cast<uint32_t>(roomType), 1);
    return true;
}

} // namespace

void TDispatcher::AnnounceGuest(bool pre, int32_t caller, const TReservation& reservation, const TRoomRef& room,
                                int32_t roomType)
{
    // The dispatcher lock is held for the whole announcement, so the store update and the queued
    // orders of one guest do not interleave with another.
    scope_lock lock(*this);
    TSQLInhouseState* const store = Instance->GetInhouseState();
    if (!store)
        throw TMyException("InhouseState", __FILE__, __LINE__, "AnnounceGuest");
    int32_t code = 0;
    TFlagsXml report;
    TFlagsXml left;
    uint32_t master = 0;
    if (!CheckInGuest(*store, *this, caller, reservation, room, roomType, code, report, left, master))
        return;
    // A pre-check-in adds PC=1 to the report and later forces UA to "0" instead of the result
    // code.
    if (pre)
        report.SetText("PC", "1");
    const int32_t client = reservation.Client;
    // This path is a room move while moves are not allowed. With no master (master 0) the store's
    // left report goes out with UA=1 and the guest's stored flags. Otherwise the master
    // reservation gets a fresh status compared against the stored flags. In both cases the guest's
    // own report then carries UA=0.
    if (code == kRoomMove && !IsMovesAllowed()) {
        TFlagsXml stored;
        store->GetGuestFlags(client, reservation.ResNo, stored);
        if (master == 0) {
            left.SetText("UA", "1");
            AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, left.ToString(), stored.ToString(),
                        reservation.ResNo);
        } else {
            SendCheckInStatus(client, master, ComparableFlags(stored));
        }
        report.SetText("UA", "0");
    } else {
        // Outside a refused move, UA is the check-in code as decimal text, or "0" for a
        // pre-check-in.
        report.SetText("UA", pre ? "0" : std::to_string(code));
    }
    // The guest's report is queued last, after any order for the left room or the master.
    AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, report.ToString(), "", reservation.ResNo);
}

void TDispatcher::ChangeGuest(bool pre, int32_t caller, const TReservation& reservation, const TRoomRef& room,
                              int32_t roomType, TFlagsXml& newFlags)
{
    scope_lock lock(*this);
    TSQLInhouseState* const store = Instance->GetInhouseState();
    if (!store)
        throw TMyException("InhouseState", __FILE__, __LINE__, "ChangeGuest");
    // The room name goes into the new flags before the check-in. UpdateGuestFlags then stores it,
    // and the orders below carry it.
    newFlags.AddText("RM", room.RoomName);
    int32_t code = 0;
    TFlagsXml report;
    TFlagsXml left;
    uint32_t master = 0;
    if (!CheckInGuest(*store, *this, caller, reservation, room, roomType, code, report, left, master))
        return;
    const int32_t client = reservation.Client;
    // changed is empty when the stored flags already matched the new ones. It is used below as the
    // CG value.
    const xstring changed = store->UpdateGuestFlags(client, reservation.ResNo, newFlags);
    if (pre)
        report.AddText("PC", "1");
    // For a refused room move, the master status uses the new flags, not the stored ones. The
    // report is queued with UA=0 and the function returns before any CG handling.
    if (code == kRoomMove && !IsMovesAllowed()) {
        if (master == 0) {
            left.SetText("UA", "1");
            TFlagsXml stored;
            store->GetGuestFlags(client, reservation.ResNo, stored);
            AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, left.ToString(), stored.ToString(),
                        reservation.ResNo);
        } else {
            SendCheckInStatus(client, master, newFlags);
        }
        report.SetText("UA", "0");
        AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, report.ToString(), newFlags.ToString(),
                    reservation.ResNo);
        return;
    }
    report.SetText("UA", pre ? "0" : std::to_string(code));
    // A same-room check-in with nothing changed sends no status at all. It sends only a wake-up
    // order, and that only for a non-zero reservation number.
    if (code == kSameRoom && changed.empty()) {
        if (reservation.ResNo != 0)
            AppendOrder(kGuestWakeup, kGuestWakeupAutomate, client, report.ToString(), newFlags.ToString(),
                        reservation.ResNo);
        return;
    }
    // CG lists the changed flags only with ReportChanges on and a same-room or allowed move
    // result. Otherwise any CG the store put in the report is removed.
    if (IsReportChanges() && !changed.empty() && (code == kSameRoom || code == kRoomMove))
        report.SetText("CG", changed);
    else
        report.RemoveTag(report.GetRootName(), "CG");
    AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, report.ToString(), newFlags.ToString(),
                reservation.ResNo);
}

void TDispatcher::CheckOutGuest(int32_t caller, const TReservation& reservation)
{
    scope_lock lock(*this);
    TSQLInhouseState* const store = Instance->GetInhouseState();
    // Unlike check-in and change, a missing in-house store ends the check-out quietly instead of
    // throwing.
    if (!store)
        return;
    const int32_t client = reservation.Client;
    TFlagsXml stored;
    // The flags are captured as text before CheckOut runs, so every order below carries them as
    // they stood before the check-out.
    store->GetGuestFlags(client, reservation.ResNo, stored);
    const xstring storedText = stored.ToString();
    TFlagsXml report;
    uint32_t newMaster = 0;
    store->CheckOut(client, reservation.ResNo, caller, report, newMaster);
    const xstring roomName = report.GetText("RM");
    // The room loses its checked-in state only when no master reservation remains on it. An empty
    // room name skips this, and UpdateWakeupCall then returns at once.
    if (!roomName.empty() && store->GetMaster(client, roomName) == 0)
        store->SetRoomCheckIn(client, roomName, false);
    UpdateWakeupCall(TRoomRef{client, roomName});
    // A check-out order is queued only when CheckOut filled the report. RS carries the reservation
    // state only when that state is zero or more.
    if (!report.GetKeys().empty()) {
        report.SetText("UA", "1");
        if (reservation.State >= 0)
            report.SetText("RS", std::to_string(reservation.State));
        AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, report.ToString(), storedText, reservation.ResNo);
    }
    if (reservation.ResNo != 0) {
        std::vector<TGuestMessage> messages;
        store->GetGuestMessages(client, reservation.ResNo, messages, false, true, false);
        bool removed = false;
        // Messages with empty text are skipped. Each other message is announced through
        // OnGuestMessageRemoved before it is deleted, and OnGuestMessagesRemoved follows once when
        // any went.
        for (const TGuestMessage& message : messages) {
            if (message.Text.empty())
                continue;
            OnGuestMessageRemoved(roomName, reservation.ResNo, static_cast<int32_t>(message.Number));
            store->DeleteGuestMessage(client, message.Number);
            removed = true;
        }
        if (removed)
            OnGuestMessagesRemoved(roomName, reservation.ResNo);
    }
    std::vector<TGuestCard> cards;
    // DeleteCards fills cards with the removed cards. Each one gets its own guestcard order with
    // the room, the card identifier and UA=1.
    store->DeleteCards(client, reservation.ResNo, cards);
    for (const TGuestCard& card : cards) {
        TFlagsXml delivery;
        delivery.AddText("RM", roomName);
        delivery.AddText("GC", card.CardIdentifier);
        delivery.AddText("UA", "1");
        AppendOrder(kGuestcardDelivery, kGuestcardAutomate, client, delivery.ToString(), storedText,
                    reservation.ResNo);
    }
    // A reservation that became master after the check-out is sent a status compared against the
    // old flags, but only while moves are not allowed.
    if (newMaster != 0 && !IsMovesAllowed())
        SendCheckInStatus(client, newMaster, ComparableFlags(stored));
}

void TDispatcher::SendCheckInStatus(int32_t client, uint32_t resNo, const TFlagsXml& compare)
{
    TSQLInhouseState* const store = Instance->GetInhouseState();
    // A compare document without a root, reservation 0, client 0, no store or no room info sends
    // nothing. ComparableFlags always gives a rooted document.
    if (compare.GetRootName().empty() || resNo == 0 || client == 0 || !store)
        return;
    TFlagsXml report;
    TFlagsXml flags;
    if (!store->GetGuestRoomInfo(client, resNo, report, flags))
        return;
    report.AddText("IM", "1");
    report.AddText("NM", "1");
    report.AddText("UA", "2");
    xstring changed;
    // CG lists the registered flags whose current value differs from the compare value, separated
    // by '|'. For example, registered "AB,LN" with LN now "X" against an empty LN gives CG "LN".
    // No CG is added when nothing differs.
    for (const xstring& flag : GetFlagList().Split(",")) {
        if (flag.empty() || flags.GetText(flag) == compare.GetText(flag))
            continue;
        if (!changed.empty())
            changed += "|";
        changed += flag;
    }
    if (!changed.empty())
        report.AddText("CG", changed);
    AppendOrder(kCheckInStatus, kCheckInStatusAutomate, client, report.ToString(), flags.ToString(), resNo);
}

void TDispatcher::SendAuthorizationSwitches()
{
    TMessages* const messages = GetMessages();
    TSQLInhouseState* const store = Instance->GetInhouseState();
    if (!messages || !store)
        return;
    // Read everything first; the orders go in with one append so that they
    // stay together without holding the queue while the store is read.
    std::vector<TPendingMessage> orders;
    const auto add = [&orders](int32_t client, const TFlagsXml& command, const xstring& flags, uint32_t master) {
        // The master reservation number goes into the order's reservation slot as int32_t. A room
        // without a master gets 0.
        TPendingMessage order(kAuthorizationSwitch, kAuthorizationAutomate, client, 0, command.ToString(),
                              static_cast<int32_t>(master), 0, 0);
        order.AutomateClass = 1;
        order.Flags = flags;
        orders.push_back(std::move(order));
    };
    for (const int32_t client : EnabledClients()) {
        std::vector<TClientRoom> rooms;
        store->GetRoomNames(client, rooms);
        for (const TClientRoom& room : rooms) {
            const int32_t type = store->GetRoomType(client, room.RoomName);
            // Only rooms whose type is 0 or 3 are switched; every other type is skipped.
            if (type != 0 && type != 3)
                continue;
            const uint32_t master = store->GetMaster(client, room.RoomName);
            TFlagsXml report("<Flags/>");
            TFlagsXml flags;
            // A room without a master gets a bare report naming the room. A room with a master
            // gets that reservation's room info and flags.
            if (master == 0)
                report.AddText("RM", room.RoomName);
            else
                store->GetGuestRoomInfo(client, master, report, flags);
            report.AddText("IM", "1");
            report.AddText("UA", "1");
            report.AddText("LG", "1");
            const xstring flagsText = flags.ToString();
            // add copies the report text at the moment of the call, so the edits for the second
            // order below leave the first order unchanged.
            add(client, report, flagsText, master);
            // A checked-in room gets a second order with UA=0 and FG=1 in place of LG. Both orders
            // carry the same flags text.
            if (store->GetRoomCheckIn(client, room.RoomName)) {
                report.SetText("UA", "0");
                report.RemoveTag(report.GetRootName(), "LG");
                report.AddText("FG", "1");
                add(client, report, flagsText, master);
            }
        }
    }
    // AppendList is called only when some room qualified.
    if (!orders.empty())
        messages->AppendList(&orders);
}
