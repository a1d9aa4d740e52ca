// Postings of an invoice settled at the POS (cash, cards, vouchers, debtors), and the
// creators of simple and article postings.
#include "project/postings/pos_posting.h"

#include <algorithm>
#include <string>

#include "project/automate/extension.h"
#include "project/automate/flagsxml.h"
#include "project/postings/posting_document.h"
#include "project/postings/prorating.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_pos.h"

// Each round takes the debtor of the first debtor payment and moves every payment with that debtor
// into one group. The group is posted with full copies of the items and extras. The remaining
// payments are posted last as debtor 0, using the caller's lists. The result is the first non-zero
// message counter. For example, items of 100 paid by debtor A 60 and cash 40 give two groups. Each
// is prorated, 60 against 100 and 40 against 100.
int32_t TPosPosting::CreateNonTransfers(TPosInvoice* invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras,
                                        TPosInvoicePayments& payments)
{
    scope_lock lock(*this);
    CheckActive("CreateNonTransfers");
    // The lists are consumed even when there is nothing to post.
    if (!invoice) {
        items.clear();
        extras.clear();
        payments.clear();
        return 0;
    }
    int32_t result = 0;
    for (;;) {
        const auto first = std::find_if(payments.begin(), payments.end(),
                                        [](const TPosInvoicePayment& payment) { return payment.IsDebtor(); });
        if (first == payments.end())
            break;
        const uint32_t debtor = first->Debtor;
        TPosInvoiceItems groupItems = items;
        TPosInvoiceExtras groupExtras = extras;
        TPosInvoicePayments groupPayments;
        for (auto payment = payments.begin(); payment != payments.end();) {
            if (payment->Debtor != debtor) {
                ++payment;
                continue;
            }
            groupPayments.push_back(*payment);
            // Erasing here keeps this debtor out of the next round's find_if, which ends the loop
            // once no debtor payment is left.
            payment = payments.erase(payment);
        }
        const int32_t group = PostGroup(*invoice, debtor, groupItems, groupExtras, groupPayments);
        if (result == 0)
            result = group;
    }
    const int32_t rest = PostGroup(*invoice, 0, items, extras, payments);
    return result != 0 ? result : rest;
}

int32_t TPosPosting::PostGroup(TPosInvoice& invoice, uint32_t debtor, TPosInvoiceItems& items,
                               TPosInvoiceExtras& extras, TPosInvoicePayments& payments)
{
    using namespace PostingDocument;
    CheckActive("CreateNonTransfers");
    // The client is resolved from the invoice, then the outlet's enabled client, then the first
    // enabled client. With none, the group's lines are dropped and 0 is returned.
    int32_t client = invoice.Client;
    if (client == 0)
        client = OutletClient(invoice, true);
    if (client == 0)
        client = FirstEnabledClient();
    if (client == 0) {
        items.clear();
        extras.clear();
        return 0;
    }

    // Payments of 0 go; room payments stay; others go when their type is 0.
    std::erase_if(payments, [this](const TPosInvoicePayment& payment) {
        if (payment.Amount.IsZero())
            return true;
        if (payment.IsTransfer())
            return false;
        xstring description;
        uint32_t type = 0;
        // A payment number that the POS store does not know, so GetPayment returns false, is kept.
        return POS->GetPayment(payment.Payment, description, type, false) && type == 0;
    });

    // The group works on copies: a group that drops its lines must not take the gratuity
    // and expenses from the groups after it.
    TDecimal gratuity = invoice.Gratuity;
    TDecimal expenses = invoice.Expenses;
    // Gratuity and expenses count as revenue. revenueLines notes any non-zero line even when the
    // sum nets to zero.
    TDecimal revenue = gratuity;
    revenue.Add(expenses);
    bool revenueLines = !gratuity.IsZero() || !expenses.IsZero();
    for (const TPosInvoiceItem& item : items)
        if (!item.Total.IsZero()) {
            revenue.Add(item.Total);
            revenueLines = true;
        }
    for (const TPosInvoiceExtra& extra : extras)
        if (!extra.Amount.IsZero()) {
            revenue.Add(extra.Amount);
            revenueLines = true;
        }
    TDecimal paymentTotal;
    for (const TPosInvoicePayment& payment : payments)
        paymentTotal.Add(payment.Amount);
    const bool paymentLines = !payments.empty();

    // Revenue without payments, or payments without revenue lines, drops the whole group. For
    // example, items of 50 with no payment line post nothing.
    if ((!revenue.IsZero() && !paymentLines) || (!paymentTotal.IsZero() && !revenueLines)) {
        items.clear();
        extras.clear();
        payments.clear();
        return 0;
    }
    // For example, lines of +10 and -10 net to zero against a payment of 20. The payments are
    // dropped and the lines are still posted.
    if (revenue.IsZero() && revenueLines && !paymentTotal.IsZero())
        payments.clear();
    // Payments netting to zero, such as a room share and a counter-payment, drop all revenue. Only
    // the payment side is posted.
    if (paymentTotal.IsZero() && paymentLines && !revenue.IsZero()) {
        items.clear();
        extras.clear();
        gratuity = TDecimal();
        expenses = TDecimal();
    }
    TProrating prorating;
    // Prorating runs only when both sides are non-zero and differ, for example revenue 100 against
    // payments 80.
    if (!revenue.IsZero() && !paymentTotal.IsZero() && revenue.NotEqual(paymentTotal))
        prorating.Start(paymentTotal, revenue);

    TFlagsXml common;
    AddNumber(common, "PF", debtor);
    AddInvoiceKeys(common, invoice, false);
    // Every order of the group carries this transfer number as "PR", so Append numbers them 1, 2,
    // 3… in "SQ".
    const uint32_t transfer = GetNewTransferNumber();
    AddNumber(common, "PR", transfer);
    const xstring commonText = common.ToString();

    int32_t result = 0;
    const auto append = [&](int32_t kind, TFlagsXml& order, uint32_t resNo) {
        const int32_t appended = Append(kind, client, order, transfer, resNo);
        if (result == 0)
            result = appended;
    };

    TDecimal exchange;
    // Each room payment becomes a guest order on its reservation. Their sum collects in exchange
    // and is booked back, negated, as one POS order below, so the POS side nets to zero.
    if (paymentTotal.IsZero() && paymentLines) {
        for (auto payment = payments.begin(); payment != payments.end();) {
            if (!payment->IsTransfer()) {
                ++payment;
                continue;
            }
            TFlagsXml order(commonText);
            AddFlag(order, "PX");
            AddAmount(order, "WP", payment->Amount);
            AddNumber(order, "RN", payment->ResNo);
            AddText(order, "RM", payment->RoomName);
            exchange.Add(payment->Amount);
            const uint32_t resNo = payment->ResNo;
            payment = payments.erase(payment);
            append(KindGuest, order, resNo);
        }
    }

    const int32_t revenueResult = AppendRevenue(KindPos, client, common, invoice, gratuity, expenses, items, extras,
                                                prorating, transfer, 0, true);
    if (result == 0)
        result = revenueResult;

    if (!exchange.IsZero()) {
        TFlagsXml order(commonText);
        AddFlag(order, "PX");
        // For example, room payments of 30 in total give a POS order with WP -30.
        exchange.Multiply(DecimalMinusOne);
        AddAmount(order, "WP", exchange);
        append(KindPos, order, 0);
    }
    for (TPosInvoicePayment& payment : payments) {
        TFlagsXml order(commonText);
        SetNumber(order, "UN", payment.User);
        SetNumber(order, "OL", payment.Outlet);
        // Payments post as negative amounts against the revenue. WP is left out when the amount is
        // zero.
        payment.Amount.Multiply(DecimalMinusOne);
        if (!payment.Amount.IsZero())
            AddAmount(order, "WP", payment.Amount);
        AddNumber(order, "PM", payment.Payment);
        AddNumber(order, "SP", payment.SubPayment);
        AddNumber(order, "VR", payment.Voucher);
        append(KindPos, order, 0);
    }
    // The payments are consumed, as the items and extras were by AppendRevenue.
    payments.clear();
    return result;
}

