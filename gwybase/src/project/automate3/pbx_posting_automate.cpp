/*
 * Handles a PBX call posting order. It picks how the call is charged, checks whether the TAA is
 * blocked, and then follows the charge road of TChargePostingAutomate: TAN, occupation enquiry,
 * PostCharge. SelectCharge walks the calculator's three precedences, and it runs again when the
 * request is built, from the same parameters. The occupation answer fixes the reservation charged,
 * with 0 meaning the house. Fault 2005 blocks the TAA for unit-charged calls and for all PBX
 * charges, then waits. The booking texts are filled from the calculator's templates with the
 * call's values.
 */
#include "project/automate3/pbx_posting_automate.h"

#include <string>

#include "generic/xml/xmlwrapper.h"
#include "project/automate/extension.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate3/pbx_call.h"
#include "project/automate3/posting_values.h"
#include "project/callcalculation/callcalculation.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_mappings.h"

using namespace posting_values;

namespace {

// The posting fault that HandleOwnAnswer sends to PriceFailure.
constexpr int32_t kFaultPrice = 2005;
// Only a date of exactly this length is sent as PBXDate.
constexpr size_t kDateLength = 8;

} // namespace

TPbxPostingAutomate::TPbxPostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateClass)
    : TChargePostingAutomate(host, services, kAutomateNumber, automateClass, "TPbxPostingAutomate")
{
}

TPbxPostingAutomate::~TPbxPostingAutomate()
{
    // Stops the automate with no time limit before its members are destroyed.
    Stop(platform::INFINITE);
}

void TPbxPostingAutomate::Init()
{
    // The automate takes only the PBX message ID and adds its two states.
    MessageIDs = {kMessageId};
    AddState("Occupation data enquiry sent");
    AddState("Posting enquiry sent");
}

// --- values of the order ---

TPbxPostingAutomate::TCharge TPbxPostingAutomate::SelectCharge(TCallCalculation& calculator) const
{
    // This TCharge is returned as it stands when no precedence yields a charge.
    TCharge charge;
    // For example, with precedences Amount, Units, Calculated, WP 0 and QU 5: Amount is skipped
    // because WP is zero, and Units is taken with no amount, because quantities go out as
    // Quantity.
    for (const int32_t source : {calculator.FirstPrecedence, calculator.SecondPrecedence, calculator.ThirdPrecedence}) {
        if (source == TCallCalculation::SourceUnits && ParamInt("QU") != 0) {
            charge.Source = source;
            return charge;
        }
        if (source == TCallCalculation::SourceAmount && !ParamDecimal("WP").IsZero()) {
            charge.Source = source;
            charge.Amount = ParamDecimal("WP");
            return charge;
        }
        // Calculate fills the distance and time zones; a zero result falls through to the next
        // precedence.
        if (source == TCallCalculation::SourceCalculated) {
            xstring number = Param("DN");
            xstring distanceZone;
            xstring timeZone;
            const TDecimal amount = calculator.Calculate(
                static_cast<uint32_t>(ParamInt("LN")), number, pbx_call::CallStart(Param("TS"), Param("DT"), Param("TM")),
                static_cast<uint32_t>(ParamInt("DR")), distanceZone, timeZone);
            if (!amount.IsZero()) {
                charge.Source = source;
                charge.Amount = amount;
                charge.DistanceZone = distanceZone;
                charge.TimeZone = timeZone;
                return charge;
            }
        }
    }
    return charge;
}

TCallCalculation* TPbxPostingAutomate::Calculator()
{
    TCallCalculation* const calculator = Services.GetCallCalculation();
    // Without a calculator the order writes a failure line and ends with cleanup; callers return
    // when they get null.
    if (!calculator) {
        FailPosting("PBX posting failed finally because there is no call-charge calculator. " + GetParameterText());
        ChangeToIdleState(REASON_CLEANUP);
    }
    return calculator;
}

uint32_t TPbxPostingAutomate::Taa() const
{
    TSQLMappings* const mappings = Services.GetMappings();
    // Without mappings the TAA is 0.
    return mappings ? mappings->GetDeviceTAA(static_cast<uint32_t>(ParamInt("ID"))) : 0;
}

xstring TPbxPostingAutomate::Description() const
{
    const auto call = static_cast<uint32_t>(ParamInt("ID"));
    // Call ID 0 gives the plain text "normal PBX posting".
    return call != 0 ? Cat("PBX posting with call ID: ", call) : xstring("normal PBX posting");
}

// --- start ---

void TPbxPostingAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    TCallCalculation* const calculator = Calculator();
    if (!calculator)
        return;
    const TCharge charge = SelectCharge(*calculator);
    // A call with nothing to charge is logged as deleted and ends as done without any request.
    if (charge.Source == TCallCalculation::SourceNone) {
        Log(Cat(Prefix, "pbx posting with no charges ref: ", BufferedMessage->Ref, " deleted"), 6);
        ChangeToIdleState(REASON_DONE);
        return;
    }
    const uint32_t taa = Taa();
    TBlockedLists& blocked = Services.GetBlockedLists();
    // Any TAA blocked in KIND_TAA holds the order. KIND_PBX_TAA holds it only for unit-charged
    // calls, so an amount-charged call still posts after a price fault.
    StartCharge(blocked.IsBlocked(TBlockedLists::KIND_TAA, taa) ||
                (charge.Source == TCallCalculation::SourceUnits && blocked.IsBlocked(TBlockedLists::KIND_PBX_TAA, taa)));
}

// --- answers ---

bool TPbxPostingAutomate::HandleOwnAnswer(const xstring& state, const xstring& root)
{
    // Every answer in this state is taken here, fault or not, whatever its root.
    if (state == "Occupation enquiry sent") {
        HandleOccupationAnswer(root);
        return true;
    }
    // Fault 2005 is caught before the common fault branches, which would otherwise fail the order
    // finally.
    if (state == "Posting enquiry sent" && AnswerInt("faultcode") == kFaultPrice) {
        PriceFailure();
        return true;
    }
    return false;
}

// Without an occupant the call is charged to the house (reservation 0). A fault names no
// occupant and is no occupation answer: the order ends with its line.
void TPbxPostingAutomate::HandleOccupationAnswer(const xstring& root)
{
    if (AnswerInt("faultcode") != 0) {
        FailPosting(Cat("PBX posting failed finally because the occupation enquiry failed with errorcode: ",
                        static_cast<uint32_t>(AnswerInt("faultcode")), " - ", AnswerText("faultstring"), ". ",
                        GetParameterText()));
        ChangeToIdleState(REASON_DONE);
        return;
    }
    if (root != "ExtensionOccupation" && root != "RoomOccupation") {
        UnexpectedAnswer("Occupation enquiry sent", root);
        return;
    }
    ChargedReservation = FindReservation(Response.get());
    const int32_t own = MessageResNo();
    // The reservation counts as changed when the message carries its own nonzero reservation that
    // differs from the one found; otherwise the answer's Fail flag decides. For example, own 12
    // and found 0 gives true.
    SendPostCharge(own != 0 && static_cast<uint32_t>(own) != ChargedReservation ? true : AnswerInt("Fail") != 0);
}

void TPbxPostingAutomate::TaaFailure()
{
    // For example, a call with ID 7 gives "a PBX posting with call ID: 7".
    BlockTaa(Taa(), "a " + Description());
}

void TPbxPostingAutomate::PriceFailure()
{
    const uint32_t taa = Taa();
    TBlockedLists& blocked = Services.GetBlockedLists();
    // Guarded by the PBX list, so the error is reported once per TAA.
    if (!blocked.IsBlocked(TBlockedLists::KIND_PBX_TAA, taa)) {
        ReportError(Cat("The TAA ", taa, " assigned for a ", Description(), " needs a nonzero price. ",
                        "Please assign another TAA or assign a price for it as soon as possible because ALL further "
                        "PBX postings are blocked until this problem has been solved."));
        // The TAA is blocked in both lists, and code 0 as well when the TAA is nonzero.
        for (const int32_t kind : {TBlockedLists::KIND_TAA, TBlockedLists::KIND_PBX_TAA}) {
            blocked.Block(kind, taa);
            if (taa != 0)
                blocked.Block(kind, 0);
        }
    }
    // The order waits and is served again whether the TAA was newly blocked or already blocked.
    ServeAgain(kBlockedDelay);
}

// --- the charge ---

void TPbxPostingAutomate::Substitute(xstring& text, const TCharge& charge, const xstring& maskedNumber) const
{
    // The zones are filled only for a calculated charge; for any other source DZ and TZ become
    // empty.
    const bool calculated = charge.Source == TCallCalculation::SourceCalculated;
    // Each two-letter parameter name in the text is replaced by its value. DN gets the masked
    // number, DU the duration as hh:mm:ss, and RN the message's own reservation rather than the
    // one charged.
    Replace(text, "ID", std::to_string(static_cast<uint32_t>(ParamInt("ID"))));
    Replace(text, "QU", std::to_string(static_cast<uint32_t>(ParamInt("QU"))));
    Replace(text, "WP", AmountText(ParamDecimal("WP")));
    Replace(text, "TS", FormatTime(TimeOf(Param("TS")), "%Y.%m.%d %H:%M"));
    Replace(text, "DT", Param("DT"));
    Replace(text, "TM", Param("TM"));
    Replace(text, "DN", maskedNumber);
    Replace(text, "EX", Param("EX"));
    Replace(text, "DR", Param("DR"));
    Replace(text, "DU", pbx_call::DurationText(Param("DR")));
    Replace(text, "LN", std::to_string(static_cast<uint32_t>(ParamInt("LN"))));
    Replace(text, "DZ", calculated ? charge.DistanceZone : xstring());
    Replace(text, "TZ", calculated ? charge.TimeZone : xstring());
    Replace(text, "RN", std::to_string(static_cast<uint32_t>(MessageResNo())));
    Replace(text, "RM", Param("RM"));
}

