/*
 * Handles two PMS automates for wake-up calls. Automate 7 asks the PMS for a reservation's next
 * wake-up call. It stores the call in the in-house state, or refuses it, and always completes the
 * guest announcement. Automate 20 sends a new call (message 7), a call result (8), or a replace
 * (9), which is a change followed by an add; the WD flag in the order marks that the change step
 * has succeeded. After each answer, the number the PMS gave a new call is copied to the stored
 * calls and the in-house guest is announced again.
 */
#include "project/automate1/wakeup_automates.h"

#include "generic/date/xtime.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/clientroom.h"
#include "project/automate/flagsxml.h"
#include "project/automate/reservation.h"
#include "project/automate/wakeupcall.h"
#include "project/automate1/order_resno.h"
#include "project/automate1/pms_answer.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/room_ref.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {

// The Date answer field of eight digits is joined directly to the hh:mm Time field, with nothing
// between them, and parsed with this pattern.
constexpr char kWakeupPattern[] = "YYYYMMDDhh:mm";
constexpr char kPastNote[] = "Wakeup call entered in the past";
constexpr char kInvalidNote[] = "Wakeup call with invalid timestamp";
// Appended to the refusal note with the current time, not the call's time, so the note records
// when the call was refused.
constexpr char kNoteTime[] = " (at %Y.%m.%d %H:%M)";

// Takes the text by value, so only the copy is trimmed; this keeps padding spaces out of the
// joined timestamp.
xstring Trimmed(xstring text)
{
    text.Trim(' ');
    return text;
}

// An answer that tells nothing: none, a fault or one that could not be read.
bool IsUnusable(const XXML& answer)
{
    // An empty root name means there was no answer at all.
    const xstring root = answer.GetRootName();
    return root.empty() || root == "Fault" || root == "xml_error";
}

} // namespace

// ---------------------------------------------------------------- next wake-up enquiry

TGetGuestWakeupAutomate::TGetGuestWakeupAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TGetGuestWakeupAutomate::~TGetGuestWakeupAutomate()
{
    Stop(platform::INFINITE);
}

// One message ID (16) and one sent state; the enquiry waits in that state without a timeout until
// the answer comes.
void TGetGuestWakeupAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGetGuestWakeupAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    const uint32_t resNo = OrderResNo(BufferedMessage);
    // An order without a reservation number cannot be asked about, so the announcement chain is
    // completed at once and does not stall.
    if (resNo == 0) {
        CompleteGuestAnnouncement();
        return;
    }
    NewRequestDocument("WakeupCall");
    Response->AddTag("\\", "ResNo", resNo);
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

// The answer is only evaluated when it is a WakeupCall, the order is still present and an in-house
// store exists. WakeupNo 0 means the PMS has no call, so the stored one is cleared. Otherwise the
// timestamp is rebuilt and the call is kept or refused.
void TGetGuestWakeupAutomate::HandleDeviceMessage()
{
    LogReceived();
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    if (Response->GetRootName() == "WakeupCall" && BufferedMessage && store) {
        TWakeupCall call;
        call.Client = GetClient();
        call.ResNo = OrderResNo(BufferedMessage);
        call.WakeNumber = pms_answer::Number(*Response, "WakeupNo");
        if (call.WakeNumber == 0) {
            store->ClearWakeup(call.Client, call.ResNo);
        } else {
            const xstring stamp =
                Trimmed(pms_answer::Text(*Response, "Date")) + Trimmed(pms_answer::Text(*Response, "Time"));
            call.WakeUpTime.Parse(stamp, kWakeupPattern);
            call.WakeTries = pms_answer::Number(*Response, "Tries");
            if (!call.WakeUpTime.IsValid() || !StoreCall(call))
                RefuseCall(call);
        }
    }
    // Reached on every path, so the chain goes on whatever the PMS answered.
    CompleteGuestAnnouncement();
}

// Called only after the store was checked for null. A call is kept when it lies within a minute of
// the stored reservation wake-up, or when it is no more than 300 seconds in the past. Example: a
// call 10 minutes old that matches the stored one is kept; without a match it returns false and is
// refused.
bool TGetGuestWakeupAutomate::StoreCall(const TWakeupCall& call)
{
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    TWakeupCall stored;
    const bool matches = store->GetReservationWakeup(call.Client, call.ResNo, stored) &&
                         stored.WakeUpTime.IsWithinMinute(call.WakeUpTime);
    if (!matches && call.WakeUpTime < xtime(true, -kPastSeconds))
        return false;
    store->SetWakeup(call);
    return true;
}