int32_t TPosPosting::CreateSimplePosting(TPosInvoice* invoice, bool extensionBased)
{
    using namespace PostingDocument;
    scope_lock lock(*this);
    CheckActive("CreateSimplePosting");
    // The invoice needs a reservation or room name and a non-zero total; otherwise nothing is
    // appended and the result is 0.
    if (!invoice || (invoice->ResNo == 0 && invoice->RoomName.empty()) || invoice->Total.IsZero())
        return 0;
    int32_t client = invoice->Client;
    TFlagsXml document;
    TSQLInhouseState* inhouse = Host.GetInhouseState();
    // When the invoice has no client, it is taken from the reservation's room, then from the room
    // name or extension, then from the outlet, then from the first enabled client. Each step runs
    // only while the client is still 0.
    if (invoice->ResNo != 0) {
        AddNumber(document, "RN", invoice->ResNo);
        TClientRoom room;
        if (client == 0 && inhouse && inhouse->GetReservationRoom(invoice->ResNo, room))
            client = room.Client;
    }
    if (!extensionBased) {
        document.AddText("RM", invoice->RoomName);
        TRoomCacheEntry room;
        if (client == 0 && inhouse && inhouse->GetRoomClient(invoice->RoomName, room))
            client = room.Client;
    } else {
        document.AddText("EX", invoice->RoomName);
        TExtension extension;
        TClientRoom room;
        if (client == 0 && inhouse && inhouse->GetExtension(invoice->RoomName, extension, room))
            client = room.Client;
    }
    if (client == 0)
        client = OutletClient(*invoice, true);
    if (client == 0)
        client = FirstEnabledClient();
    if (client == 0)
        return 0;
    AddInvoiceKeys(document, *invoice, true);
    AddAmount(document, "WP", invoice->Total);
    return Append(KindSimple, client, document, 0, invoice->ResNo);
}

// Runs without CheckActive and uses each entry's client as given. One document is reused. All four
// keys are overwritten for every entry, so no value carries over. The message counters are
// discarded.
void TPosPosting::CreateArticlePostings(const std::vector<TArticlePostingEntry>& entries, bool extensionBased)
{
    scope_lock lock(*this);
    TFlagsXml document;
    for (const TArticlePostingEntry& entry : entries) {
        document.SetText(extensionBased ? "EX" : "RM", entry.Text);
        document.SetText("OL", std::to_string(entry.Outlet));
        document.SetText("AN", std::to_string(entry.Article));
        document.SetText("QU", std::to_string(entry.Quantity));
        Append(KindArticle, entry.Client, document, 0, entry.ResNo);
    }
}