void TPbxPostingAutomate::SendPostCharge(bool reservationChanged)
{
    // When ReadyToBook returns false, this method sends nothing and returns.
    if (!ReadyToBook())
        return;
    TCallCalculation* const calculator = Calculator();
    if (!calculator)
        return;
    // The templates come from the database; the values put into them stay as they are.
    xstring main = ToLatin1(calculator->TemplateMainText);
    xstring additional = ToLatin1(calculator->TemplateAdditionalText);
    // The charge is chosen again from the same parameters, so a calculated amount is recomputed
    // here.
    const TCharge charge = SelectCharge(*calculator);
    const xstring dialled = Param("DN");
    const xstring masked = pbx_call::MaskDialledNumber(dialled, calculator->SuppressDigits);
    Substitute(main, charge, masked);
    Substitute(additional, charge, masked);

    // The date comes from DT, else from the TS timestamp, else from today.
    xstring date = Param("DT");
    if (date.empty()) {
        const xtime stamp = TimeOf(Param("TS"));
        date = (stamp.IsValid() ? stamp : xtime(true)).Format("%Y%m%d");
    }
    const xstring extension = Param("EX");
    const xstring room = Param("RM");
    TChildren children = {{"GRXHotel", std::to_string(MessageClient())},
                          {"GWYIdent", Services.GetStationText()},
                          {"ResNo", std::to_string(ChargedReservation)},
                          {"TAA", std::to_string(Taa())},
                          {"TAN", std::to_string(static_cast<uint32_t>(ParamInt("TN")))}};
    if (date.size() == kDateLength)
        children.emplace_back("PBXDate", date);
    children.emplace_back("PBXTime", pbx_call::CallTimeText(Param("TM")));
    // A call with no dialled number is sent as "unavailable" instead of an empty tag.
    children.emplace_back("PBXDialedNumber", dialled.empty() ? xstring("unavailable") : masked);
    // With an extension, it is sent and PBXExtDescr is left out; a room is sent as "R" plus its
    // number only when there is no extension.
    if (!extension.empty()) {
        children.emplace_back("PBXExt", extension);
        TExtension found;
        TClientRoom where;
        TSQLInhouseState* const inhouse = Services.GetInhouseState();
        // PBXCCT is added only when the in-house state finds the extension and its CCT is nonzero.
        if (inhouse && inhouse->GetExtension(extension, found, where) && found.CCT != 0)
            children.emplace_back("PBXCCT", std::to_string(static_cast<uint32_t>(found.CCT)));
    } else if (!room.empty()) {
        children.emplace_back("PBXExtDescr", "R" + room);
    }
    const xstring duration = pbx_call::DurationText(Param("DR"));
    if (!duration.empty())
        children.emplace_back("PBXCallDuration", duration);
    if (const auto line = static_cast<uint32_t>(ParamInt("LN")); line != 0)
        children.emplace_back("PBXLine", std::to_string(line));
    // A unit charge sends QU as Quantity with no Amount. An amount is multiplied by GuestFactor
    // when charged to a reservation, or by AdminFactor for the house, and a zero factor leaves it
    // unchanged. For example, 2.50 with factor 1.2 sends Amount 3.00 with Quantity 1.
    if (charge.Source == TCallCalculation::SourceUnits) {
        children.emplace_back("Quantity", std::to_string(static_cast<uint32_t>(ParamInt("QU"))));
    } else if (charge.Source != TCallCalculation::SourceNone) {
        TDecimal amount = charge.Amount;
        const TDecimal& factor = ChargedReservation != 0 ? calculator->GuestFactor : calculator->AdminFactor;
        if (!factor.IsZero())
            amount.Multiply(factor);
        const xstring total = AmountText(amount);
        children.emplace_back("Amount", total);
        children.emplace_back("Quantity", "1");
        // The total sent is also kept as the command's TOTAL text.
        BufferedCommand->SetText("TOTAL", total);
    }
    // The request must be built before the note and texts, because they are added under its root.
    BuildRequest("PostCharge", "", children);
    if (reservationChanged)
        ReservationNote(additional);
    AddBookingTexts(main, additional);
    SendRequest("Posting enquiry sent");
}