// Queues a change order (message 8) for automate 20 that marks the call completed and successful
// with 0 tries, taking its room from this order's RM. The stored wake-up is cleared even when no
// message queue exists.
void TGetGuestWakeupAutomate::RefuseCall(const TWakeupCall& call)
{
    TFlagsXml parameters{xstring()};
    parameters.AddText("RM", GetParameterText("RM"));
    parameters.AddUnsigned("WN", static_cast<uint32_t>(call.WakeNumber));
    // SendChange reads CP, SC and TR back as Completed, Success and Tries.
    parameters.AddText("CP", "1");
    parameters.AddText("SC", "1");
    parameters.AddText("TR", "0");
    const xtime now(true);
    parameters.AddText("NT", (call.WakeUpTime.IsValid() ? kPastNote : kInvalidNote) + now.Format(kNoteTime));
    if (TMessages* const messages = Owner.GetMessages())
        messages->Append(TWakeupAutomate::kChangeMessage, TWakeupAutomate::kNumber, 1, BufferedMessage, &parameters);
    Owner.GetInstance().GetInhouseState()->ClearWakeup(call.Client, call.ResNo);
}

// ---------------------------------------------------------------- wake-up calls to the PMS

TWakeupAutomate::TWakeupAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TWakeupAutomate::~TWakeupAutomate()
{
    Stop(platform::INFINITE);
}

// Message 9 passes through both states: first the change state, then the add state.
void TWakeupAutomate::Init()
{
    MessageIDs.push_back(kAddMessage);
    MessageIDs.push_back(kChangeMessage);
    MessageIDs.push_back(kReplaceMessage);
    AddState(kAddState);
    AddState(kChangeState);
}

// Example: CP holding 2 gives "1", and CP holding 0 gives "0".
xstring TWakeupAutomate::FlagText(const std::string& key) const
{
    return GetParameterInt(key) != 0 ? "1" : "0";
}

// An add needs a reservation number and a valid TS time; without them the order ends as done and
// nothing is sent.
void TWakeupAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    switch (BufferedMessage->MessageID) {
    case kChangeMessage:
        SendChange();
        return;
    case kAddMessage: {
        TWakeupCall call;
        call.ResNo = OrderResNo(BufferedMessage);
        call.WakeUpTime = xtime(BufferedCommand->GetInt64("TS"));
        call.WakeTries = static_cast<int32_t>(BufferedCommand->GetUnsigned("TR"));
        if (call.ResNo == 0 || !call.WakeUpTime.IsValid()) {
            ChangeToIdleState(REASON_DONE);
            return;
        }
        SendAdd(call, false);
        return;
    }
    case kReplaceMessage:
        SendReplace();
        return;
    default:
        ChangeToIdleState(REASON_DONE);
        return;
    }
}

// WN is the PMS's number of the call; 0 leaves nothing to change.
void TWakeupAutomate::SendChange()
{
    const int32_t number = GetParameterInt("WN");
    if (number == 0) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("WakeupChange");
    Response->AddTag("\\", "WakeupNo", static_cast<uint32_t>(number));
    Response->AddTag("\\", "Completed", FlagText("CP"));
    Response->AddTag("\\", "Note", GetParameterText("NT"));
    Response->AddTag("\\", "Tries", GetParameterText("TR"));
    Response->AddTag("\\", "Success", FlagText("SC"));
    SendRequest();
    ChangeState(kChangeState, kInfinite);
}

// WD set means the change step already succeeded, so a restarted replace goes straight to the add.
// Otherwise the old call is first closed as completed and successful.
void TWakeupAutomate::SendReplace()
{
    TWakeupCall call;
    call.ResNo = OrderResNo(BufferedMessage);
    call.WakeUpTime = xtime(BufferedCommand->GetInt64("TS"));
    const int32_t number = GetParameterInt("WN");
    if (number == 0 || call.ResNo == 0 || !call.WakeUpTime.IsValid()) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    if (GetParameterInt("WD") != 0) {
        SendAdd(call, true);
        return;
    }
    NewRequestDocument("WakeupChange");
    Response->AddTag("\\", "WakeupNo", number);
    Response->AddTag("\\", "Completed", "1");
    Response->AddTag("\\", "Note", GetParameterText("NT"));
    Response->AddTag("\\", "Tries", BufferedCommand->GetUnsigned("TR"));
    Response->AddTag("\\", "Success", "1");
    SendRequest();
    ChangeState(kChangeState, kInfinite);
}

