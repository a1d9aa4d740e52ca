/*
 * Each TInvoiceCase holds the inputs for one creator call, whether that call goes through the
 * transfer creator, the setup statements to run first, and the orders that are expected. Item,
 * Payment, Invoice and Transferred fill the POS records from text amounts parsed by Amount.
 * TInvoiceOrdersTest runs on the posting fixture with one case as its parameter, and CaseName
 * names each instance after the case.
 */
#pragma once
// Invoices as table cases: the records handed to a creator and the exact orders stored.
#include <map>
#include <string>
#include <vector>

#include "gwybase/src/project/postings/posting_fixture.h"


// Mirrors the MessageID, ResNo and Command columns of one TStoredOrder.
struct TExpectedOrder {
    int32_t MessageID;
    int32_t ResNo;
    std::string Command;
};

struct TInvoiceCase {
    const char* Name;
    TPosInvoice Invoice;
    TPosInvoiceItems Items;
    TPosInvoiceExtras Extras;
    TPosInvoicePayments Payments;
    // Through CreateTransfer (the till's own transfer) instead of CreatePostings.
    bool Transfer;
    std::vector<TExpectedOrder> Expected;
    // Statements run on the database first (POS master data).
    std::vector<std::string> Setup = {};
};

// By default a line has only a group and a total, with unit price 0 and quantity 0.
inline TPosInvoiceItem Item(uint32_t productGroup, const char* total, const char* unitPrice = "0", uint32_t quantity = 0)
{
    TPosInvoiceItem item;
    item.ProductGroup = productGroup;
    item.Total = Amount(total);
    item.UnitPrice = Amount(unitPrice);
    item.Quantity = quantity;
    return item;
}

inline TPosInvoicePayment Payment(uint32_t payment, const char* amount, const char* room = "", uint32_t resNo = 0)
{
    TPosInvoicePayment line;
    line.Payment = payment;
    line.Amount = Amount(amount);
    line.RoomName = room;
    line.ResNo = resNo;
    return line;
}

// Every case invoice is on outlet 3, which is why the expected commands carry <OL>3</OL>.
inline TPosInvoice Invoice(const char* number, uint32_t check = 0)
{
    TPosInvoice invoice;
    invoice.InvoiceNumber = number;
    invoice.Check = check;
    invoice.Outlet = 3;
    return invoice;
}

// A transfer invoice has no invoice number; the room, ResNo and total of the till's transfer sit
// on the invoice itself.
inline TPosInvoice Transferred(const char* room, uint32_t resNo, const char* total, uint32_t check)
{
    TPosInvoice invoice = Invoice("", check);
    invoice.RoomName = room;
    invoice.ResNo = resNo;
    invoice.Total = Amount(total);
    return invoice;
}

class TInvoiceOrdersTest : public TPostingTest, public testing::WithParamInterface<TInvoiceCase> {};

// Case names become test names, so each Name must be unique and use only letters, digits and
// underscores, as gtest requires.
inline std::string CaseName(const testing::TestParamInfo<TInvoiceCase>& info) { return info.param.Name; }
