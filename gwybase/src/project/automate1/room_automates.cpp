/*
 * Room-level requests to the PMS: room extensions (RoomDetails), a room status change
 * (RoomStatus), the room status enquiry (RoomStatusInquiry) and a voice mailbox update
 * (gwy_SetVoicebox). The extensions automate is a link in the announcement chain: whether it asks
 * or skips, the wake-up enquiry (message 16) follows. Its answer is checked against the asked room
 * in the Latin-1 form that was sent, and the extensions are stored in one transaction. The room
 * status enquiry passes each room's status to the dispatcher, and Trigger counts retries while it
 * waits for an answer.
 */
#include "project/automate/automate_numbers.h"
#include "project/automate1/room_automates.h"

#include "generic/xml/xmlwrapper.h"
#include "project/automate/extension.h"
#include "project/automate/flagsxml.h"
#include "project/automate1/order_resno.h"
#include "project/automate1/pms_answer.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/pms_link.h"
#include "project/dispatcher/room_ref.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

constexpr int32_t kWakeupEnquiryMessage = 16;
constexpr int32_t kWakeupEnquiryAutomate = automate_number::kGuestWakeup;
// Rooms longer than this are not sent.
constexpr size_t kMaxRoomLength = 1013;

bool IsSendableRoom(const xstring& room)
{
    // Example: an empty room, or one of 1014 characters, is not sendable; one of 1013 characters
    // is.
    return !room.empty() && room.size() <= kMaxRoomLength;
}

// The room as it went to the PMS.
xstring SentRoom(xstring room)
{
    // The asked room in HandleDeviceMessage goes through the same conversion, so it is compared in
    // the form the PMS received.
    room.Convert(xstring::CONVERT_UTF8_TO_LATIN1_C1);
    return room;
}

// A room the answer names, at its root or in an extension, that is not the asked one; empty
// when there is none.
xstring ForeignRoom(const XXML& answer, const xstring& asked)
{
    XNode* root = nullptr;
    if (!answer.GetRoot(&root))
        return xstring();
    // The root's Room is checked first, then each Extension's Room, and the first mismatch is
    // returned. A mismatching Room with empty text also returns empty and so counts as none.
    if (answer.Exist(root, "Room") && answer.Get(root, "Room") != asked)
        return answer.Get(root, "Room");
    XNode* next = nullptr;
    if (answer.ExistTag(root, "Extension", &next))
        for (XNode* node = next; node; node = answer.NextTag(node, &next, "Extension") ? next : nullptr)
            if (answer.Exist(node, "Room") && answer.Get(node, "Room") != asked)
                return answer.Get(node, "Room");
    return xstring();
}

} // namespace

// ---------------------------------------------------------------- extensions

TGetExtensionsAutomate::TGetExtensionsAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TGetExtensionsAutomate::~TGetExtensionsAutomate()
{
    Stop(platform::INFINITE);
}

void TGetExtensionsAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGetExtensionsAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    const xstring room = SentRoom(GetParameterText("RM"));
    const bool wanted = GetParameterInt("FG") != 0;
    const int32_t action = GetParameterInt("UA");
    // The PMS is asked only when FG is non-zero, UA is 0 or 3 and the room is sendable; otherwise
    // the chain goes straight on to the wake-up enquiry.
    if (wanted && (action == 0 || action == 3) && IsSendableRoom(room)) {
        NewRequestDocument("RoomDetails");
        Response->AddTag("\\", "GRXHotel", GetClient());
        Response->AddTag("\\", "Room", room);
        SendRequest();
        ChangeState(kSentState, kInfinite);
        return;
    }
    QueueFollowUp(kWakeupEnquiryMessage, kWakeupEnquiryAutomate);
    ChangeToIdleState(REASON_DONE);
}

void TGetExtensionsAutomate::HandleDeviceMessage()
{
    LogReceived();
    if (Response->GetRootName() != "RoomDetailsResult" || !BufferedMessage) {
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    // Recomputed from the order exactly as in HandleBufferedMessage, so it equals the room that
    // was sent.
    const xstring asked = SentRoom(GetParameterText("RM"));
    const xstring foreign = ForeignRoom(*Response, asked);
    if (!foreign.empty()) {
        RefuseForeignAnswer("room", asked, foreign);
        return;
    }
    // The wake-up enquiry follows only after the extensions are stored.
    StoreExtensions();
    QueueFollowUp(kWakeupEnquiryMessage, kWakeupEnquiryAutomate);
    ChangeToIdleState(REASON_DONE);
}

void TGetExtensionsAutomate::StoreExtensions()
{
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    // Without a store nothing is kept, but HandleDeviceMessage still queues the wake-up enquiry.
    if (!store)
        return;
    const int32_t client = GetClient();
    // The room key is the order's RM as it stands, not the converted form that was sent.
    const xstring room = GetParameterText("RM");
    // The store's lock before the transaction holds the database handle.
    const scope_lock storeLock(*store);
    TSQLTransaction transaction(store->GetConnection());
    // All of the room's extensions are deleted first, so ones missing from the answer are gone; an
    // answer without Extension elements leaves the room with none.
    store->DeleteExtensions(client, room);
    XNode* root = nullptr;
    XNode* next = nullptr;
    // One record is reused for every Extension; each field is overwritten on each pass.
    TExtension record;
    if (Response->GetRoot(&root) && Response->ExistTag(root, "Extension", &next)) {
        for (XNode* node = next; node; node = Response->NextTag(node, &next, "Extension") ? next : nullptr) {
            record.Extension = Response->Get(node, "Ext");
            // Missing elements read as 0: no Wakeup gives false, no Group gives 0, and a missing
            // NoSwitch or NoLamp gives true. Example: NoLamp 1 makes Lamp false.
            record.Wakeup = Response->Get(node, "Wakeup").ToNumber<int>() != 0;
            record.Groups = Response->Get(node, "Group").ToNumber<int>();
            record.Switch = Response->Get(node, "NoSwitch").ToNumber<int>() == 0;
            record.Lamp = Response->Get(node, "NoLamp").ToNumber<int>() == 0;
            store->UpdateExtension(client, room, record);
        }
    }
    // Runs after all extensions are written, and inside the same transaction, which is committed
    // only at the end.
    store->SetWakeupExtension(client, room);
    transaction.Commit();
}

// ---------------------------------------------------------------- room status change

TChangeRoomStatusAutomate::TChangeRoomStatusAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1)
{
}

