// The orders that follow a booked (or dropped zero) line of a receipt or of a debtor.
#include <memory>
#include <string>

#include "project/automate/automate_host.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/followup_automates.h"
#include "project/automate3/pos_posting_automate.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

namespace {

// Builds a follow-up order for another automate with the current message's client and queue
// client; the new order always has automate class 1.
TPendingMessage FollowUp(int32_t messageId, int32_t automate, const TQueuedMessage& message,
                         const std::string& command, int32_t resNo)
{
    TPendingMessage order(messageId, automate, message.Client, message.QueueClient, command, resNo, 0, 0);
    order.AutomateClass = 1;
    return order;
}

// Strips only leading and trailing spaces, not tabs; example: "  ab " becomes "ab". All-blank text
// becomes empty, which the caller treats as no package order.
void TrimBlanks(xstring& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::vector<TPendingMessage> TPosPostingAutomate::HandleFollowUps(std::vector<TFollowingChange>& changes)
{
    std::vector<TPendingMessage> orders;
    TMessages* const messages = Dispatcher.GetMessages();
    // Without an order in work, a command or a message store, no follow-ups are made and changes
    // stays empty.
    if (!BufferedMessage || !BufferedCommand || !messages)
        return orders;
    const TQueuedMessage& message = *BufferedMessage;
    // ref is reset to this order's Ref before each lookup of the next waiting command of the same
    // automate, class, message ID and clients.
    const auto next = [&](TFlagsXml& command, int32_t& ref) {
        ref = message.Ref;
        return messages->GetNextCommand(ref, message.Automate, message.AutomateClass, message.MessageID,
                                        message.Client, message.QueueClient, command);
    };
    // Example: two waiting lines for PF 12 in a row hand the ResNo on to the next line; only the
    // last line for that profile gets a checkout-reservation order.
    if (AutomateNumber != kGuestAutomate && ParamInt("PF") != 0 && message.ResNo != 0) {
        TFlagsXml following;
        int32_t ref = 0;
        if (next(following, ref) && IntegerOf(following.GetText("PF")) == ParamInt("PF"))
            changes.push_back(TFollowingChange{ref, message.ResNo, nullptr});
        else
            orders.push_back(FollowUp(TCheckoutReservationAutomate::kMessageId, TCheckoutReservationAutomate::kNumber,
                                      message, "", message.ResNo));
    }
    const int64_t transfer = ParamInt("PR");
    // Without a PR receipt there is no adjustment order and no package order.
    if (transfer == 0)
        return orders;
    auto following = std::make_shared<TFlagsXml>();
    int32_t ref = 0;
    // While the next waiting line belongs to the same receipt, nothing is created yet; only its GR
    // is filled in. Example: a receipt with three lines under PR 7 creates orders only after its
    // last line.
    if (next(*following, ref) && IntegerOf(following->GetText("PR")) == transfer) {
        if (ParamInt("GR") != 0) {
            following->SetText("GR", Param("GR"));
            changes.push_back(TFollowingChange{ref, message.ResNo, std::move(following)});
        }
        return orders;
    }
    // The receipt number sent on is GR when set, otherwise PR.
    const uint32_t receipt = static_cast<uint32_t>(ParamInt("GR") != 0 ? ParamInt("GR") : transfer);
    if (AutomateNumber != kGuestAutomate && Settings.AdjustAccountingAmount) {
        TFlagsXml command;
        command.AddUnsigned("PR", receipt);
        orders.push_back(FollowUp(TAccountingAmountAdjustingAutomate::kMessageId,
                                  TAccountingAmountAdjustingAutomate::kNumber, message, command.ToString(), 0));
    }
    // The guest automate uses the transfer template, the others the non-transfer one; an empty
    // template means no package order.
    xstring text = ToLatin1(AutomateNumber == kGuestAutomate ? Settings.TemplateTransferPackageText
                                                             : Settings.TemplateNonTransferPackageText);
    if (text.empty())
        return orders;
    const uint32_t outlet = GetOutletNumber();
    int32_t hotel = 0;
    const xstring outletText = OutletDescription(outlet, hotel);
    const xtime stamp = TimeOf(Param("TS"));
    const uint32_t shift = Shift();
    xstring shiftText;
    if (TSQLPOS* const pos = Services.GetPOS())
        pos->GetShiftDescription(shift, shiftText, !HalvikEncoding);
    Replace(text, "OL", std::to_string(outlet));
    Replace(text, "OD", outletText);
    // Charges fill PG and TX, payments fill PM and SP, matching the codes Classify read.
    for (const char* key : ChargeFlag ? std::vector<const char*>{"PG", "TX"} : std::vector<const char*>{"PM", "SP"})
        Replace(text, key, Param(key));
    Replace(text, "TS", FormatTime(stamp, "%Y.%m.%d %H:%M"));
    // DT and TM come from the parameters when present, otherwise from the TS stamp.
    Replace(text, "DT", Param("DT").empty() ? FormatTime(stamp, "%Y%m%d") : Param("DT"));
    Replace(text, "TM", Param("TM").empty() ? FormatTime(stamp, "%H:%M:%S") : Param("TM"));
    Replace(text, "SF", std::to_string(shift));
    Replace(text, "SD", shiftText);
    for (const char* key : {"PT", "CH", "TB", "IN", "CK", "TR", "EX", "RM", "PI", "UN", "UD", "WP"})
        Replace(text, key, Param(key));
    Replace(text, "CT", FormatTime(TimeOf(Param("CT")), "%Y.%m.%d %H:%M"));
    Replace(text, "RN", std::to_string(message.ResNo));
    TrimBlanks(text);
    if (text.empty())
        return orders;
    TFlagsXml command;
    command.AddUnsigned("PR", receipt);
    command.AddText("PT", text);
    orders.push_back(FollowUp(TPackageCreationAutomate::kMessageId, TPackageCreationAutomate::kNumber, message,
                              command.ToString(), 0));
    return orders;
}
