/*
 * Carries one buffered till-receipt line through a fixed sequence: Classify sets the line kind and
 * codes, then an optional TAN or reservation-creation request, then the blocked-code checks, then
 * guest occupation enquiries, and finally a PostCharge or PostPayment request. Every answer
 * arrives in HandleDeviceMessage, which picks its branch by the current state name and the
 * answer's root, and most branches end in ServeAgain so HandleBufferedMessage runs the order again
 * from the start. Line, ChargeFlag, the codes and Settings are per-order fields that LineTaa,
 * LinePayment, the checks and the failure texts all read, so Classify must run before any of them.
 * Fault answers either retry, redirect a guest to the occupation enquiries, or put the TAA,
 * payment or cash register into the shared blocked lists, so later orders of this kind wait
 * kBlockedDelay and are served again.
 */
#include "project/automate3/pos_posting_automate.h"

#include "generic/exception/myexception.h"
#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/automate_host.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"
#include "project/postings/pos_posting.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

namespace {

// Fault codes of the posting answer that HandlePostingAnswer treats specially; any other nonzero
// code ends the order as failed.
constexpr int32_t kFaultReservation = 2000;
constexpr int32_t kFaultTaa = 2003;
constexpr int32_t kFaultPayment = 2004;
constexpr int32_t kFaultPasserby = 2006;
constexpr int32_t kFaultRegister = 2008;

} // namespace

TPosPostingAutomate::TPosPostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                                         int32_t automateClass)
    : TPostingAutomate(host, services, automateNumber, automateClass)
{
    // Automate classes 2 and above get kShortIdleTimeout, classes 0 and 1 get kDefaultIdleTimeout.
    IdleTimeout = automateClass >= 2 ? kShortIdleTimeout : kDefaultIdleTimeout;
    TPosPosting* const posting = Services.GetPosPosting();
    // Construction throws TMyException when the POS posting object is absent or inactive, so no
    // automate exists without it.
    if (!posting || !posting->IsActive())
        throw TMyException("missing object 'POSPosting'", __FILE__, __LINE__, "TPosPostingAutomate");
    FailedChannel = Services.AddFailedPostingsLog();
}

TPosPostingAutomate::~TPosPostingAutomate()
{
    Stop(platform::INFINITE);
}

void TPosPostingAutomate::Init()
{
    // The state names added here must match the strings that SendRequest sets and
    // HandleDeviceMessage compares, because answers are dispatched by name.
    MessageIDs = {TPosPosting::KindPos, TPosPosting::KindGuest};
    AddState("Occupation data enquiry sent");
    AddState("Posting enquiry sent");
    AddState("Reservation creation enquiry sent");
}

const char* TPosPostingAutomate::GuestWord() const
{
    // Only kGuestAutomate gets "guest ", so KindWord yields "POS guest posting" or "POS posting"
    // in every log and error text.
    return AutomateNumber == kGuestAutomate ? "guest " : "";
}

xstring TPosPostingAutomate::KindWord() const
{
    return xstring("POS ") + GuestWord() + "posting";
}

// --- start ---