TChangeRoomStatusAutomate::~TChangeRoomStatusAutomate()
{
    Stop(platform::INFINITE);
}

void TChangeRoomStatusAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TChangeRoomStatusAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    NewRequestDocument("RoomStatus");
    Response->AddTag("\\", "GRXHotel", GetClient());
    TPmsLink* const link = Owner.GetInstance().GetPmsLink();
    // Without a PMS link the station is sent as 0.
    Response->AddTag("\\", "StationID", link ? link->GetStationNumber() : 0);
    const xstring extension = GetParameterText("EX");
    if (!extension.empty())
        Response->AddTag("\\", "Extension", extension);
    const xstring room = GetParameterText("RM");
    if (IsSendableRoom(room))
        Response->AddTag("\\", "Room", room);
    const xstring status = GetParameterText("ST");
    if (!status.empty())
        Response->AddTag("\\", "Status", status);
    const xstring occupied = GetParameterText("OC");
    if (!occupied.empty())
        Response->AddTag("\\", "Occupied", occupied);
    // Maid is sent only when UN reads as a non-zero number. Example: "12" goes out, while "0" or
    // text without digits does not.
    if (GetParameterInt("UN") != 0)
        Response->AddTag("\\", "Maid", GetParameterText("UN"));
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TChangeRoomStatusAutomate::HandleDeviceMessage()
{
    LogReceived();
    ChangeToIdleState(Response->GetRootName() == "RoomStatus" ? REASON_DONE : REASON_SOCKET_DATA_ERROR);
}

// ---------------------------------------------------------------- room status enquiry

TRoomStatusCheckAutomate::TRoomStatusCheckAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TRoomStatusCheckAutomate::~TRoomStatusCheckAutomate()
{
    Stop(platform::INFINITE);
}

void TRoomStatusCheckAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TRoomStatusCheckAutomate::Trigger(bool /*passive*/)
{
    // Idle and busy automates ignore the trigger; it only counts while the automate waits for an
    // answer.
    if (CurrentState == STATE_IDLE || CurrentState == STATE_BUSY)
        return;
    ++RetryCount;
    // Each trigger ends the wait: as a timeout while RetryCount is within kMaxWakeRetries, and as
    // a data error once it exceeds it.
    ChangeToIdleState(RetryCount > kMaxWakeRetries ? REASON_SOCKET_DATA_ERROR : REASON_TIMEOUT);
}

void TRoomStatusCheckAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // With a PMS older than the automate's version the enquiry is not made, and the order ends as
    // done.
    if (!TInstance::IsHalvikVersionAtLeast(Owner.GetInstance().GetConfig(), kMajorVersion, kMinorVersion)) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("RoomStatusInquiry");
    Response->AddTag("\\", "GRXHotel", GetClient());
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TRoomStatusCheckAutomate::HandleDeviceMessage()
{
    LogReceived();
    XNode* root = nullptr;
    if (Response->GetRootName() != "RoomStatusInquiry" || !BufferedMessage || !Response->GetRoot(&root)) {
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    XNode* next = nullptr;
    if (Response->ExistTag(root, "Room", &next)) {
        // Each Room element is passed on with its RoomNo converted from Latin-1 to UTF-8; a
        // missing Status reads as 0.
        for (XNode* node = next; node; node = Response->NextTag(node, &next, "Room") ? next : nullptr) {
            TRoomRef room;
            room.Client = GetClient();
            room.RoomName = Response->Get(node, "RoomNo");
            room.RoomName.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
            Owner.OnRoomStatus(room, Response->Get(node, "Status").ToNumber<int>());
        }
    }
    ChangeToIdleState(REASON_DONE);
}

// ---------------------------------------------------------------- voice mailbox

TChangeVoiceMailBoxAutomate::TChangeVoiceMailBoxAutomate(TDispatcher& dispatcher)
    : TPmsAutomate(dispatcher, kNumber, 1)
{
}

TChangeVoiceMailBoxAutomate::~TChangeVoiceMailBoxAutomate()
{
    Stop(platform::INFINITE);
}

void TChangeVoiceMailBoxAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TChangeVoiceMailBoxAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    const uint32_t resNo = OrderResNo(BufferedMessage);
    // Without a reservation the mailbox is not updated.
    if (resNo == 0) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("gwy_SetVoicebox");
    Response->AddTag("\\", "GRXHotel", GetClient());
    Response->AddTag("\\", "ResNo", resNo);
    // TT and RD are sent even when empty.
    Response->AddTag("\\", "Total", GetParameterText("TT"));
    Response->AddTag("\\", "Read", GetParameterText("RD"));
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TChangeVoiceMailBoxAutomate::HandleDeviceMessage()
{
    LogReceived();
    // Any answer with the matching root ends the order as done.
    ChangeToIdleState(Response->GetRootName() == "gwy_SetVoicebox" ? REASON_DONE : REASON_SOCKET_DATA_ERROR);
}
