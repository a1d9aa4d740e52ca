// PMS calls the dispatcher carries out itself: in-house changes, guest cards,
// a new day, synchronisation and room states.
#include "generic/http/httpincoming.h"
#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "generic/xml/xsoap.h"
#include "project/automate/automate.h"
#include "project/automate/automate_numbers.h"
#include "project/automate/flagsxml.h"
#include "project/automate/guestcard.h"
#include "project/automate/reservation.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/pms_link.h"
#include "project/dispatcher/room_ref.h"
#include "project/dispatcher/tan_holder.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

constexpr int32_t kGuestcardDelivery = 2;
constexpr int32_t kGuestcardAutomate = automate_number::kGuestcards;
constexpr int32_t kInhouseCheck = 12;
constexpr int32_t kInhouseCheckAutomate = automate_number::kInhouseCheck;

// Every numeric field of a call is read through this helper as an int, so fields meant as unsigned
// are cast by the caller.
int32_t Number(const xstring& text)
{
    return text.ToNumber<int>();
}

// The call element of the request body as a document of its own; invalid when
// the body is no SOAP or has no call element.
bool ParseCall(const THttpIncoming& request, XXML& call)
{
    // The whole body is wrapped; a failed SelectMethod ends the parse before the call element is
    // read.
    XSOAP soap(request.GetBody(true));
    if (!soap.SelectMethod())
        return false;
    call.Parse(soap.Str(XSOAP::STR_CALL), true);
    // An empty root name is the only test of success, so a call element without a name counts as
    // invalid.
    return !call.GetRootName().empty();
}

xstring Child(const XXML& document, const XNode* node, const char* name)
{
    return document.Get(node, name);
}

} // namespace

// Client 0 is never enabled, and without a generic store no client is, so every dispatch below
// drops requests for such clients.
bool TDispatcher::IsClientEnabled(int32_t client)
{
    TSQLGeneric* const generic = Instance->GetGeneric();
    return client != 0 && generic && generic->IsClientEnabled(client);
}

bool TDispatcher::DispatchRequest(const THttpIncoming* request, const xstring& function)
{
    // The dispatcher lock is held for the whole dispatch, so requests are handled one at a time,
    // and before initialisation every function returns false.
    scope_lock lock(*this);
    if (!Initialised)
        return false;
    if (request && (function == "AuthorizationSwitch" || function == "PreAuthorizationSwitch" ||
                    function == "Forecast"))
        return DispatchAuthorizations(*request, function);
    // SyncStatus reads no body, so it is tested before the null-request check that rejects every
    // other function.
    if (function == "SyncStatus")
        return DispatchSyncStatus();
    if (!request) {
        Log("dispatcher: handle request without data object - unknown action: " + function, 4);
        return false;
    }
    if (function == "ChangeGuestcard")
        return DispatchChangeGuestcard(*request);
    if (function == "ChangeGuestcardResult")
        return DispatchChangeGuestcardResult(*request);
    if (function == "NewDay")
        return DispatchNewDay(*request);
    if (function == "RoomStatus")
        return DispatchRoomStatus(*request);
    // Functions not named above go to HandleProjectRequest with the call element; the document
    // stays empty when the body is no SOAP.
    XSOAP soap(request->GetBody(true));
    XXML document;
    if (soap.SelectMethod())
        document.Parse(soap.Str(XSOAP::STR_CALL), true);
    return HandleProjectRequest(function, &document);
}