// Date and Time are written in the same shape that the wake-up enquiry parses back. A replace's
// new call starts fresh, with 0 tries and both flags 0, while a plain add carries the order's
// tries and flags.
void TWakeupAutomate::SendAdd(const TWakeupCall& call, bool replace)
{
    NewRequestDocument("WakeupAdd");
    Response->AddTag("\\", "ResNo", call.ResNo);
    Response->AddTag("\\", "Date", call.WakeUpTime.Format("%Y%m%d"));
    Response->AddTag("\\", "Time", call.WakeUpTime.Format("%H:%M"));
    if (replace) {
        Response->AddTag("\\", "Completed", "0");
        Response->AddTag("\\", "Note", GetParameterText("NT"));
        Response->AddTag("\\", "Tries", "0");
        Response->AddTag("\\", "Success", "0");
    } else {
        Response->AddTag("\\", "Tries", static_cast<uint32_t>(call.WakeTries));
        Response->AddTag("\\", "Note", GetParameterText("NT"));
        Response->AddTag("\\", "Completed", FlagText("CP"));
        Response->AddTag("\\", "Success", FlagText("SC"));
    }
    SendRequest();
    ChangeState(kAddState, kInfinite);
}

// Without the order or its command there is nothing to match the answer to, so the order is
// cleaned up.
void TWakeupAutomate::HandleDeviceMessage()
{
    if (!BufferedMessage || !BufferedCommand) {
        ChangeToIdleState(REASON_CLEANUP);
        return;
    }
    LogReceived();
    const int32_t messageId = BufferedMessage->MessageID;
    if (messageId == kChangeMessage || (messageId == kReplaceMessage && GetStateName() == kChangeState)) {
        // The change must have reached the PMS: a fault sends it again, and the add of 9
        // follows only a change that succeeded.
        if (IsUnusable(*Response)) {
            ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
            return;
        }
        if (messageId == kReplaceMessage) {
            // WD is written into the command and stored with the order, so that the next handling
            // of this order sends the add. The change answer is then dropped from Response.
            BufferedCommand->SetText("WD", "1");
            if (TMessages* const messages = Owner.GetMessages())
                messages->ChangeFlags(BufferedMessage->Ref, BufferedCommand.get());
            ChangeState(STATE_DELAY, 0, false);
            Response->Parse(std::string(), true);
            return;
        }
        Reannounce();
        ChangeToIdleState(REASON_DONE);
        return;
    }
    // Any other answer to an add, including a fault, ends as a data error.
    if (Response->GetRootName() != "WakeupAdd") {
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    // The number is copied only when it is non-zero and the order still has a reservation number
    // and a valid time.
    const uint32_t number = pms_answer::Text(*Response, "WakeupNo").ToNumber<unsigned int>();
    if (number != 0 && OrderResNo(BufferedMessage) != 0 && xtime(BufferedCommand->GetInt64("TS")).IsValid())
        CopyWakeNumber(number);
    Reannounce();
    ChangeToIdleState(REASON_DONE);
}

// Only calls still without a number and at exactly the order's TS time receive the number.
// Example: a room call at TS with number 0 gets the PMS's number, while a call already numbered or
// at another time is left alone. The performed mark read with the room call is set again after the
// write.
void TWakeupAutomate::CopyWakeNumber(uint32_t number)
{
    TDispatcherInstance& instance = Owner.GetInstance();
    TSQLInhouseState* const store = instance.GetInhouseState();
    if (!store)
        return;
    const int32_t client = GetClient();
    const uint32_t resNo = OrderResNo(BufferedMessage);
    const xtime time(BufferedCommand->GetInt64("TS"));
    TClientRoom room;
    TSQLWakeupCalls* const calls = instance.GetWakeupCalls();
    if (calls && store->GetGuestRoom(client, resNo, room)) {
        TWakeupCall call;
        bool performed = false;
        if (calls->GetWakeupCall(client, room.RoomName, performed, call) && call.WakeNumber == 0 &&
            call.WakeUpTime == time) {
            call.WakeNumber = static_cast<int32_t>(number);
            calls->SetWakeupCall(client, room.RoomName, call);
            if (performed)
                calls->SetPerformed(client, room.RoomName);
        }
    }
    TWakeupCall guest;
    if (store->GetReservationWakeup(client, resNo, guest) && guest.WakeNumber == 0 && guest.WakeUpTime == time) {
        guest.WakeNumber = static_cast<int32_t>(number);
        store->SetWakeup(guest);
    }
}

// Only an in-house guest with a known room is announced; the room type is read for that room.
void TWakeupAutomate::Reannounce()
{
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    const int32_t client = GetClient();
    const uint32_t resNo = OrderResNo(BufferedMessage);
    TClientRoom room;
    if (resNo == 0 || !store || !store->IsInHouse(client, resNo) || !store->GetGuestRoom(client, resNo, room))
        return;
    TRoomRef target;
    target.Client = client;
    target.RoomName = room.RoomName;
    Owner.AnnounceGuest(false, 0, TReservation(resNo, client, 0), target, store->GetRoomType(client, room.RoomName));
}
