// The posting object: lifecycle, settings, the pending list, lanes and numbering.
#include "project/postings/pos_posting.h"

#include <string>

#include "project/automate/flagsxml.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_pos.h"

namespace {

// Maps a posting kind to the automate that serves it. Any other kind gives 0, which Append rejects
// with an exception.
int32_t AutomateOf(int32_t kind)
{
    switch (kind) {
    case TPosPosting::KindSimple:
        return 32;
    case TPosPosting::KindArticle:
        return 36;
    case TPosPosting::KindPos:
        return 33;
    case TPosPosting::KindGuest:
        return 34;
    default:
        return 0;
    }
}

// Interface-error orders go to automate 5, instance 1.
constexpr int32_t ErrorMessageId = 1;
constexpr int32_t ErrorAutomate = 5;
constexpr int32_t ErrorAutomateClass = 1;

// The config-store section and key of the transfer counter. GetNewTransferNumber reads them and
// CommitTransaction writes them.
constexpr char TransferSection[] = "~";
constexpr char TransferKey[] = "TransferNumber";

} // namespace

// Article and POS postings each get 4 lanes. Without a connected master database the object stays
// inactive until Activate is called, and the creators throw "Activated" until then.
TPosPosting::TPosPosting(TPosPostingHost& host) : Host(host)
{
    FillLanes(KindArticle, 4);
    FillLanes(KindPos, 4);
    TSQLBase* master = Host.GetMasterDatabase();
    if (master && master->IsConnected())
        Activate(false);
}

TPosPosting::~TPosPosting() = default;

// With keep true, existing stores are reused. Otherwise Deactivate frees them and they are created
// again on the master database. Settings are re-read on each successful activation when a config
// store exists.
void TPosPosting::Activate(bool keep)
{
    scope_lock lock(*this);
    if (!keep)
        Deactivate();
    if (!POS) {
        TSQLBase* master = Host.GetMasterDatabase();
        if (!master) {
            Active = false;
            throw TMyException("Activated", __FILE__, __LINE__, "Activate");
        }
        POS = std::make_unique<TSQLPOS>(master);
        Counters = std::make_unique<TSQLConfig>(master);
    }
    if (!POS->IsConnected()) {
        Active = false;
        throw TMyException("Activated", __FILE__, __LINE__, "Activate");
    }
    Active = true;
    // Orders of a sales file being read go with it: the file must not be committed
    // without them (CommitTransaction refuses it, the file is read again).
    PendingDropped = PendingDropped || !Pending.empty();
    Pending.clear();
    if (TSQLConfig* config = Host.GetConfig())
        Settings.Read(*config);
}

void TPosPosting::Deactivate()
{
    scope_lock lock(*this);
    if (!Active)
        return;
    POS.reset();
    Counters.reset();
    Active = false;
}

bool TPosPosting::IsActive() { return Active; }

void TPosPosting::CheckActive(const char* function)
{
    if (!Active)
        throw TMyException("Activated", __FILE__, __LINE__, function);
}

void TPosPosting::ClearPending()
{
    scope_lock lock(*this);
    Pending.clear();
    PendingDropped = false;
    LastTransfer = 0;
    Sequence = 0;
    PendingTransfer = 0;
}

size_t TPosPosting::PendingCount()
{
    scope_lock lock(*this);
    return Pending.size();
}

// The first call after ClearPending peeks at the stored counter without writing it. Later calls
// count on from the value in memory, so one pending list takes consecutive numbers. The result is
// 0 when no counter store was ever created.
uint32_t TPosPosting::GetNewTransferNumber()
{
    scope_lock lock(*this);
    if (!Host.GetConfig())
        throw TMyException("Config", __FILE__, __LINE__, "GetNewTransferNumber");
    if (PendingTransfer != 0)
        return PendingTransfer = TSQLConfig::NextCounterValue(PendingTransfer);
    if (!Counters)
        return 0;
    return PendingTransfer = Counters->PeekIncrement(TransferSection, TransferKey);
}

