#pragma once
// The records of one POS invoice as the sales file reader fills them and the posting
// object's creators consume them. A number of 0 and an empty text mean "not given".
#include <cstdint>
#include <vector>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

struct TPosInvoice {
    uint32_t Outlet = 0;       // OL
    uint32_t TL = 0;           // TL
    uint32_t User = 0;         // UN
    uint32_t Shift = 0;        // SF
    uint32_t Check = 0;        // CK
    uint32_t TR = 0;           // TR
    uint32_t ResNo = 0;        // RN of the guest the invoice is transferred to
    int32_t Client = 0;        // 0: to be found
    xstring TB;                // TB
    xstring AR;                // AR
    xstring InvoiceNumber;     // IN
    xstring OutletText;        // OD
    xstring UserText;          // UD
    xstring RoomName;          // RM of the guest the invoice is transferred to
    xstring PostingText;       // PT
    TDecimal Total;            // the target of the prorating of a transfer
    TDecimal Gratuity;
    TDecimal Expenses;
    xtime TimeStamp;           // TS
    xtime SecondTime;          // CT

    bool IsTransfer() const { return ResNo != 0 || !RoomName.empty(); }
};

// A revenue line.
struct TPosInvoiceItem {
    uint32_t ProductGroup = 0;  // PG
    uint32_t TaxReference = 0;  // TX
    uint32_t MainGroup = 0;     // MG
    uint32_t User = 0;          // UN, over the invoice's
    uint32_t Outlet = 0;        // OL, over the invoice's
    uint32_t Article = 0;       // AN
    uint32_t Shift = 0;         // SF, over the invoice's
    uint32_t TAA = 0;           // TA
    uint32_t Quantity = 0;      // QU
    xstring Text;               // PT
    xstring AI;                 // AI
    TDecimal Total;             // WP
    TDecimal UnitPrice;         // AM
};

// A gratuity (Gratuity true, "GT") or expense ("XP") line.
struct TPosInvoiceExtra {
    bool Gratuity = false;
    uint32_t User = 0;    // UN
    uint32_t Outlet = 0;  // OL
    xstring Text;         // PT
    TDecimal Amount;      // WP
};

// One means of payment.
struct TPosInvoicePayment {
    uint32_t Payment = 0;     // PM
    uint32_t SubPayment = 0;  // SP
    uint32_t User = 0;        // UN
    uint32_t Outlet = 0;      // OL
    uint32_t Number = 0;      // further number of the line; not posted
    uint32_t ResNo = 0;       // RN the payment transfers to
    uint32_t Debtor = 0;      // PF
    uint32_t Voucher = 0;     // VR
    xstring RoomName;         // RM the payment transfers to
    TDecimal Amount;          // WP

    bool IsTransfer() const { return ResNo != 0 || !RoomName.empty(); }
    bool IsDebtor() const { return !IsTransfer() && Debtor != 0; }
};

// Input of the article posting creator.
struct TArticlePostingEntry {
    int32_t Client = 0;
    xstring Text;  // room name or extension
    uint32_t Article = 0;
    uint32_t Outlet = 0;
    uint32_t ResNo = 0;
    int32_t Quantity = 0;
};

using TPosInvoiceItems = std::vector<TPosInvoiceItem>;
using TPosInvoiceExtras = std::vector<TPosInvoiceExtra>;
using TPosInvoicePayments = std::vector<TPosInvoicePayment>;
