// Postings of an invoice transferred to a room, and the entry for an invoice settled at
// the POS that carves the room payments out of it.
#include "project/postings/pos_posting.h"

#include <string>

#include "project/automate/flagsxml.h"
#include "project/postings/posting_document.h"
#include "project/postings/prorating.h"
#include "project/sqlite/sql/sql_inhouse_state.h"

namespace {

// Adds up what the invoice's lines post: gratuity and expenses, then every item total and every
// extra amount. CreatePostings compares this sum with the payments total, and CreateTransfer
// compares it with the invoice total.
TDecimal LineSum(const TPosInvoice& invoice, const TPosInvoiceItems& items, const TPosInvoiceExtras& extras)
{
    TDecimal sum = invoice.Gratuity;
    sum.Add(invoice.Expenses);
    for (const TPosInvoiceItem& item : items)
        sum.Add(item.Total);
    for (const TPosInvoiceExtra& extra : extras)
        sum.Add(extra.Amount);
    return sum;
}

// " Invoice: " and the invoice number, else " Check: " and the check number.
xstring InvoiceReference(const TPosInvoice& invoice)
{
    // The invoice number takes precedence over the check number. With neither, the reference is
    // empty and the message ends without one.
    if (!invoice.InvoiceNumber.empty())
        return " Invoice: " + invoice.InvoiceNumber;
    if (invoice.Check != 0)
        return " Check: " + std::to_string(invoice.Check);
    return xstring();
}

xstring DiscrepancyText(const char* total, const TDecimal& amount, const TDecimal& lineSum,
                        const TPosInvoice& invoice)
{
    // The amounts use the same text form that AddAmount writes.
    return xstring("An invoice mirror with discrepancy between ") + total + " (" + amount.ToString(true) +
           ") and sum of invoice items (" + lineSum.ToString(true) + ") was taken over by prorating the items." +
           InvoiceReference(invoice);
}

void ClearAll(TPosInvoiceItems& items, TPosInvoiceExtras& extras, TPosInvoicePayments& payments)
{
    items.clear();
    extras.clear();
    payments.clear();
}

} // namespace

// Each transfer payment becomes its own room posting of the whole invoice, with Total set to that
// payment's amount, so CreateTransfer prorates the full line set down to that amount. Transfer
// payments are erased from payments, and what is left goes to CreateNonTransfers. The result is
// the first nonzero value returned by these calls, in call order.
int32_t TPosPosting::CreatePostings(TPosInvoice* invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras,
                                    TPosInvoicePayments& payments)
{
    scope_lock lock(*this);
    CheckActive("CreatePostings");
    // Even without an invoice, the caller's three lists are emptied and 0 is returned.
    if (!invoice) {
        ClearAll(items, extras, payments);
        return 0;
    }
    TDecimal paymentTotal;
    for (const TPosInvoicePayment& payment : payments)
        paymentTotal.Add(payment.Amount);
    const TDecimal lineSum = LineSum(*invoice, items, extras);
    // When either sum is zero, nothing is compared and no transfer is split off, so every payment,
    // transfer or not, goes to CreateNonTransfers. Example: items 30 and 20 with a transfer of 40
    // and cash of 10 give 50 on both sides, so there is no message, and the transfer posts the 50
    // of lines prorated to 40.
    const bool bothNotZero = !lineSum.IsZero() && !paymentTotal.IsZero();
    xstring message;
    if (bothNotZero && lineSum.NotEqual(paymentTotal))
        message = DiscrepancyText("payments total", paymentTotal, lineSum, *invoice);

    int32_t result = 0;
    if (bothNotZero) {
        for (auto payment = payments.begin(); payment != payments.end();) {
            if (!payment->IsTransfer()) {
                ++payment;
                continue;
            }
            // The copies are needed because AppendRevenue empties the lists it is given. The
            // originals must stay whole for the next transfer and for CreateNonTransfers.
            TPosInvoice share = *invoice;
            share.ResNo = payment->ResNo;
            share.RoomName = payment->RoomName;
            share.Total = payment->Amount;
            TPosInvoiceItems shareItems = items;
            TPosInvoiceExtras shareExtras = extras;
            // quiet suppresses CreateTransfer's own total-versus-lines message, which would appear
            // for every partial transfer. Only the payments-total discrepancy is reported, once,
            // below.
            const int32_t transfer = CreateTransfer(&share, shareItems, shareExtras, true);
            if (result == 0)
                result = transfer;
            // erase returns the following element, so the loop only advances here or in the skip
            // branch. Erased transfers never reach CreateNonTransfers.
            payment = payments.erase(payment);
        }
    }
    const int32_t rest = CreateNonTransfers(invoice, items, extras, payments);
    if (result == 0)
        result = rest;
    // The discrepancy is reported only when something was posted.
    if (result == 0 || message.empty())
        return result;

    // The message goes to the invoice's client, else the outlet's (looked up with false, where
    // CreateTransfer passes true), else the first enabled client. With no client or no message
    // queue, the message is dropped.
    int32_t client = invoice->Client;
    if (client == 0)
        client = OutletClient(*invoice, false);
    if (client == 0)
        client = FirstEnabledClient();
    if (client != 0 && Host.GetMessages())
        AppendInterfaceError(client, message);
    return result;
}