// Returns false only when the body cannot be parsed; skipped entries still give true.
bool TDispatcher::DispatchAuthorizations(const THttpIncoming& request, const xstring& function)
{
    XXML call;
    if (!ParseCall(request, call))
        return false;
    LogReceived(&call);
    const bool pre = function == "PreAuthorizationSwitch";
    // The element name follows the function, e.g. "Forecast" walks ForecastInfo elements and
    // "AuthorizationSwitch" walks AuthorizationInfo.
    const char* const infoName = pre ? "PreAuthorizationInfo"
                                     : function == "Forecast" ? "ForecastInfo" : "AuthorizationInfo";
    XNode* info = nullptr;
    // ExistTag leaves info null when no such element exists, so the loop then does not run.
    call.ExistTag(call.GetRootNode(), infoName, &info);
    for (; info; call.NextTag(info, &info, infoName)) {
        TReservation reservation;
        reservation.ResNo = static_cast<uint32_t>(Number(Child(call, info, "ResNo")));
        reservation.Client = Number(Child(call, info, "GRXHotel"));
        // A State of -1 remains for a checkout whose entry has no State child.
        reservation.State = -1;
        TRoomRef room{reservation.Client, Child(call, info, "RoomNo")};
        room.RoomName.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
        // Entries with reservation number 0 or a disabled client are skipped without logging.
        if (reservation.ResNo == 0 || !IsClientEnabled(reservation.Client))
            continue;
        int32_t roomType = Number(Child(call, info, "RoomType"));
        // Room types of 4 and above are folded to 1: 5 becomes 1, 3 stays 3.
        if (roomType >= 4)
            roomType = 1;
        const int32_t check = Number(Child(call, info, "Check"));
        const int32_t caller = Number(Child(call, info, "StationID"));
        // A nonzero Check, or any pre-authorization, announces the guest, and only when a room
        // name is given; a Check of 0 on the other functions checks the guest out.
        if (check != 0 || pre) {
            if (!room.RoomName.empty())
                AnnounceGuest(pre, caller, reservation, room, roomType);
            continue;
        }
        if (call.Exist(info, "State"))
            reservation.State = Number(Child(call, info, "State"));
        CheckOutGuest(caller, reservation);
    }
    return true;
}

// Returns true on every path, so the caller never sees a rejected change. The confirmation is sent
// before the card checks below, so the station gets its TAN back even when no card change follows.
bool TDispatcher::DispatchChangeGuestcard(const THttpIncoming& request)
{
    XXML call;
    if (!ParseCall(request, call))
        return true;
    const XNode* const root = call.GetRootNode();
    if (!call.Exist(root, "TAN") || !call.Exist(root, "StationID") || !call.Exist(root, "GRXHotel"))
        return true;
    const xstring tanText = Child(call, root, "TAN");
    const xstring stationText = Child(call, root, "StationID");
    const xstring clientText = Child(call, root, "GRXHotel");
    const int32_t client = Number(clientText);
    // A TAN or station of 0 ends the request before any confirmation is built.
    if (Number(tanText) == 0 || Number(stationText) == 0 || !IsClientEnabled(client))
        return true;
    TPmsLink* const link = Instance->GetPmsLink();
    XXML confirmation("<DispatchSOAPCall/>");
    XNode* const top = confirmation.GetRootNode();
    confirmation.AddChild(top, "Function", "ChangeGuestcardResult");
    confirmation.AddChild(top, "RemoteID", stationText);
    confirmation.AddChild(top, "SendingStation", std::to_string(link ? link->GetStationNumber() : 0));
    confirmation.AddChild(top, "TargetHotel", clientText);
    XNode* const parameters = confirmation.AddChild(top, "Parameters", "");
    confirmation.AddChild(parameters, "TAN", tanText);
    // SendPacket throws without a link, so it is only called when one exists; with no automate
    // given, a failed send registers no server-id waiter.
    if (link)
        SendPacket(client, &confirmation, nullptr);
    else
        Log("dispatcher: no halvik communication for the guestcard confirmation", 4);

    const xstring room = Child(call, root, "Room");
    const xstring card = Child(call, root, "Guestcard");
    const auto resNo = Child(call, root, "ResNo").ToNumber<unsigned int>();
    const bool check = Number(Child(call, root, "Check")) != 0;
    const bool invalidate = Number(Child(call, root, "InvalidateKeys")) != 0;
    TSQLInhouseState* const store = Instance->GetInhouseState();
    // A stored change needs room, card, reservation number and the in-house store all present.
    if (room.empty() || card.empty() || resNo == 0 || !store)
        return true;
    const char* change = "0";
    // Check set adds the card and sends UA "0"; otherwise the card is deleted and UA "1" is sent,
    // and a failed delete sends no order at all.
    if (check) {
        store->AddCard(TGuestCard{client, resNo, card}, 0, 0);
    } else {
        if (!store->DeleteCard(card))
            return true;
        change = "1";
    }
    // E.g. room "101", card "A", InvalidateKeys 1 and Check 0 give RM 101, GC A, IK 1 and UA 1.
    TFlagsXml order;
    order.AddText("RM", room);
    order.AddText("GC", card);
    order.AddText("IK", invalidate ? "1" : "0");
    order.AddText("UA", change);
    AppendOrder(kGuestcardDelivery, kGuestcardAutomate, client, order.ToString(), "", resNo);
    return true;
}

