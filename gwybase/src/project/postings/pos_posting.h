#pragma once
// TPosPosting ('POSPosting'): turns POS invoices into posting orders. The creators collect
// the orders of one sales file in a pending list; CommitTransaction stores them in one
// transaction, together with the transfer counter the pending orders advanced.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "project/dispatcher/pending_message.h"
#include "project/postings/pos_invoice.h"
#include "project/postings/posting_host.h"
#include "project/postings/posting_lanes.h"
#include "project/postings/posting_settings.h"

class TFlagsXml;
class TProrating;
class TSQLConfig;
class TSQLPOS;

// Lock order: the object's lock comes before the locks of the stores and of the message
// queue that its operations take; none of those calls back into it. Activate and
// Deactivate take it too, so the POS store is never freed under a running creator.
class TPosPosting : public TSharedLockEx, public TPostingLaneTarget {
public:
    // Posting kinds (MessageID) and the automates that serve them.
    static constexpr int32_t KindSimple = 20;
    static constexpr int32_t KindArticle = 21;
    static constexpr int32_t KindPos = 22;
    static constexpr int32_t KindGuest = 23;

    // Activates itself when the master database is connected.
    explicit TPosPosting(TPosPostingHost& host);
    ~TPosPosting() override;

    // keep false: deactivates first. Throws "Activated" without an open master database.
    void Activate(bool keep);
    void Deactivate();
    bool IsActive();

    // Empties the pending list; the last transfer number and the sequence start again, and
    // transfer numbers taken since are given out again.
    void ClearPending();
    // The next value of "~"/"TransferNumber": read once per pending list, counted on in
    // memory and stored by CommitTransaction with the orders that carry it. Throws
    // "Config" without a configuration store.
    uint32_t GetNewTransferNumber();
    // Adds one order to the pending list (kinds 22 and 23 get "SQ"); the new message counter.
    int32_t Append(int32_t kind, int32_t client, TFlagsXml& document, uint32_t transfer, uint32_t resNo);
    // Stores the pending list and the transfer counter in one transaction, with
    // inTransaction run inside it (false from it rolls back); empties the list. False,
    // nothing stored, when an activation dropped orders since ClearPending. Throws
    // "Messages" without a message queue.
    bool CommitTransaction(const std::function<bool()>& inTransaction = std::function<bool()>());
    void FillLanes(int32_t kind, uint32_t count) override;

    // --- creators; all but CreateArticlePostings throw "Activated" while inactive ---
    // An invoice settled at the POS: room payments become transfers, the rest is posted
    // by debtor group. The lists are consumed.
    int32_t CreatePostings(TPosInvoice* invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras,
                           TPosInvoicePayments& payments);
    // Guest postings (kind 23) of an invoice or invoice share that goes to a room.
    int32_t CreateTransfer(TPosInvoice* invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras, bool quiet);
    // POS postings (kind 22) of what is settled at the POS, one group per debtor.
    int32_t CreateNonTransfers(TPosInvoice* invoice, TPosInvoiceItems& items, TPosInvoiceExtras& extras,
                               TPosInvoicePayments& payments);
    int32_t CreateSimplePosting(TPosInvoice* invoice, bool extensionBased);
    void CreateArticlePostings(const std::vector<TArticlePostingEntry>& entries, bool extensionBased);

    // --- settings for the posting automates ---
    TPosPostingSettings GetSettings();
    void GetGratuityGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode);
    void GetGratuityGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode, bool& exclude);
    void GetExpenseGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode);
    void GetExpenseGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode, bool& exclude);

    size_t PendingCount();

private:
    // Client resolution; 0 when none.
    int32_t OutletClient(const TPosInvoice& invoice, bool enabledOnly);
    int32_t FirstEnabledClient();
    // An interface-error order with "EM" = text, stored with the pending list.
    void AppendInterfaceError(int32_t client, const xstring& text);
    void CheckActive(const char* function);

    int32_t PostGroup(TPosInvoice& invoice, uint32_t debtor, TPosInvoiceItems& items, TPosInvoiceExtras& extras,
                      TPosInvoicePayments& payments);
    // The orders of the revenue lines of a call (items, extras, gratuity, expenses).
    int32_t AppendRevenue(int32_t kind, int32_t client, const TFlagsXml& common, const TPosInvoice& invoice,
                          const TDecimal& gratuity, const TDecimal& expenses, TPosInvoiceItems& items,
                          TPosInvoiceExtras& extras, TProrating& prorating, uint32_t transfer, uint32_t resNo,
                          bool invoiceText);

    TLaneTable lanes;
    TPosPostingHost& Host;
    std::unique_ptr<TSQLPOS> POS;
    // The transfer counter's store; its lock is taken only under this object's lock.
    std::unique_ptr<TSQLConfig> Counters;
    std::vector<TPendingMessage> Pending;
    // An activation emptied a non-empty pending list since the last ClearPending.
    bool PendingDropped = false;
    // Written under the object's lock; read without it: the dispatcher asks while it holds the
    // queue lock, which a commit of this object takes inside its own lock.
    std::atomic<bool> Active{false};
    int32_t MessageCounter = 0;
    uint32_t LastTransfer = 0;
    uint32_t Sequence = 0;
    // The transfer number the pending list took last; 0 while it took none.
    uint32_t PendingTransfer = 0;
    TPosPostingSettings Settings;
};
