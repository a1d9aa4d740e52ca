// The charge and payment requests of a POS posting order.
#include <string>

#include "project/automate/flagsxml.h"
#include "project/automate3/pos_posting_automate.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

namespace {

constexpr uint32_t kDebtorPaymentType = 4;
constexpr const char* kBookingTimeFormat = "%Y.%m.%d %H:%M";

// The values of one request's placeholders.
struct TPlaceholders {
    uint32_t Outlet = 0;
    xstring OutletDescription;
    uint32_t Shift = 0;
    xstring ShiftDescription;
    uint32_t Taa = 0;
    xstring User;
};

bool IsInvoiceNumber(int64_t value)
{
    return value >= 0 && value <= 5;
}

} // namespace

xstring TPosPostingAutomate::ToPms(const xstring& text) const
{
    return HalvikEncoding ? ToLatin1(text) : text;
}

xstring TPosPostingAutomate::OutletDescription(uint32_t outlet, int32_t& hotel)
{
    xstring description = Param("OD");
    hotel = 0;
    if (outlet == 0)
        return description;
    if (TSQLPOS* const pos = Services.GetPOS())
        hotel = pos->GetOutlet(outlet, description, !HalvikEncoding);
    if (description.empty())
        description = "Outlet:" + std::to_string(outlet);
    return description;
}

void TPosPostingAutomate::ReservationNote(xstring& additional)
{
    xstring note;
    if (!Param("EX").empty())
        note = "Extension " + Param("EX");
    else if (!Param("RM").empty())
        note = "Room " + Param("RM");
    const int32_t own = MessageResNo();
    if (own != 0)
        note = note.empty() ? "Reservation " + std::to_string(own)
                            : "Reservation " + std::to_string(own) + " on " + note;
    if (!note.empty())
        additional = additional.empty() ? note : note + ": " + additional;
}

void TPosPostingAutomate::AddTexts(const xstring& main, const xstring& additional, const xstring& debtor)
{
    const xstring root = Response->GetRootName();
    if (!main.empty())
        Response->AddTag(root, "Text", ToPms(main));
    if (!additional.empty())
        Response->AddTag(root, "AddText", ToPms(additional));
    if (!debtor.empty())
        Response->AddTag(root, "ARText", ToPms(debtor));
}

namespace {

// One placeholder's value for the order; keys not known here give no replacement.
xstring PlaceholderValue(const char* key, const TPlaceholders& values, const TFlagsXml& params, int32_t resNo)
{
    const std::string name(key);
    const xtime stamp = TimeOf(params.GetText("TS"));
    if (name == "OL")
        return std::to_string(values.Outlet);
    if (name == "OD")
        return values.OutletDescription;
    if (name == "SP")
        return std::to_string(IntegerOf(params.GetText("SP")));
    if (name == "TS")
        return FormatTime(stamp, kBookingTimeFormat);
    if (name == "CT")
        return FormatTime(TimeOf(params.GetText("CT")), kBookingTimeFormat);
    if (name == "SF")
        return std::to_string(values.Shift);
    if (name == "SD")
        return values.ShiftDescription;
    if (name == "TA")
        return std::to_string(values.Taa);
    if (name == "UN")
        return values.User;
    if (name == "DT") {
        const xstring text = params.GetText("DT");
        return text.empty() ? FormatTime(stamp, "%Y%m%d") : text;
    }
    if (name == "TM") {
        const xstring text = params.GetText("TM");
        return text.empty() ? FormatTime(stamp, "%H:%M:%S") : text;
    }
    if (name == "RN")
        return std::to_string(resNo);
    return params.GetText(name);
}

void Substitute(xstring& text, const std::vector<const char*>& keys, const TPlaceholders& values,
                const TFlagsXml& params, int32_t resNo)
{
    for (const char* key : keys)
        Replace(text, key, PlaceholderValue(key, values, params, resNo));
}

} // namespace