// Posts the invoice as KindGuest revenue to a reservation and/or room. Without both of these, or
// when no client is found, it returns 0.
int32_t TPosPosting::CreateTransfer(TPosInvoice* invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras,
                                    bool quiet)
{
    scope_lock lock(*this);
    CheckActive("CreateTransfer");
    if (!invoice || (invoice->ResNo == 0 && invoice->RoomName.empty()))
        return 0;

    // The client is looked up in this order, each step only while it is still 0: the invoice's
    // own, then the reservation's room, then the room name's client, then the outlet, then the
    // first enabled client.
    int32_t client = invoice->Client;
    TFlagsXml common;
    TSQLInhouseState* inhouse = Host.GetInhouseState();
    if (invoice->ResNo != 0) {
        PostingDocument::AddNumber(common, "RN", invoice->ResNo);
        TClientRoom room;
        if (client == 0 && inhouse && inhouse->GetReservationRoom(invoice->ResNo, room))
            client = room.Client;
    }
    if (!invoice->RoomName.empty()) {
        PostingDocument::AddText(common, "RM", invoice->RoomName);
        TRoomCacheEntry room;
        if (client == 0 && inhouse && inhouse->GetRoomClient(invoice->RoomName, room))
            client = room.Client;
    }
    if (client == 0)
        client = OutletClient(*invoice, true);
    if (client == 0)
        client = FirstEnabledClient();
    if (client == 0)
        return 0;
    // The keys every line order starts from are RN, RM, the invoice keys including PT, and PR
    // added below.
    PostingDocument::AddInvoiceKeys(common, *invoice, true);

    const TDecimal lineSum = LineSum(*invoice, items, extras);
    TProrating prorating;
    xstring message;
    if (lineSum.NotEqual(invoice->Total)) {
        if (!quiet)
            message = DiscrepancyText("total", invoice->Total, lineSum, *invoice);
        prorating.Start(invoice->Total, lineSum);
    }
    // Each call takes a new transfer number. It is written as PR and passed to every Append.
    const uint32_t transfer = GetNewTransferNumber();
    PostingDocument::AddNumber(common, "PR", transfer);

    const int32_t result = AppendRevenue(KindGuest, client, common, *invoice, invoice->Gratuity, invoice->Expenses,
                                         items, extras, prorating, transfer, invoice->ResNo, false);
    // Unlike CreatePostings, a missing message queue throws here, though only when there is a
    // message to deliver.
    if (prorating.IsOn() && result != 0 && !quiet && !message.empty()) {
        if (!Host.GetMessages())
            throw TMyException("Messages", __FILE__, __LINE__, "CreateTransfer");
        AppendInterfaceError(client, message);
    }
    return result;
}