void TPosPostingAutomate::Classify()
{
    // Every code is reset first so nothing carries over from the previous order; Line and
    // ChargeFlag need no reset because each branch below assigns them.
    ProductGroup = TaxReference = DirectTaa = Payment = SubPayment = 0;
    Mode = 0;
    Exclude = false;
    // Gratuities and expenses take their mode, package exclusion, product group and tax reference
    // from their settings group, and always get PosCashPayment as their payment code.
    const auto special = [&](TLine line, const TPostingGroup& group) {
        Line = line;
        Mode = group.Mode;
        Exclude = group.ExcludeFromPackage;
        // Example: a group with Mode 2 makes a charge on the guest automate but a payment on the
        // other; Mode 1 or 3 is a charge on both.
        ChargeFlag = group.Mode == 1 || group.Mode == 3 || (group.Mode == 2 && AutomateNumber == kGuestAutomate);
        ProductGroup = group.ProductGroup;
        TaxReference = group.TaxReference;
        Payment = Settings.PosCashPayment;
    };
    // Precedence is GT, XP, PM, then the charge kinds, so an order carrying both PM and PG is
    // classified as a payment.
    if (HasParam("GT")) {
        special(TLine::Gratuity, Settings.Gratuities);
    } else if (HasParam("XP")) {
        special(TLine::Expense, Settings.Expenses);
    } else if (HasParam("PM")) {
        Line = TLine::Payment;
        ChargeFlag = false;
        Payment = static_cast<uint32_t>(ParamInt("PM"));
        SubPayment = static_cast<uint32_t>(ParamInt("SP"));
    } else {
        ChargeFlag = true;
        ProductGroup = static_cast<uint32_t>(ParamInt("PG"));
        TaxReference = static_cast<uint32_t>(ParamInt("TX"));
        // PG wins over TA, and TA over PX; PX takes its TAA from PaymentExchangeTAA in the
        // settings.
        if (HasParam("PG")) {
            Line = TLine::Revenue;
        } else if (HasParam("TA")) {
            Line = TLine::DirectTaa;
            DirectTaa = static_cast<uint32_t>(ParamInt("TA"));
        } else if (HasParam("PX")) {
            Line = TLine::PaymentExchange;
            DirectTaa = Settings.PaymentExchangeTAA;
        } else {
            Line = TLine::Other;
        }
    }
}

uint32_t TPosPostingAutomate::LineTaa(uint32_t shift)
{
    // A nonzero direct TAA (from TA or PX) is used as it stands; otherwise the product group
    // mapping for outlet and shift applies. Without a POS database the result is 0.
    if (DirectTaa != 0)
        return DirectTaa;
    TSQLPOS* const pos = Services.GetPOS();
    return pos ? pos->GetProductGroupMapping(ProductGroup, TaxReference, GetOutletNumber(), shift) : 0;
}

uint32_t TPosPostingAutomate::LinePayment()
{
    // Maps Payment and SubPayment for the outlet; the result is 0 without a POS database.
    TSQLPOS* const pos = Services.GetPOS();
    return pos ? pos->GetPaymentMapping(Payment, SubPayment, GetOutletNumber()) : 0;
}

uint32_t TPosPostingAutomate::RegisterNumber()
{
    // Uses the same choice between outlet and the UN parameter that CashRegisterFailure names in
    // its error text.
    return Settings.CashRegistersFromOutlets ? GetOutletNumber() : static_cast<uint32_t>(ParamInt("UN"));
}

bool TPosPostingAutomate::CheckChargeBlocked()
{
    // Returns true, after rescheduling the order by kBlockedDelay, when the line's TAA for the
    // current shift is blocked; the caller then stops.
    if (!Services.GetBlockedLists().IsBlocked(TBlockedLists::KIND_TAA, LineTaa(Shift())))
        return false;
    ServeAgain(kBlockedDelay);
    return true;
}

bool TPosPostingAutomate::CheckPaymentBlocked()
{
    TBlockedLists& blocked = Services.GetBlockedLists();
    TSQLPOS* const pos = Services.GetPOS();
    const uint32_t cashRegister = pos ? pos->GetCashRegister(MessageClient(), RegisterNumber()) : 0;
    // A payment waits when either its payment code or its cash register is blocked.
    if (!blocked.IsBlocked(TBlockedLists::KIND_PAYMENT, LinePayment()) &&
        !blocked.IsBlocked(TBlockedLists::KIND_REGISTER, cashRegister))
        return false;
    ServeAgain(kBlockedDelay);
    return true;
}