int32_t TPosPosting::Append(int32_t kind, int32_t client, TFlagsXml& document, uint32_t transfer, uint32_t resNo)
{
    scope_lock lock(*this);
    // After -1 the counter goes to 1, not 0. The creators treat 0 as "no order appended".
    MessageCounter = MessageCounter == -1 ? 1 : MessageCounter + 1;
    const int32_t automate = AutomateOf(kind);
    if (automate == 0)
        throw TMyException("0", __FILE__, __LINE__, "Append");
    uint16_t lane = 0;
    uint32_t sequence = 0;
    // Consecutive orders with the same transfer number are numbered 1, 2, 3…, and a new transfer
    // number restarts at 1. For example, transfers 7, 7, 9 get SQ 1, 2, 1. The lane is chosen by
    // the transfer number.
    if (kind == KindPos || kind == KindGuest) {
        if (transfer == LastTransfer) {
            sequence = ++Sequence;
        } else {
            LastTransfer = transfer;
            sequence = Sequence = 1;
        }
        document.SetText("SQ", std::to_string(sequence));
        lane = lanes.Lane(transfer);
    } else {
        // Simple and article orders carry neither a transfer number nor a sequence.
        transfer = 0;
    }
    Pending.emplace_back(kind, automate, client, lane, document.ToString(), static_cast<int32_t>(resNo),
                         static_cast<int32_t>(transfer), static_cast<int32_t>(sequence));
    return MessageCounter;
}

// Takes no lock and leaves MessageCounter unchanged. The order is sent to the error automate as
// the pending list is stored.
void TPosPosting::AppendInterfaceError(int32_t client, const xstring& text)
{
    TFlagsXml document;
    document.AddText("EM", text);
    TPendingMessage& order = Pending.emplace_back(ErrorMessageId, ErrorAutomate, client, 0, document.ToString(), 0, 0, 0);
    order.AutomateClass = ErrorAutomateClass;
}

bool TPosPosting::CommitTransaction(const std::function<bool()>& inTransaction)
{
    scope_lock lock(*this);
    TMessages* messages = Host.GetMessages();
    if (!messages)
        throw TMyException("Messages", __FILE__, __LINE__, "CommitTransaction");
    // The list is incomplete after an activation dropped orders. Refusing the commit makes the
    // sales file be read again, and the transfer numbers are given out anew.
    if (PendingDropped) {
        ClearPending();
        return false;
    }
    bool result = false;
    try {
        // The counter row is written in the same transaction as the orders. If storing it fails,
        // or the caller's check returns false, everything is rolled back.
        if (PendingTransfer != 0 && Counters) {
            // Taken before the transaction: the counter row is written inside it.
            scope_lock counterLock(*Counters);
            const uint32_t transfer = PendingTransfer;
            result = messages->AppendList(&Pending, [&] {
                return Counters->StoreCounterUnlocked(TransferSection, TransferKey, transfer) &&
                       (!inTransaction || inTransaction());
            });
        } else {
            result = messages->AppendList(&Pending, inTransaction);
        }
    } catch (...) {
        ClearPending();
        throw;
    }
    ClearPending();
    return result;
}

void TPosPosting::FillLanes(int32_t kind, uint32_t count) { lanes.Fill(kind, count); }

TPosPostingSettings TPosPosting::GetSettings()
{
    scope_lock lock(*this);
    return Settings;
}

void TPosPosting::GetGratuityGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode)
{
    bool exclude = false;
    GetGratuityGroup(productGroup, taxReference, mode, exclude);
}

void TPosPosting::GetGratuityGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode, bool& exclude)
{
    scope_lock lock(*this);
    productGroup = Settings.Gratuities.ProductGroup;
    taxReference = Settings.Gratuities.TaxReference;
    mode = Settings.Gratuities.Mode;
    exclude = Settings.Gratuities.ExcludeFromPackage;
}

void TPosPosting::GetExpenseGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode)
{
    bool exclude = false;
    GetExpenseGroup(productGroup, taxReference, mode, exclude);
}

void TPosPosting::GetExpenseGroup(uint32_t& productGroup, uint32_t& taxReference, int32_t& mode, bool& exclude)
{
    scope_lock lock(*this);
    productGroup = Settings.Expenses.ProductGroup;
    taxReference = Settings.Expenses.TaxReference;
    mode = Settings.Expenses.Mode;
    exclude = Settings.Expenses.ExcludeFromPackage;
}

// Looks up the invoice's outlet in the POS store. Without the POS store the result is 0. With
// enabledOnly, a client that the generic store does not report as enabled, or a missing generic
// store, also gives 0.
int32_t TPosPosting::OutletClient(const TPosInvoice& invoice, bool enabledOnly)
{
    xstring description;
    const int32_t client = POS ? POS->GetOutlet(invoice.Outlet, description, false) : 0;
    if (client == 0 || !enabledOnly)
        return client;
    TSQLGeneric* generic = Host.GetGeneric();
    return generic && generic->IsClientEnabled(client) ? client : 0;
}

// Stays 0 when there is no generic store or it finds no client.
int32_t TPosPosting::FirstEnabledClient()
{
    int32_t client = 0;
    TSQLGeneric* generic = Host.GetGeneric();
    if (generic)
        generic->GetFirstClient(client, false);
    return client;
}