void TPosPostingAutomate::SendPostCharge(bool reservationChanged)
{
    if (!BufferedCommand || !BufferedCommand->GetRootNode()) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    const int64_t tan = ParamInt("TN");
    if (tan == 0) {
        SendGetNewTan();
        return;
    }
    xstring main = Settings.TemplateChargesMainText;
    xstring additional = Settings.TemplateChargesAdditionalText;
    TPlaceholders values;
    values.Outlet = GetOutletNumber();
    int32_t hotel = 0;
    values.OutletDescription = OutletDescription(values.Outlet, hotel);
    values.Shift = Shift();
    TSQLPOS* const pos = Services.GetPOS();
    if (pos)
        pos->GetShiftDescription(values.Shift, values.ShiftDescription, !HalvikEncoding);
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
    if (!unit.IsZero() && quantity != 0) {
        TDecimal product = unit;
        product.Multiply(TDecimal(static_cast<double>(quantity), 0));
        if (DecimalOf(AmountText(product)).Equal(total)) {
            amount = AmountText(unit);
            quantityText = std::to_string(quantity);
        }
    }
    const int32_t resNo = MessageResNo();
    const xstring resNoText = AutomateNumber == kGuestAutomate ? std::to_string(ChargedReservation)
                              : resNo != 0                     ? std::to_string(static_cast<uint32_t>(resNo))
                                                               : xstring("-1");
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
    if (receipt != 0 && !Exclude)
        children.emplace_back("Receipt", std::to_string(receipt));
    BuildRequest("PostCharge", "", children);
    AddTexts(main, additional, xstring());
    AddGwyInfo();
    SendRequest("Posting enquiry sent");
}

void TPosPostingAutomate::SendPostPayment(bool reservationChanged)
{
    if (!BufferedCommand || !BufferedCommand->GetRootNode()) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    const int64_t tan = ParamInt("TN");
    if (tan == 0) {
        SendGetNewTan();
        return;
    }
    xstring main = Settings.TemplatePaymentsMainText;
    xstring additional = Settings.TemplatePaymentsAdditionalText;
    xstring debtor = Settings.TemplateDebterText;
    TPlaceholders values;
    values.Outlet = GetOutletNumber();
    int32_t hotel = 0;
    values.OutletDescription = OutletDescription(values.Outlet, hotel);
    values.Shift = Shift();
    TSQLPOS* const pos = Services.GetPOS();
    if (pos)
        pos->GetShiftDescription(values.Shift, values.ShiftDescription, !HalvikEncoding);
    values.User = std::to_string(ParamInt("UN"));
    const int32_t resNo = MessageResNo();
    Substitute(main, {"OL"}, values, *BufferedCommand, resNo);
    Substitute(additional, {"OL"}, values, *BufferedCommand, resNo);
    std::vector<const char*> keys = {"OD", "PM"};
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
    if (!pos || !pos->GetPayment(Payment, paymentDescription, paymentType, !HalvikEncoding) ||
        paymentType != kDebtorPaymentType)
        debtor.clear();
    const uint32_t cashRegister = pos ? pos->GetCashRegister(MessageClient(), RegisterNumber()) : 0;
    const xstring resNoText = AutomateNumber == kGuestAutomate ? std::to_string(ChargedReservation)
                              : resNo != 0                     ? std::to_string(static_cast<uint32_t>(resNo))
                                                               : xstring("-1");
    const int64_t receipt = ParamInt("GR") != 0 ? ParamInt("GR") : ParamInt("PR");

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
    children.emplace_back(Settings.LocalAmount ? "AmountLocal" : "Amount", AmountText(ParamDecimal("WP")));
    if (HasParam("PI") && IsInvoiceNumber(ParamInt("PI")))
        children.emplace_back("Invoice", std::to_string(ParamInt("PI")));
    if (receipt != 0)
        children.emplace_back("Receipt", std::to_string(receipt));
    BuildRequest("PostPayment", "", children);
    AddTexts(main, additional, debtor);
    AddGwyInfo();
    SendRequest("Posting enquiry sent");
}