void TPosPostingAutomate::HandleBufferedMessage()
{
    // The order is marked busy with no timeout before any request is sent.
    ChangeState(STATE_BUSY, kInfinite, false);
    // Settings are reloaded for each order, so setting changes apply to the next order.
    if (TPosPosting* const posting = Services.GetPosPosting())
        Settings = posting->GetSettings();
    // Classified first, so that a zero line's package text does not take the previous order's kind.
    Classify();
    // A zero WP amount posts nothing, but its follow-up orders and waiting-order changes are still
    // handled, and the order is finished with no posted item.
    if (ParamDecimal("WP").IsZero()) {
        std::vector<TFollowingChange> changes;
        const std::vector<TPendingMessage> followUps = HandleFollowUps(changes);
        xstream line;
        line << KindWord() << " with zero charge ref: " << BufferedMessage->Ref << " deleted";
        Log(line.str(), 6);
        FinishBooked(followUps, nullptr, TClientRoom(), changes);
        return;
    }
    // Each of these returns true when it sent a request; the answer comes back through
    // HandleDeviceMessage, which serves the order again so it restarts here.
    if (RequestTan() || SendPostingReservationCreate())
        return;
    if (ChargeFlag ? CheckChargeBlocked() : CheckPaymentBlocked())
        return;
    if (AutomateNumber != kGuestAutomate) {
        SendBuilder(false);
        return;
    }
    // The guest enquiries run in this order and the first one that sends a request ends the chain;
    // when none sends, the order ends as done.
    if (!SendValidResNo() && !SendExtensionOccupation() && !SendRoomOccupation())
        ChangeToIdleState(REASON_DONE);
}

void TPosPostingAutomate::SendBuilder(bool reservationChanged)
{
    // reservationChanged is passed on so the builder adds ReservationNote to the additional text.
    if (ChargeFlag)
        SendPostCharge(reservationChanged);
    else
        SendPostPayment(reservationChanged);
}

// --- answers ---

void TPosPostingAutomate::HandleDeviceMessage()
{
    LogReceived();
    // An answer with no order in work only ends the automate's busy state.
    if (!BufferedMessage) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    if (!IsUsableAnswer())
        return;
    const xstring state = GetStateNameNow();
    const xstring root = Response->GetRootName();
    // The TAN goes into GR when GR is 0, else into TN when TN is 0; example: GR=0, TN=0 fills GR
    // only. The stored command is then served again from the start.
    if (state == "TAN enquiry sent" && root == "GetNewTAN") {
        const xstring tan = AnswerText("TAN");
        if (ParamInt("GR") == 0)
            BufferedCommand->SetText("GR", tan);
        else if (ParamInt("TN") == 0)
            BufferedCommand->SetText("TN", tan);
        StoreParameters();
        ServeAgain(0);
    } else if (state == "Reservation creation enquiry sent") {
        const int32_t resNo = static_cast<int32_t>(AnswerInt("ResNo"));
        TMessages* const messages = Dispatcher.GetMessages();
        // A nonzero ResNo is written both to the message store and to the buffered order so both
        // agree on the next run.
        if (resNo != 0) {
            if (messages)
                messages->ChangeResNo(BufferedMessage->Ref, resNo, nullptr);
            BufferedMessage->ResNo = resNo;
        } else {
            // The order goes on without the debtor's reservation: tell the operator.
            FailPosting(KindWord() + " got no posting reservation for profile " + Param("PF") +
                        ", it is posted without it. " + GetParameterText());
            // Removing PF also means HandleFollowUps, which tests PF, adds no checkout order for
            // this line.
            BufferedCommand->RemoveTag(BufferedCommand->GetRootName(), "PF");
            StoreParameters();
        }
        ServeAgain(0);
    } else if (HandleReservationAnswer(state, root, KindWord(), [this](bool changed) { SendBuilder(changed); })) {
    } else if (state == "Posting enquiry sent") {
        HandlePostingAnswer();
    } else {
        // Any other combination of state and root ends the order as failed.
        FailPosting(KindWord() + " failed finally because of an unexpected answer '" + root + "' in state '" + state +
                    "'. " + GetParameterText());
        ChangeToIdleState(REASON_DONE);
    }
}

