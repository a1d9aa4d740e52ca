// The charge and payment requests of a POS posting order.
#include <string>

#include "project/automate/flagsxml.h"
#include "project/automate3/pos_posting_automate.h"
#include "project/automate3/posting_placeholders.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

namespace {

// The debtor text is kept only for a payment whose type from GetPayment equals this value.
constexpr uint32_t kDebtorPaymentType = 4;

bool IsInvoiceNumber(int64_t value)
{
    // Only PI values from 0 to 5 are sent as Invoice; any other value is left out.
    return value >= 0 && value <= 5;
}

} // namespace

void TPosPostingAutomate::AddTexts(const xstring& main, const xstring& additional, const xstring& debtor)
{
    // Reads the root of the request already built, so it must run after BuildRequest; empty texts
    // add no tag.
    const xstring root = Response->GetRootName();
    if (!main.empty())
        Response->AddTag(root, "Text", ToPms(main));
    if (!additional.empty())
        Response->AddTag(root, "AddText", ToPms(additional));
    if (!debtor.empty())
        Response->AddTag(root, "ARText", ToPms(debtor));
}

TPlaceholders TPosPostingAutomate::OutletPlaceholders(int32_t& hotel)
{
    TPlaceholders values;
    values.Outlet = GetOutletNumber();
    // OutletDescription sets hotel; callers send it as GRXHotel and fall back to MessageClient
    // when it is 0.
    values.OutletDescription = OutletDescription(values.Outlet, hotel);
    values.Shift = Shift();
    if (TSQLPOS* const pos = Services.GetPOS())
        pos->GetShiftDescription(values.Shift, values.ShiftDescription, !HalvikEncoding);
    return values;
}

xstring TPosPostingAutomate::ResNoText()
{
    const int32_t resNo = MessageResNo();
    // The guest automate always sends ChargedReservation, even when it is 0; only the other
    // automates fall back to "-1".
    return AutomateNumber == kGuestAutomate ? std::to_string(ChargedReservation)
           : resNo != 0                     ? std::to_string(static_cast<uint32_t>(resNo))
                                            : xstring("-1");
}

void TPosPostingAutomate::SendPostCharge(bool reservationChanged)
{
    // Nothing is sent when ReadyToBook refuses.
    if (!ReadyToBook())
        return;
    const int64_t tan = ParamInt("TN");
    xstring main = Settings.TemplateChargesMainText;
    xstring additional = Settings.TemplateChargesAdditionalText;
    int32_t hotel = 0;
    TPlaceholders values = OutletPlaceholders(hotel);
    TSQLPOS* const pos = Services.GetPOS();
    // The TAA uses the same shift as the placeholders, so the texts and the TAA tag agree.
    values.Taa = LineTaa(values.Shift);
    values.User = Param("UN");
    const std::vector<const char*> keys = {"OL", "OD", "PG", "TX", "TS", "CT", "SF", "SD", "TA",
                                           "UN", "WP", "AM", "QU", "DT", "TM", "PI", "UD", "PT",
                                           "CH", "TB", "IN", "CK", "TR", "EX", "RM", "RN"};
    Substitute(main, keys, values, *BufferedCommand, MessageResNo());
    Substitute(additional, keys, values, *BufferedCommand, MessageResNo());
    if (reservationChanged)
        ReservationNote(additional);

    const uint32_t cashRegister =
        (Mode == 2 || Mode == 3) && pos ? pos->GetCashRegister(MessageClient(), RegisterNumber()) : 0;
    const TDecimal total = ParamDecimal("WP");
    const TDecimal unit = ParamDecimal("AM");
    const int64_t quantity = ParamInt("QU");
    xstring amount = AmountText(total);
    xstring quantityText = "1";
    // Example: AM 2.50, QU 4 and WP 10.00 send Amount 2.50 with Quantity 4; WP 9.00 sends Amount
    // 9.00 with Quantity 1. The product is compared after formatting with AmountText, so it is
    // rounded the same way as the total.
    if (!unit.IsZero() && quantity != 0) {
        TDecimal product = unit;
        product.Multiply(TDecimal(static_cast<double>(quantity), 0));
        if (DecimalOf(AmountText(product)).Equal(total)) {
            amount = AmountText(unit);
            quantityText = std::to_string(quantity);
        }
    }
    const xstring resNoText = ResNoText();
    const int64_t receipt = ParamInt("GR") != 0 ? ParamInt("GR") : ParamInt("PR");

    TChildren children = {{"GRXHotel", std::to_string(hotel != 0 ? hotel : MessageClient())},
                          {"GWYIdent", Services.GetStationText()},
                          {"ExtRegister", std::to_string(values.Outlet)},
                          {"TAA", std::to_string(values.Taa)},
                          {"TAN", std::to_string(tan)}};
    if (cashRegister != 0)
        children.emplace_back("Register", std::to_string(cashRegister));
    children.emplace_back("ResNo", resNoText);
    children.emplace_back("Amount", amount);
    children.emplace_back("Quantity", quantityText);
    if (HasParam("PI") && IsInvoiceNumber(ParamInt("PI")))
        children.emplace_back("Invoice", std::to_string(ParamInt("PI")));
    // Lines of a group marked ExcludeFromPackage carry no receipt.
    if (receipt != 0 && !Exclude)
        children.emplace_back("Receipt", std::to_string(receipt));
    // The order matters: the texts and gateway info go under the request root built here, and
    // SendRequest sets the state that routes the answer to HandlePostingAnswer.
    BuildRequest("PostCharge", "", children);
    AddTexts(main, additional, xstring());
    AddGwyInfo();
    SendRequest("Posting enquiry sent");
}

