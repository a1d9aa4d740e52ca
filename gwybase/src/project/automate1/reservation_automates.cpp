/*
 * Request automates for one reservation. Automate 3 (ValidResNo) leads to automate 4, which takes
 * flags from GuestInquiry or from local data and passes them with message 15 to the extensions
 * automate. Automate 14 sends the order's parameters as GuestFlagsModify, and automate 13 asks for
 * a check-in. Each HandleBufferedMessage marks the automate busy, then either ends early or
 * builds, sends and waits in its kSentState with no timeout. Each HandleDeviceMessage checks the
 * answer's root and, where it matters, its ResNo before acting.
 */
#include "project/automate/automate_numbers.h"
#include "project/automate1/reservation_automates.h"

#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate/reservation.h"
#include "project/automate1/guest_flags.h"
#include "project/automate1/order_resno.h"
#include "project/automate1/pms_answer.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

constexpr int32_t kGuestDetailsMessage = TGetGuestDetailsAutomate::kMessage;
constexpr int32_t kGuestDetailsAutomate = TGetGuestDetailsAutomate::kNumber;
// The extensions automate's message kind, used with the flags document by automate 4.
constexpr int32_t kExtensionsMessage = 15;
constexpr int32_t kExtensionsAutomate = automate_number::kExtensions;

} // namespace

// ---------------------------------------------------------------- check-in status

TGetCheckInStatusAutomate::TGetCheckInStatusAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TGetCheckInStatusAutomate::~TGetCheckInStatusAutomate()
{
    Stop(platform::INFINITE);
}

void TGetCheckInStatusAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGetCheckInStatusAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // With UA 1, no reservation number or a non-zero PC, the PMS is not asked and the chain goes
    // straight on to the guest details.
    if (GetParameterInt("UA") == 1 || OrderResNo(BufferedMessage) == 0 || GetParameterInt("PC") != 0) {
        QueueFollowUp(kGuestDetailsMessage, kGuestDetailsAutomate);
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("ValidResNo");
    Response->AddTag("\\", "ResNo", OrderResNo(BufferedMessage));
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TGetCheckInStatusAutomate::HandleDeviceMessage()
{
    LogReceived();
    if (Response->GetRootName() != "ValidResNo" || !BufferedMessage) {
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    const uint32_t asked = OrderResNo(BufferedMessage);
    const xstring answered = pms_answer::Text(*Response, "ResNo");
    // A ResNo in the answer must match the one asked for, while an answer without ResNo is
    // accepted. Example: asked 1234, answered "1243" is refused.
    if (pms_answer::Has(*Response, "ResNo") && answered.ToNumber<unsigned int>() != asked) {
        RefuseForeignAnswer("reservation", std::to_string(asked), answered);
        return;
    }
    // Only State 1 continues the chain; any other State, a missing one included, checks the
    // reservation out locally with State -1 and the order's PS.
    if (pms_answer::Number(*Response, "State") == 1) {
        QueueFollowUp(kGuestDetailsMessage, kGuestDetailsAutomate);
    } else {
        TReservation reservation(OrderResNo(BufferedMessage), GetClient(), 0);
        reservation.State = -1;
        Owner.CheckOutGuest(GetParameterInt("PS"), reservation);
    }
    ChangeToIdleState(REASON_DONE);
}

// ---------------------------------------------------------------- guest details

TGetGuestDetailsAutomate::TGetGuestDetailsAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TGetGuestDetailsAutomate::~TGetGuestDetailsAutomate()
{
    Stop(platform::INFINITE);
}

void TGetGuestDetailsAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGetGuestDetailsAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // Local flags are used with UA 1, without a reservation number, or when the order already
    // carries flags.
    if (GetParameterInt("UA") == 1 || OrderResNo(BufferedMessage) == 0 || !BufferedMessage->Flags.empty()) {
        PrepareLocalFlags();
        return;
    }
    NewRequestDocument("GuestInquiry");
    Response->AddTag("\\", "ResNo", OrderResNo(BufferedMessage));
    // Each registered flag is named in its own Flag element, so the PMS answers exactly those.
    for (const xstring& flag : guest_flags::Registered(Owner))
        Response->AddNode("\\", "Flag", flag.c_str(), true);
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TGetGuestDetailsAutomate::PrepareLocalFlags()
{
    TFlagsXml flags{xstring()};
    // When the order already has flags, this document stays without a root, and the plain
    // follow-up carries the order's own flags.
    if (BufferedMessage->Flags.empty()) {
        TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
        // Stored flags count only when the store returns a document with a root.
        const bool stored = store && store->GetGuestFlags(GetClient(), OrderResNo(BufferedMessage), flags, false) &&
                            !flags.GetRootName().empty();
        if (!stored) {
            flags.Parse(std::string(), true);
            // Otherwise the sample values of the registered flags are used; flags without a sample
            // are left out.
            for (const xstring& flag : guest_flags::Registered(Owner)) {
                const xstring sample = Owner.GetTestFlagValue(flag);
                if (!sample.empty())
                    flags.AddText(flag, sample);
            }
        }
    }
    // A flags document with a root goes along as the follow-up's extra document; without a root,
    // the plain follow-up is queued.
    if (!flags.GetRootName().empty()) {
        if (TMessages* const messages = Owner.GetMessages())
            messages->Append(kExtensionsMessage, kExtensionsAutomate, 1, BufferedMessage, BufferedCommand.get(),
                             &flags);
    } else {
        QueueFollowUp(kExtensionsMessage, kExtensionsAutomate);
    }
    ChangeToIdleState(REASON_DONE);
}

void TGetGuestDetailsAutomate::HandleDeviceMessage()
{
    LogReceived();
    if (Response->GetRootName() != "GuestInquiry" || !BufferedMessage) {
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
        return;
    }
    const uint32_t resNo = OrderResNo(BufferedMessage);
    const xstring answered = pms_answer::Text(*Response, "ResNo");
    // Here a missing ResNo reads as 0, so it never matches a real reservation, unlike the check in
    // automate 3.
    if (answered.ToNumber<unsigned int>() != resNo) {
        // For a reservation the PMS does not know, the order ends as done rather than being
        // refused and tried again.
        if (pms_answer::Text(*Response, "Note") == "ResNo_NotExist")
            ChangeToIdleState(REASON_DONE);
        else
            RefuseForeignAnswer("reservation", std::to_string(resNo), answered);
        return;
    }
    TFlagsXml flags{xstring()};
    // Only registered flags present in the answer are taken, empty ones included.
    for (const xstring& flag : guest_flags::Registered(Owner))
        if (pms_answer::Has(*Response, flag.c_str()))
            guest_flags::Add(flags, flag, pms_answer::Text(*Response, flag.c_str()));
    xstring room = pms_answer::Text(*Response, "Room");
    // The room comes from the PMS in Latin-1 and is stored as UTF-8.
    room.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
    // The answer's own RM went under NG: this is the only RM.
    if (!room.empty())
        flags.AddText("RM", room);
    const int32_t client = GetClient();
    if (TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState()) {
        // The store compares the new flags with its own copy; the changes it returns go into CG,
        // which CompleteGuestAnnouncement later reads.
        const xstring changes = store->UpdateGuestFlags(client, resNo, flags, false);
        if (!changes.empty())
            BufferedCommand->SetText("CG", changes);
    }
    // The answer's flags go to the extensions automate whether or not a store exists.
    if (TMessages* const messages = Owner.GetMessages())
        messages->Append(kExtensionsMessage, kExtensionsAutomate, 1, BufferedMessage, BufferedCommand.get(), &flags);
    ChangeToIdleState(REASON_DONE);
}

// ---------------------------------------------------------------- guest detail change

TChangeGuestDetailsAutomate::TChangeGuestDetailsAutomate(TDispatcher& dispatcher)
    : TPmsAutomate(dispatcher, kNumber, 1)
{
}

TChangeGuestDetailsAutomate::~TChangeGuestDetailsAutomate()
{
    Stop(platform::INFINITE);
}

void TChangeGuestDetailsAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TChangeGuestDetailsAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    const uint32_t resNo = OrderResNo(BufferedMessage);
    // Without a reservation there is nothing to change at the PMS.
    if (resNo == 0) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("GuestFlagsModify");
    Response->AddTag("\\", "ResNo", resNo);
    // An RN equal to the order's own reservation is removed, so it does not go out as a tag.
    if (static_cast<uint32_t>(GetParameterInt("RN")) == resNo)
        BufferedCommand->RemoveTag(BufferedCommand->GetRootName(), "RN");
    // Every key of the command becomes a tag. Empty pieces of the "|" list, for example from a
    // trailing separator, are skipped.
    for (const xstring& key : BufferedCommand->GetKeys().Split("|")) {
        if (key.empty())
            continue;
        const xstring text = BufferedCommand->GetText(key);
        // An empty value goes out as a single blank, so the element still has content.
        Response->AddTag("\\", key, text.empty() ? std::string(" ") : std::string(text));
    }
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TChangeGuestDetailsAutomate::HandleDeviceMessage()
{
    LogReceived();
    // Any answer with the same root counts as done; its content is not checked.
    ChangeToIdleState(Response->GetRootName() == "GuestFlagsModify" ? REASON_DONE : REASON_SOCKET_DATA_ERROR);
}

// ---------------------------------------------------------------- reservation check-in

TCheckInReservationAutomate::TCheckInReservationAutomate(TDispatcher& dispatcher)
    : TPmsAutomate(dispatcher, kNumber, 1)
{
}

TCheckInReservationAutomate::~TCheckInReservationAutomate()
{
    Stop(platform::INFINITE);
}

void TCheckInReservationAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TCheckInReservationAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    const uint32_t resNo = OrderResNo(BufferedMessage);
    TDispatcherInstance& instance = Owner.GetInstance();
    // Without a reservation, or with a PMS older than 19.702, the order ends as done and nothing
    // is sent.
    if (resNo == 0 || !TInstance::IsHalvikVersionAtLeast(instance.GetConfig(), kMajorVersion, kMinorVersion)) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    TReservationData guest;
    TSQLInhouseState* const store = instance.GetInhouseState();
    // A guest the store already records as checked in is not sent again; without a store the
    // request always goes out.
    if (store && store->GetGuest(GetClient(), resNo, guest) && guest.CheckedIn) {
        xstream line;
        line << GetPrefix() << "resno: " << resNo << " already checked in";
        Log(line.str(), 7);
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("ReservationCheckin");
    Response->AddTag("\\", "ResNo", resNo);
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TCheckInReservationAutomate::HandleDeviceMessage()
{
    LogReceived();
    // A non-zero faultcode ends the order as done, just like a matching answer; only other roots
    // count as a data error.
    if (pms_answer::Number(*Response, "faultcode") != 0 || Response->GetRootName() == "ReservationCheckin")
        ChangeToIdleState(REASON_DONE);
    else
        ChangeToIdleState(REASON_SOCKET_DATA_ERROR);
}