void TPosPostingAutomate::HandlePostingAnswer()
{
    const uint32_t code = static_cast<uint32_t>(AnswerInt("faultcode"));
    const xstring root = Response->GetRootName();
    switch (code) {
    case 0:
        if (root == "PostChargeResult" || root == "PostPaymentResult") {
            // Only a PostChargeResult counts as booked, so a payment never records a posted item.
            FinishWithFollowUps(root == "PostChargeResult", static_cast<uint32_t>(AnswerInt("Ref")));
        } else {
            FailPosting(KindWord() + " failed finally because of an unexpected answer '" + root + "'. " +
                        GetParameterText());
            ChangeToIdleState(REASON_DONE);
        }
        return;
    case kFaultReservation:
        // The guest automate asks for the occupation again, extension first, then room; other
        // orders drop their ResNo and are retried at once without a reservation.
        if (AutomateNumber == kGuestAutomate) {
            if (!SendExtensionOccupation())
                SendRoomOccupation();
            return;
        }
        if (TMessages* const messages = Dispatcher.GetMessages())
            messages->ChangeResNo(BufferedMessage->Ref, 0, nullptr);
        BufferedMessage->ResNo = 0;
        ServeAgain(0);
        return;
    case kFaultPasserby:
        // The passerby error is reported once per automate object, but every such answer still
        // delays the order by kBlockedDelay.
        if (!PasserbyErrorReported) {
            ReportError(Cat("No passerby bill could be created for a POS posting. Please correct the halvik "
                                  "Cfgpad setting [Rechnung]Passantenkonto as soon as possible because ALL further "
                                  "POS postings are blocked until this problem has been solved."));
            PasserbyErrorReported = true;
        }
        ServeAgain(kBlockedDelay);
        return;
    case kFaultRegister:
        CashRegisterFailure();
        return;
    default:
        break;
    }
    // A TAA fault blocks only on a charge, and a payment fault only on a payment; a mismatched
    // fault falls through to the final failure below.
    if (code == kFaultTaa && ChargeFlag) {
        TaaFailure();
        return;
    }
    if (code == kFaultPayment && !ChargeFlag) {
        PaymentFailure();
        return;
    }
    xstream text;
    text << "Posting failed finally ";
    if (AutomateNumber == kGuestAutomate)
        text << "(resno: " << ChargedReservation << ")";
    text << "with errorcode: " << code << " - " << AnswerText("faultstring");
    FailPosting(text.str());
    ChangeToIdleState(REASON_DONE);
}

void TPosPostingAutomate::FinishWithFollowUps(bool booked, uint32_t halvikRef)
{
    TPostedItem item;
    TClientRoom room;
    bool recorded = false;
    // Only a booked charge on the guest automate records a posted item, which also fills room;
    // FinishBooked gets the item only when recording succeeded.
    if (booked && AutomateNumber == kGuestAutomate)
        recorded = RecordPostedItem(halvikRef, room, item);
    std::vector<TFollowingChange> changes;
    const std::vector<TPendingMessage> followUps = HandleFollowUps(changes);
    FinishBooked(followUps, recorded ? &item : nullptr, room, changes);
}

// --- blocks ---