// The whole body goes to one automate in the pending state; the TAN is 0 when the call cannot be
// parsed, and then only the single-waiter fallback can match.
bool TDispatcher::DispatchChangeGuestcardResult(const THttpIncoming& request)
{
    const xstring state = "ChangeGuestcardResult pending";
    XSOAP answer(request.GetBody(true));
    XXML call;
    const uint32_t tan = ParseCall(request, call) ? call.Get(call.GetRootNode(), "TAN").ToNumber<unsigned int>() : 0;
    // The answer goes to the automate that waits for its TAN; one waiting
    // automate that names no TAN takes it as before.
    // Held past the registry lock: the automate may be removed meanwhile.
    TPinned pinned;
    {
        scope_lock registryLock(RegistryLock);
        TAutomate* target = nullptr;
        std::vector<TAutomate*> waiting;
        if (Registry)
            for (const auto& [automate, entry] : *Registry)
                if (automate->GetStateNameNow() == state)
                    waiting.push_back(automate);
        // When several holders carry the same TAN, the last one in registry order is chosen.
        for (TAutomate* automate : waiting)
            if (const auto* holder = dynamic_cast<const TTanHolder*>(automate);
                holder && tan != 0 && holder->GetPendingTan() == tan)
                target = automate;
        // E.g. two waiters, neither holding the TAN, give no target; one waiter that is a
        // TTanHolder with another TAN gives none either.
        if (!target && waiting.size() == 1 && !dynamic_cast<const TTanHolder*>(waiting.front()))
            target = waiting.front();
        pinned = PinLocked(target);
    }
    if (!pinned) {
        xstream line;
        line << "dispatcher: no automate waits for guestcard result TAN: " << tan;
        Log(line.str(), 6);
        return true;
    }
    // The answer is delivered outside the registry lock, with the pin keeping the automate alive.
    pinned->ReceivePacket(&answer);
    return true;
}

// One in-house check order per new day, carrying the call's Date as DT and reservation number 0.
bool TDispatcher::DispatchNewDay(const THttpIncoming& request)
{
    XXML call;
    if (!ParseCall(request, call))
        return true;
    const int32_t client = Number(call.Get(call.GetRootNode(), "GRXHotel"));
    if (!IsClientEnabled(client))
        return true;
    TFlagsXml order;
    order.AddText("DT", call.Get(call.GetRootNode(), "Date"));
    AppendOrder(kInhouseCheck, kInhouseCheckAutomate, client, order.ToString(), "", 0);
    return true;
}

bool TDispatcher::DispatchSyncStatus()
{
    TPmsLink* const link = Instance->GetPmsLink();
    TMessages* const messages = GetMessages();
    if (!link || !messages)
        return true;
    // A client whose check is still active is skipped, so repeated SyncStatus calls queue at most
    // one check per client while it runs.
    for (const int32_t client : EnabledClients()) {
        if (link->IsInhouseCheckActive(client)) {
            xstream line;
            line << "dispatcher: inhouse check for client: " << client << " already in progress";
            Log(line.str(), 7);
            continue;
        }
        // Marked active only once its order is stored: a failed append must
        // not leave the client's check marked for good.
        if (messages->Append(kInhouseCheck, kInhouseCheckAutomate, 1, client, 0, "", "", 0, 0, 0) != 0)
            link->SetInhouseCheckActive(client, true);
    }
    return true;
}

// Room states are only logged; nothing is stored or queued.
bool TDispatcher::DispatchRoomStatus(const THttpIncoming& request)
{
    XXML call;
    if (!ParseCall(request, call))
        return true;
    LogReceived(&call);
    XNode* info = nullptr;
    call.ExistTag(call.GetRootNode(), "RoomStatusInfo", &info);
    for (; info; call.NextTag(info, &info, "RoomStatusInfo")) {
        xstream line;
        line << "dispatcher: room status client: " << Number(Child(call, info, "GRXHotel"))
             << " room: " << Child(call, info, "Room") << " status: " << Number(Child(call, info, "Status"));
        Log(line.str(), 8);
    }
    return true;
}