void TPosPostingAutomate::SendPostPayment(bool reservationChanged)
{
    if (!ReadyToBook())
        return;
    const int64_t tan = ParamInt("TN");
    xstring main = Settings.TemplatePaymentsMainText;
    xstring additional = Settings.TemplatePaymentsAdditionalText;
    xstring debtor = Settings.TemplateDebterText;
    int32_t hotel = 0;
    TPlaceholders values = OutletPlaceholders(hotel);
    TSQLPOS* const pos = Services.GetPOS();
    values.User = std::to_string(ParamInt("UN"));
    const int32_t resNo = MessageResNo();
    // OL is filled first in the main and additional texts only; the debtor text gets the remaining
    // keys below.
    Substitute(main, {"OL"}, values, *BufferedCommand, resNo);
    Substitute(additional, {"OL"}, values, *BufferedCommand, resNo);
    std::vector<const char*> keys = {"OD", "PM"};
    // Gratuity and expense lines leave SP unfilled, since Classify gives them no sub-payment.
    if (!HasParam("GT") && !HasParam("XP"))
        keys.push_back("SP");
    for (const char* key : {"UN", "WP", "TS", "DT", "TM", "PI", "CT", "SF", "SD", "UD", "PT", "CH", "TB", "IN", "CK",
                            "TR", "EX", "RM", "RN"})
        keys.push_back(key);
    for (xstring* text : {&main, &additional, &debtor})
        Substitute(*text, keys, values, *BufferedCommand, resNo);
    if (reservationChanged)
        ReservationNote(additional);

    xstring paymentDescription;
    uint32_t paymentType = 0;
    // The debtor text is dropped when there is no POS database, when the payment lookup fails, or
    // when its type is not the debtor type.
    if (!pos || !pos->GetPayment(Payment, paymentDescription, paymentType, !HalvikEncoding) ||
        paymentType != kDebtorPaymentType)
        debtor.clear();
    const uint32_t cashRegister = pos ? pos->GetCashRegister(MessageClient(), RegisterNumber()) : 0;
    const xstring resNoText = ResNoText();
    const int64_t receipt = ParamInt("GR") != 0 ? ParamInt("GR") : ParamInt("PR");

    // Unlike a charge, a payment always sends Register, even when the lookup gives 0.
    TChildren children = {{"GRXHotel", std::to_string(hotel != 0 ? hotel : MessageClient())},
                          {"GWYIdent", Services.GetStationText()},
                          {"ExtRegister", std::to_string(values.Outlet)},
                          {"Register", std::to_string(cashRegister)},
                          {"MOP", std::to_string(LinePayment())},
                          {"Quantity", "1"},
                          {"TAN", std::to_string(tan)},
                          {"ResNo", resNoText}};
    if (ParamInt("VR") != 0)
        children.emplace_back("VoucherLeistRef", std::to_string(ParamInt("VR")));
    // LocalAmount only decides which tag carries the WP amount.
    children.emplace_back(Settings.LocalAmount ? "AmountLocal" : "Amount", AmountText(ParamDecimal("WP")));
    if (HasParam("PI") && IsInvoiceNumber(ParamInt("PI")))
        children.emplace_back("Invoice", std::to_string(ParamInt("PI")));
    // A payment carries the receipt whenever one is set, regardless of Exclude.
    if (receipt != 0)
        children.emplace_back("Receipt", std::to_string(receipt));
    BuildRequest("PostPayment", "", children);
    AddTexts(main, additional, debtor);
    AddGwyInfo();
    SendRequest("Posting enquiry sent");
}