void TPosPostingAutomate::TaaFailure()
{
    // The TAA is computed exactly as in CheckChargeBlocked, so the blocked entry matches what that
    // check tests later.
    const uint32_t shift = Shift();
    const uint32_t taa = LineTaa(shift);
    TBlockedLists& blocked = Services.GetBlockedLists();
    // Only the first failure on a TAA reports and blocks it; later orders with the same TAA just
    // wait.
    if (!blocked.IsBlocked(TBlockedLists::KIND_TAA, taa)) {
        xstream variant;
        const uint32_t outlet = GetOutletNumber();
        switch (Line) {
        // The fragments start with " " or "n " so that "for a" reads "for a ..." or "for an
        // expenses ...".
        case TLine::Gratuity:
            variant << " gratuities " << KindWord() << " with OL " << outlet << ", SF " << shift;
            break;
        case TLine::Expense:
            variant << "n expenses " << KindWord() << " with OL " << outlet << ", SF " << shift;
            break;
        // A direct-TAA line whose TAA is 0 falls through: it is named as payment exchange when PX
        // is present, otherwise by PG, TX, outlet and shift.
        case TLine::DirectTaa:
            if (DirectTaa != 0) {
                variant << " direct TAA " << KindWord() << ", SF " << shift;
                break;
            }
            [[fallthrough]];
        case TLine::PaymentExchange:
            if (Line == TLine::PaymentExchange || HasParam("PX")) {
                variant << " payment exchange " << KindWord() << ", SF " << shift;
                break;
            }
            [[fallthrough]];
        default:
            variant << " " << KindWord() << " with PG " << Param("PG") << ", TX " << Param("TX") << ", OL " << outlet
                    << ", SF " << shift;
            break;
        }
        ReportError(Cat("The TAA ", taa, " assigned for a", variant.str(), " does not exist. ", "Please assign another TAA or create it as soon as possible because ALL "
                                        "further ", KindWord(), "s are blocked until this problem has been solved."));
        blocked.Block(TBlockedLists::KIND_TAA, taa);
        // TAA 0 is blocked as well, so lines whose LineTaa yields 0 also wait in
        // CheckChargeBlocked.
        if (taa != 0)
            blocked.Block(TBlockedLists::KIND_TAA, 0);
    }
    ServeAgain(kBlockedDelay);
}

void TPosPostingAutomate::PaymentFailure()
{
    // The payment code is mapped the same way as in CheckPaymentBlocked, so the block matches that
    // check.
    const uint32_t payment = LinePayment();
    TBlockedLists& blocked = Services.GetBlockedLists();
    if (!blocked.IsBlocked(TBlockedLists::KIND_PAYMENT, payment)) {
        xstream variant;
        if (Line == TLine::Gratuity)
            variant << " gratuities " << KindWord();
        else if (Line == TLine::Expense)
            variant << "n expenses " << KindWord();
        else {
            variant << " " << KindWord() << " with PM " << Param("PM");
            // SP is named only when it is nonzero.
            if (ParamInt("SP") != 0)
                variant << ", SP " << Param("SP");
        }
        ReportError(Cat("The Payment ", payment, " assigned for a", variant.str(), " does not exist.", "Please assign another TAA or create it as soon as possible because ALL "
                                        "further ", KindWord(), "s are blocked until this problem has been solved."));
        blocked.Block(TBlockedLists::KIND_PAYMENT, payment);
        // Payment 0 is blocked as well, so lines whose mapping yields 0 also wait.
        if (payment != 0)
            blocked.Block(TBlockedLists::KIND_PAYMENT, 0);
    }
    ServeAgain(kBlockedDelay);
}

void TPosPostingAutomate::CashRegisterFailure()
{
    xstream registerText;
    registerText << KindWord() << " with ";
    // The text names OL or UN depending on which one RegisterNumber used to find the register.
    if (Settings.CashRegistersFromOutlets)
        registerText << "OL " << GetOutletNumber();
    else
        registerText << "UN " << static_cast<uint32_t>(ParamInt("UN"));
    TSQLPOS* const pos = Services.GetPOS();
    const uint32_t cashRegister = pos ? pos->GetCashRegister(MessageClient(), RegisterNumber()) : 0;
    TBlockedLists& blocked = Services.GetBlockedLists();
    if (!blocked.IsBlocked(TBlockedLists::KIND_REGISTER, cashRegister)) {
        ReportError(Cat("The Cash Register ", cashRegister, " assigned for a ", registerText.str(), " does not exist. Please assign another Cash Register or create it as soon "
                                        "as possible because ALL further ", KindWord(), "s are blocked until this problem has been solved."));
        blocked.Block(TBlockedLists::KIND_REGISTER, cashRegister);
        if (cashRegister != 0)
            blocked.Block(TBlockedLists::KIND_REGISTER, 0);
    }
    ServeAgain(kBlockedDelay);
}
