/*
 * Automate 15 handles message 18. It sends a PayTVInvoice request with the reservation number,
 * plus the configured invoice number when there is one, and waits in its sent state. On a
 * PayTVInvoiceResult answer it rewrites the reservation's invoice lines in the in-house store. It
 * then queues message 31, the bill preview, for the dispatcher automate when the order's NT value
 * is 0. Any other answer ends as done when it carries a nonzero faultcode, and as a data error
 * otherwise. The invoice number is read from the config once, at construction.
 */
#include "project/automate1/guest_invoice_automate.h"

#include "generic/date/xtime.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/invoiceline.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/queued_message.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_transaction.h"

TGetGuestInvoiceAutomate::TGetGuestInvoiceAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1)
{
    TSQLConfig* const config = dispatcher.GetInstance().GetConfig();
    if (!config)
        return;
    xstring text;
    {
        scope_lock lock(*config);
        config->GetString("Config", "GuestInvoice", text, "");
    }
    const int32_t number = text.ToNumber<int>();
    // Example: "3" gives 3, while "7" or "-1" give 0, and with 0 no Invoice tag is sent.
    InvoiceNumber = number < 0 || number > kHighestInvoice ? 0 : static_cast<uint32_t>(number);
}

TGetGuestInvoiceAutomate::~TGetGuestInvoiceAutomate()
{
    Stop(platform::INFINITE);
}

void TGetGuestInvoiceAutomate::Init()
{
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TGetGuestInvoiceAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // Without a message, or with reservation 0, there is nothing to ask, so the automate goes back
    // to idle without sending a request.
    if (!BufferedMessage || BufferedMessage->ResNo == 0) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    NewRequestDocument("PayTVInvoice");
    Response->AddTag("\\", "ResNo", static_cast<uint32_t>(BufferedMessage->ResNo));
    if (InvoiceNumber != 0)
        Response->AddTag("\\", "Invoice", InvoiceNumber);
    SendRequest();
    ChangeState(kSentState, kInfinite);
}

void TGetGuestInvoiceAutomate::HandleDeviceMessage()
{
    LogReceived();
    if (Response->GetRootName() != "PayTVInvoiceResult" || !BufferedMessage) {
        XNode* root = nullptr;
        const bool fault = Response->GetRoot(&root) && root && Response->Get(root, "faultcode").ToNumber<int>() != 0;
        ChangeToIdleState(fault ? REASON_DONE : REASON_SOCKET_DATA_ERROR);
        return;
    }
    ReplaceLines();
    if (BufferedCommand->GetUnsigned("NT") == 0)
        QueueFollowUp(kBillPreviewMessage, kDispatcherAutomate);
    ChangeToIdleState(REASON_DONE);
}

void TGetGuestInvoiceAutomate::ReplaceLines()
{
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    if (!store)
        return;
    TInvoiceLine line;
    line.Client = GetClient();
    line.ResNo = static_cast<uint32_t>(BufferedMessage->ResNo);
    line.Date = xtime(true);
    XNode* root = nullptr;
    XNode* data = nullptr;
    Response->GetRoot(&root);
    // The store's lock before the transaction takes the database handle.
    const scope_lock storeLock(*store);
    TSQLTransaction transaction(*store);
    // The old lines are deleted first inside the transaction, so afterwards the stored lines are
    // exactly the answer's nonzero lines; an answer without InvoiceData leaves none.
    store->DeleteInvoice(line.Client, line.ResNo);
    if (root && Response->ExistTag(root, "InvoiceData", &data)) {
        // next is found before the body runs, so the continue for a zero amount still moves on;
        // line is reused for each element, and its Client and ResNo are set only once, above.
        for (XNode* next = nullptr; data; data = next) {
            if (!Response->NextTag(data, &next, "InvoiceData"))
                next = nullptr;
            line.Amount.FromString(Response->Get(data, "Amount"));
            if (line.Amount.IsZero())
                continue;
            line.Date.Parse(Response->Get(data, "Date"), "YYYYMMDD");
            line.Payment = Response->Get(data, "Payment").ToNumber<int>() != 0;
            line.Type = static_cast<uint32_t>(Response->Get(data, "Type").ToNumber<int>());
            line.Text = Response->Get(data, "Text");
            // The text is converted from Latin-1 to UTF-8 before it is stored.
            line.Text.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
            line.Currency = Response->Get(data, "Curr");
            line.MainGroup = static_cast<uint32_t>(Response->Get(data, "Group").ToNumber<int>());
            store->AddInvoiceLine(line);
        }
    }
    transaction.Commit();
}
