/*
 * Writes keys into a posting order's parameter document, skipping empty values so that absent data
 * leaves no key. AddInvoiceKeys writes, in a fixed order, the keys an invoice gives every order
 * built from it. The Set forms let a line's value replace the invoice's.
 */
#include "project/postings/posting_document.h"

#include <string>

#include "project/postings/pos_invoice.h"

namespace PostingDocument {

void AddNumber(TFlagsXml& document, const char* key, uint32_t value)
{
    // The number is written as its decimal text.
    if (value != 0)
        document.AddText(key, std::to_string(value));
}

void SetNumber(TFlagsXml& document, const char* key, uint32_t value)
{
    if (value != 0)
        document.SetText(key, std::to_string(value));
}

void AddText(TFlagsXml& document, const char* key, const xstring& text)
{
    if (!text.empty())
        document.AddText(key, text);
}

void SetText(TFlagsXml& document, const char* key, const xstring& text)
{
    if (!text.empty())
        document.SetText(key, text);
}

void AddTime(TFlagsXml& document, const char* key, const xtime& time)
{
    // The time is stored as its raw int64 value.
    if (time.IsValid())
        document.AddInt64(key, time.value);
}

void AddAmount(TFlagsXml& document, const char* key, const TDecimal& amount)
{
    // Unlike the other helpers, this one writes zero too, so every order carries WP.
    document.AddText(key, amount.ToString(true));
}

void AddFlag(TFlagsXml& document, const char* key) { document.AddText(key, "1"); }

void AddInvoiceKeys(TFlagsXml& document, const TPosInvoice& invoice, bool postingText)
{
    AddNumber(document, "OL", invoice.Outlet);
    AddNumber(document, "TL", invoice.TL);
    AddNumber(document, "UN", invoice.User);
    AddNumber(document, "SF", invoice.Shift);
    AddNumber(document, "CK", invoice.Check);
    AddNumber(document, "TR", invoice.TR);
    AddText(document, "TB", invoice.TB);
    AddText(document, "AR", invoice.AR);
    AddText(document, "IN", invoice.InvoiceNumber);
    AddText(document, "OD", invoice.OutletText);
    AddText(document, "UD", invoice.UserText);
    // PT is optional so that AppendRevenue can set a text per line.
    if (postingText)
        AddText(document, "PT", invoice.PostingText);
    AddTime(document, "TS", invoice.TimeStamp);
    AddTime(document, "CT", invoice.SecondTime);
}

} // namespace PostingDocument
