/*
 * Drives one charge order through a TAN request, the reservation or occupation enquiries and a
 * PostCharge, choosing how to treat each PMS reply by the state it was sent in. Subclasses plug in
 * through HandleOwnAnswer, which sees every answer first, and through SendPostCharge, TaaFailure
 * and KindText. Fault 2003 on the posting goes to TaaFailure, which blocks the TAA in the shared
 * blocked lists and serves the order again later. Any other fault, or a reply that fits no state,
 * writes a failure line and ends the order. A booked charge is recorded and finished with its
 * posted item when recording succeeded.
 */
#include "project/automate3/charge_posting_automate.h"

#include <cctype>

#include "generic/exception/myexception.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/queued_message.h"
#include "project/postings/pos_posting.h"

using namespace posting_values;

namespace {
// The posting fault that goes to TaaFailure instead of failing the order finally.
constexpr int32_t kFaultTaa = 2003;
} // namespace

TChargePostingAutomate::TChargePostingAutomate(TAutomateHost& host, TPostingServices& services,
                                               int32_t automateNumber, int32_t automateClass, const char* function)
    : TPostingAutomate(host, services, automateNumber, automateClass)
{
    // Construction throws when the posting object is missing or inactive, so a charge automate
    // never exists without one.
    TPosPosting* const posting = Services.GetPosPosting();
    if (!posting || !posting->IsActive())
        throw TMyException("missing object 'POSPosting'", __FILE__, __LINE__, function);
    // Every unbooked order leaves its line in "failpost.log".
    FailedChannel = Services.AddFailedPostingsLog();
}

void TChargePostingAutomate::StartEnquiries()
{
    // The enquiries are tried in this order, and the first that returns true stops the chain; when
    // all three return false there is nothing to ask and the order ends as done.
    if (!SendValidResNo() && !SendExtensionOccupation() && !SendRoomOccupation())
        ChangeToIdleState(REASON_DONE);
}

void TChargePostingAutomate::StartCharge(bool blocked)
{
    // A blocked code is not failed: the order waits kBlockedDelay and is served again. A TN of 0
    // means no TAN is held yet, so one is fetched before any enquiry.
    if (blocked)
        ServeAgain(kBlockedDelay);
    else if (ParamInt("TN") == 0)
        SendGetNewTan();
    else
        StartEnquiries();
}

void TChargePostingAutomate::HandleDeviceMessage()
{
    LogReceived();
    // With no buffered message there is no order left to answer for, so the automate goes idle as
    // done.
    if (!BufferedMessage) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    // An answer that is not usable returns here and leaves the state unchanged.
    if (!IsUsableAnswer())
        return;
    const xstring state = GetStateNameNow();
    const xstring root = Response->GetRootName();
    // The branch order matters: subclass answers, then the TAN, then reservation answers, then
    // posting results by fault code, where 0 is tested before 2003 and 2003 before any other
    // nonzero fault.
    if (HandleOwnAnswer(state, root)) {
    } else if (state == "TAN enquiry sent" && root == "GetNewTAN") {
        // The new TAN goes into TN and the parameters are stored, so the order served again at
        // once finds a nonzero TN and goes on to the enquiries.
        BufferedCommand->SetText("TN", AnswerText("TAN"));
        StoreParameters();
        ServeAgain(0);
    } else if (HandleReservationAnswer(state, root, KindText(), [this](bool changed) { SendPostCharge(changed); })) {
    } else if (state == "Posting enquiry sent" && AnswerInt("faultcode") == 0 && root == "PostChargeResult") {
        // Ref is read as a signed integer and taken as unsigned.
        const uint32_t halvikRef = static_cast<uint32_t>(AnswerInt("Ref"));
        TPostedItem item;
        TClientRoom room;
        const bool recorded = RecordPostedItem(halvikRef, room, item);
        // The posted item is passed only when RecordPostedItem succeeded; otherwise FinishBooked
        // gets a null item with the room.
        FinishBooked({}, recorded ? &item : nullptr, room);
    } else if (state == "Posting enquiry sent" && AnswerInt("faultcode") == kFaultTaa) {
        TaaFailure();
    } else if (state == "Posting enquiry sent" && AnswerInt("faultcode") != 0) {
        // The fault code is written as unsigned, followed by the PMS's faultstring.
        FailPosting(Cat(KindText(), " failed finally (resno: ", ChargedReservation,
                        ") with errorcode: ", static_cast<uint32_t>(AnswerInt("faultcode")), " - ",
                        AnswerText("faultstring")));
        ChangeToIdleState(REASON_DONE);
    } else {
        UnexpectedAnswer(state, root);
    }
}

void TChargePostingAutomate::UnexpectedAnswer(const xstring& state, const xstring& root)
{
    FailPosting(KindText() + " failed finally because of an unexpected answer '" + root + "' in state '" + state +
                "'. " + GetParameterText());
    ChangeToIdleState(REASON_DONE);
}

void TChargePostingAutomate::BlockTaa(uint32_t taa, const xstring& what)
{
    TBlockedLists& blocked = Services.GetBlockedLists();
    if (!blocked.IsBlocked(TBlockedLists::KIND_TAA, taa)) {
        // "Simple posting" reads "simple postings" in the text; "PBX posting" stays.
        xstring kind = KindText();
        // Only the first letter is lowered, and only when the second letter is lowercase, so an
        // all-capital prefix keeps its case.
        if (kind.size() > 1 && std::islower(static_cast<unsigned char>(kind[1])))
            kind[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(kind[0])));
        ReportError(Cat("The TAA ", taa, " assigned for ", what, " does not exist. ",
                        "Please assign another TAA or create it as soon as possible because ALL further ", kind,
                        "s are blocked until this problem has been solved."));
        // Guarded by IsBlocked, so the error is reported once per TAA. Code 0 is blocked as well,
        // which also holds orders whose TAA lookup yields 0.
        blocked.Block(TBlockedLists::KIND_TAA, taa);
        if (taa != 0)
            blocked.Block(TBlockedLists::KIND_TAA, 0);
    }
    // The order waits and is served again whether the TAA was newly blocked or already blocked.
    ServeAgain(kBlockedDelay);
}

void TChargePostingAutomate::FinishCharge(xstring main, xstring additional, bool reservationChanged)
{
    // The reservation note is added only when the enquiry found a different reservation.
    if (reservationChanged)
        ReservationNote(additional);
    AddBookingTexts(ToPms(main), ToPms(additional));
}

void TChargePostingAutomate::AddBookingTexts(const xstring& main, const xstring& additional)
{
    // The tags go under the root of the request already in Response, so the request must be built
    // first; an empty text adds no tag.
    const xstring root = Response->GetRootName();
    if (!main.empty())
        Response->AddTag(root, "Text", main);
    if (!additional.empty())
        Response->AddTag(root, "AddText", additional);
    AddGwyInfo();
}