// Appends one order per item, then one per extra, then one each for a nonzero gratuity and nonzero
// expenses, all under one transfer. It returns the first nonzero Append result and empties both
// lists.
int32_t TPosPosting::AppendRevenue(int32_t kind, int32_t client, const TFlagsXml& common, const TPosInvoice& invoice,
                                   const TDecimal& gratuity, const TDecimal& expenses, TPosInvoiceItems& items,
                                   TPosInvoiceExtras& extras, TProrating& prorating, uint32_t transfer,
                                   uint32_t resNo, bool invoiceText)
{
    using namespace PostingDocument;
    const xstring commonText = common.ToString();
    const bool noExtraAmounts = gratuity.IsZero() && expenses.IsZero();
    // The line's own text, else (when asked) the invoice's.
    const auto setText = [&](TFlagsXml& order, const xstring& text) {
        // With invoiceText false, an empty line text leaves whatever PT the common document
        // already holds, because SetText skips empty text.
        SetText(order, "PT", !text.empty() || !invoiceText ? text : invoice.PostingText);
    };
    int32_t result = 0;
    const auto append = [&](TFlagsXml& order) {
        const int32_t appended = Append(kind, client, order, transfer, resNo);
        if (result == 0)
            result = appended;
    };

    for (size_t i = 0; i < items.size(); ++i) {
        const TPosInvoiceItem& item = items[i];
        TFlagsXml order(commonText);
        // The Set forms let the line's user, outlet and shift replace the invoice's values. A 0
        // keeps the invoice's value.
        SetNumber(order, "UN", item.User);
        SetNumber(order, "OL", item.Outlet);
        SetNumber(order, "SF", item.Shift);
        AddNumber(order, "TA", item.TAA);
        AddNumber(order, "PG", item.ProductGroup);
        AddNumber(order, "TX", item.TaxReference);
        AddNumber(order, "MG", item.MainGroup);
        AddNumber(order, "AN", item.Article);
        AddText(order, "AI", item.AI);
        // Unit price and quantity are written only when the amount is posted unchanged, since
        // under prorating they would not multiply to WP.
        if (!prorating.IsOn() && !item.UnitPrice.IsZero() && item.Quantity != 0) {
            AddAmount(order, "AM", item.UnitPrice);
            AddNumber(order, "QU", item.Quantity);
        }
        // The remainder must go to the final order overall. This item is last only when no extra,
        // gratuity or expense order follows, which matches the order in which shares are taken.
        const bool last = i + 1 == items.size() && extras.empty() && noExtraAmounts;
        AddAmount(order, "WP", prorating.Share(item.Total, last));
        setText(order, item.Text);
        append(order);
    }
    items.clear();

    for (size_t i = 0; i < extras.size(); ++i) {
        const TPosInvoiceExtra& extra = extras[i];
        TFlagsXml order(commonText);
        AddFlag(order, extra.Gratuity ? "GT" : "XP");
        SetNumber(order, "UN", extra.User);
        SetNumber(order, "OL", extra.Outlet);
        const bool last = i + 1 == extras.size() && noExtraAmounts;
        AddAmount(order, "WP", prorating.Share(extra.Amount, last));
        setText(order, extra.Text);
        append(order);
    }
    extras.clear();

    if (!gratuity.IsZero()) {
        TFlagsXml order(commonText);
        AddFlag(order, "GT");
        // The gratuity is last only when no expense order follows, and the expenses always close.
        AddAmount(order, "WP", prorating.Share(gratuity, expenses.IsZero()));
        append(order);
    }
    if (!expenses.IsZero()) {
        TFlagsXml order(commonText);
        AddFlag(order, "XP");
        AddAmount(order, "WP", prorating.Share(expenses, true));
        append(order);
    }
    return result;
}
