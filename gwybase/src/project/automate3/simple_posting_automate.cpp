// The simple posting automate: a charge of a given total for a device or outlet.
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate3/charge_posting_automate.h"
#include "project/automate3/posting_placeholders.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/queued_message.h"
#include "project/postings/pos_posting.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

TSimplePostingAutomate::TSimplePostingAutomate(TAutomateHost& host, TPostingServices& services,
                                               int32_t automateNumber, int32_t automateClass)
    : TChargePostingAutomate(host, services, automateNumber, automateClass, "TSimplePostingAutomate")
{
}

TSimplePostingAutomate::~TSimplePostingAutomate()
{
    // Stop waits without limit before the automate is destroyed.
    Stop(platform::INFINITE);
}

void TSimplePostingAutomate::Init()
{
    // Only kMessageId orders are taken; the two states are added beyond those of the base.
    MessageIDs = {kMessageId};
    AddState("Occupation data enquiry sent");
    AddState("Posting enquiry sent");
}

void TSimplePostingAutomate::HandleBufferedMessage()
{
    // Busy without a timeout while the order is prepared; IsUsableAnswer drops answers in this
    // state.
    ChangeState(STATE_BUSY, kInfinite, false);
    // Settings are read again for each order; without the posting object the previous settings
    // stay.
    if (TPosPosting* const posting = Services.GetPosPosting())
        Settings = posting->GetSettings();
    // A zero WP charge is dropped as done without any request.
    if (ParamDecimal("WP").IsZero()) {
        Log(Cat("Simple posting with zero charge ref: ", BufferedMessage->Ref, " deleted"), 6);
        ChangeToIdleState(REASON_DONE);
        return;
    }
    TSQLMappings* const mappings = Services.GetMappings();
    const uint32_t taa = mappings ? mappings->GetDeviceTAA(GetOutletNumber()) : 0;
    // StartCharge learns whether the outlet's TAA is blocked; without mappings the TAA is 0.
    StartCharge(Services.GetBlockedLists().IsBlocked(TBlockedLists::KIND_TAA, taa));
}

void TSimplePostingAutomate::SendPostCharge(bool reservationChanged)
{
    // Without an order or a TAN nothing is sent here.
    if (!ReadyToBook())
        return;
    TPlaceholders values;
    values.Outlet = GetOutletNumber();
    int32_t hotel = 0;
    values.OutletDescription = OutletDescription(values.Outlet, hotel);
    values.Shift = Shift(Settings.ShiftsWithIntervals);
    if (TSQLPOS* const pos = Services.GetPOS())
        pos->GetShiftDescription(values.Shift, values.ShiftDescription, !HalvikEncoding);
    values.User = Param("UN");
    // $TM defaults to hours and minutes here instead of the struct's default with seconds.
    values.TimeFormat = "%H:%M";
    const std::vector<const char*> keys = {"OL", "OD", "WP", "TS", "DT", "TM", "PI", "CT", "SF", "SD", "PT",
                                           "CH", "TB", "IN", "UN", "UD", "CK", "TR", "EX", "RM", "RN"};
    xstring main = Settings.TemplateMainText;
    xstring additional = Settings.TemplateAdditionalText;
    // Both texts get the same keys; $RN takes the message's reservation, not the charged one.
    Substitute(main, keys, values, *BufferedCommand, MessageResNo());
    Substitute(additional, keys, values, *BufferedCommand, MessageResNo());
    TSQLMappings* const mappings = Services.GetMappings();
    // ResNo is ChargedReservation as set by the reservation handling; Quantity is always 1 and
    // Amount is WP.
    TChildren children = {{"GRXHotel", std::to_string(MessageClient())},
                          {"GWYIdent", Services.GetStationText()},
                          {"ResNo", std::to_string(ChargedReservation)},
                          {"ExtRegister", std::to_string(values.Outlet)},
                          {"Quantity", "1"},
                          {"TAA", std::to_string(mappings ? mappings->GetDeviceTAA(values.Outlet) : 0)},
                          {"TAN", std::to_string(ParamInt("TN"))},
                          {"Amount", AmountText(ParamDecimal("WP"))}};
    const int64_t invoice = ParamInt("PI");
    // Invoice is added only when PI exists and reads as 0 to 5; "7" or "-1" is left out, and the
    // raw PI text is sent.
    if (HasParam("PI") && invoice >= 0 && invoice <= 5)
        children.emplace_back("Invoice", Param("PI"));
    BuildRequest("PostCharge", "", children);
    // FinishCharge runs between building and sending, so it works on the built request.
    FinishCharge(main, additional, reservationChanged);
    SendRequest("Posting enquiry sent");
}

void TSimplePostingAutomate::TaaFailure()
{
    TSQLMappings* const mappings = Services.GetMappings();
    const uint32_t device = GetOutletNumber();
    const uint32_t taa = mappings ? mappings->GetDeviceTAA(device) : 0;
    // Device 0 is named an unclassified simple posting in the blocking text.
    BlockTaa(taa, device == 0 ? xstring("a unclassified simple posting")
                              : Cat("a simple posting with device / outlet / revenue ", device));
}
