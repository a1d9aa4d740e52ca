// Reading the local sales file into posting orders.
#include "project/automate2/salesfile_reader.h"

#include <cstdio>
#include <filesystem>

#include "generic/string/xstream.h"
#include "project/automate2/salesfile_archive.h"
#include "project/automate2/salesfile_record.h"
#include "project/postings/pos_posting.h"
#include "project/postings/posted_files.h"

namespace {

// 9300 opens a settled invoice followed by its 9301 lines and 9302 payments; 9200 opens a transfer
// followed by its 9201 lines.
constexpr uint32_t TypeHeader = 9300;
constexpr uint32_t TypeLine = 9301;
constexpr uint32_t TypePayment = 9302;
constexpr uint32_t TypeTransferHeader = 9200;
constexpr uint32_t TypeTransferLine = 9201;

// FreeName checks these endings as well, so a file moved aside keeps a number of its own.
constexpr char RefusedEnding[] = ".refused.txt";
constexpr char UnreadableEnding[] = ".unreadable";

bool FileExists(const std::string& path)
{
    std::error_code ignored;
    // An error while checking counts as no file.
    return std::filesystem::exists(path, ignored);
}

void RemoveFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The whole file; false when it cannot be opened for reading and writing.
bool ReadWhole(const std::string& path, std::string& bytes)
{
    // "r+b" asks for write access as well; when it fails, ReadPostings takes the Unreadable path.
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file)
        return false;
    char buffer[65536];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, count);
    // A read error fails the whole read even after partial data, so a half-read file is never
    // parsed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// Calls each line of the bytes, without its line feed.
template <typename Visit>
void ForEachLine(const std::string& bytes, Visit visit)
{
    // Splits on '\n' only; "a\nb\n" visits "a" and "b", with no empty last line. An empty line in
    // between is visited as empty, and Parse skips it after cleaning.
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        visit(bytes.substr(start, end - start));
        start = end + 1;
    }
}

bool HasLongLines(const std::string& bytes)
{
    bool found = false;
    ForEachLine(bytes, [&](const std::string& line) {
        // Measured after CleanLine, as in Parse, so the already-posted path keeps a file aside
        // exactly when parsing would refuse one of its records.
        found = found || SalesFile::CleanLine(line).size() > SalesFile::MaxLineLength;
    });
    return found;
}

// A header (9300, 9200); null when it drops its invoice (302 not 0, a 9200 without 101).
std::unique_ptr<TPosInvoice> ReadHeader(const SalesFile::TRecord& record)
{
    using namespace SalesFile;
    auto invoice = std::make_unique<TPosInvoice>();
    bool drop = false;
    bool dateSeen = false;
    bool timeSeen = false;
    xstring date;
    xstring time;
    for (const xstring& item : record.Items) {
        switch (ItemCode(item)) {
        case 911: invoice->Outlet = ItemNumber(item); break;
        case 201: invoice->User = ItemNumber(item); break;
        case 202: invoice->Check = ItemNumber(item); break;
        case 221: invoice->TR = ItemNumber(item); break;
        // Only a transfer header takes 101 as the reservation; a 9300 header ignores it.
        case 101:
            if (record.Type == TypeTransferHeader)
                invoice->ResNo = ItemNumber(item);
            break;
        case 211: invoice->InvoiceNumber = ItemValue(item); break;
        case 912: invoice->OutletText = ItemValue(item); break;
        case 112: invoice->Total = ItemAmount(item); break;
        case 402: invoice->Gratuity = ItemAmount(item); break;
        case 401: invoice->Expenses = ItemAmount(item); break;
        case 901:
            date = ItemValue(item);
            dateSeen = true;
            break;
        case 902:
            time = ItemValue(item);
            timeSeen = true;
            break;
        // Any nonzero 302 drops the invoice, even when a later 302 is 0.
        case 302: drop = drop || ItemNumber(item) != 0; break;
        default: break;
        }
    }
    // The 8-character date and time join into one 16-character text parsed with
    // "DD.MM.YYHH:mm:SS"; otherwise TimeStamp keeps its default.
    if (dateSeen && timeSeen && date.size() == 8 && time.size() == 8)
        invoice->TimeStamp = xtime(date + time, "DD.MM.YYHH:mm:SS");
    // A null result leaves the open invoice empty, so Parse ignores the lines that follow this
    // header.
    if (drop || (record.Type == TypeTransferHeader && invoice->ResNo == 0))
        return nullptr;
    return invoice;
}

// One invoice being read, with its lists.
struct TOpenInvoice {
    // Null while no invoice of this kind is open; lines of this kind are then ignored.
    std::unique_ptr<TPosInvoice> Invoice;
    TPosInvoiceItems Items;
    TPosInvoiceExtras Extras;
    TPosInvoicePayments Payments;
    // The sum of the expense lines; when it is nonzero, the header's 401 amount is cleared at
    // finish.
    TDecimal ExtrasSum;

    void Reset()
    {
        Invoice.reset();
        Items.clear();
        Extras.clear();
        Payments.clear();
        ExtrasSum = TDecimal();
    }

    // A revenue or expense line (9301, 9201).
    void ReadLine(const SalesFile::TRecord& record)
    {
        using namespace SalesFile;
        TPosInvoiceItem item;
        bool extra = false;
        bool taxed = false;
        for (const xstring& field : record.Items) {
            const uint32_t code = ItemCode(field);
            if (code == 102) {
                item.ProductGroup = ItemNumber(field);
            } else if (code == 11) {
                // Code 11 may carry a prefix before "/": "2/12.50" reads as 12.50, while "12.50/"
                // is parsed whole because the slash is last.
                xstring value = ItemValue(field);
                const size_t slash = value.find('/');
                if (slash != std::string::npos && slash + 1 < value.size())
                    value.erase(0, slash + 1);
                item.Total.FromString(value);
            } else if (code >= 21 && code <= 28) {
                // The first of codes 21–28 with a nonzero amount sets the tax reference to code −
                // 20 (23 gives 3); later ones are ignored.
                if (!taxed && !ItemAmount(field).IsZero()) {
                    item.TaxReference = code - 20;
                    taxed = true;
                }
            } else if (code == 201) {
                const xstring text = ItemValue(field);
                if (!text.empty())
                    item.Text = text;
            } else if (code == 121) {
                // The last 121 decides; only the value 1 makes the line an expense.
                extra = ItemNumber(field) == 1;
            }
        }
        // Lines with a zero total are dropped, whether expense or revenue.
        if (item.Total.IsZero())
            return;
        if (extra) {
            TPosInvoiceExtra expense;
            expense.Text = item.Text;
            expense.Amount = item.Total;
            ExtrasSum.Add(item.Total);
            Extras.push_back(expense);
            return;
        }
        // A revenue line needs a product group; expense lines returned above without one.
        if (item.ProductGroup == 0)
            return;
        // 99 marks a revenue line with no nonzero tax amount.
        if (!taxed)
            item.TaxReference = 99;
        Items.push_back(item);
    }

    // A payment line (9302).
    void ReadPayment(const SalesFile::TRecord& record)
    {
        using namespace SalesFile;
        TPosInvoicePayment payment;
        for (const xstring& field : record.Items) {
            switch (ItemCode(field)) {
            case 101: payment.Payment = ItemNumber(field); break;
            case 103: payment.ResNo = ItemNumber(field); break;
            case 111: payment.Amount = ItemAmount(field); break;
            default: break;
            }
        }
        // A payment needs both a payment number and a nonzero amount.
        if (payment.Payment != 0 && !payment.Amount.IsZero())
            Payments.push_back(payment);
    }
};

} // namespace

// A 9300 and a 9200 invoice can be open at the same time, each collecting its own lines;
// RefusedRecords counts the over-long lines of the whole file.
struct TSalesFileReader::TParseState {
    TOpenInvoice Settled;      // 9300
    TOpenInvoice Transferred;  // 9200
    uint32_t RefusedRecords = 0;
};

TSalesFileReader::TSalesFileReader(TSalesFileHost& host_, const TSalesFileSettings& settings_)
    : Clock([] { return xtime(true); }), host(host_), settings(settings_)
{
}

TSalesFileReader::~TSalesFileReader() = default;

void TSalesFileReader::Log(const xstring& text, int32_t level) { host.Log(settings.LogPrefix + text, level); }

TSQLPostedFiles* TSalesFileReader::PostedFiles()
{
    // Created on first use once a master database exists; without one, files are posted with no
    // already-posted check and no identity row.
    if (!postedFiles && host.GetMasterDatabase())
        postedFiles = std::make_unique<TSQLPostedFiles>(host.GetMasterDatabase());
    return postedFiles.get();
}

bool TSalesFileReader::ReadPostings(uint32_t& retries)
{
    const std::string local = LocalFile();
    // No file means nothing to do, which counts as success.
    if (!FileExists(local))
        return true;
    std::string bytes;
    if (!ReadWhole(local, bytes))
        return Unreadable();
    TPosPosting* posting = host.GetPosPosting();
    // Checked only after the read, so an unreadable file is moved aside even when these objects
    // are missing.
    if (!posting)
        throw TMyException("PosPostings", __FILE__, __LINE__, "ReadPostings");
    if (!host.GetSQLMappings())
        throw TMyException("Instance->GetSQLMappings()", __FILE__, __LINE__, "ReadPostings");

    // The identity comes from the file's bytes; a file already recorded makes no orders but is
    // still disposed of.
    const TPostedFileIdentity identity = TPostedFileIdentity::Of(bytes);
    TSQLPostedFiles* files = PostedFiles();
    if (files && files->IsPosted(identity))
        return AlreadyPosted(HasLongLines(bytes), retries);

    // The orders of a file that was not committed never stay in the pending list.
    struct TPendingGuard {
        TPosPosting& posting;
        ~TPendingGuard() { posting.ClearPending(); }
    } guard{*posting};
    // Cleared first, so pending orders left by an earlier call never join this file's orders.
    posting->ClearPending();
    TParseState state;
    Parse(bytes, *posting, state);

    bool committed = false;
    // The identity is recorded only when there are orders; a file without orders is committed
    // without it.
    if (files && posting->PendingCount() > 0) {
        // Taken before the transaction: the identity row is written inside it.
        scope_lock lock(*files);
        committed = posting->CommitTransaction([&] { return files->RecordUnlocked(identity); });
    } else {
        committed = posting->CommitTransaction();
    }
    // The file stays for the next try and retries is left unchanged; the log shows the try as
    // retries + 1.
    if (!committed) {
        xstream line;
        line << "local postings.pms file " << "not deleted, database transaction failed" << " (try #" << retries + 1
             << ")";
        Log(line.str(), 4);
        return false;
    }
    if (AfterCommit)
        AfterCommit();
    // Runs only after a successful commit, so a failure in the archive step cannot undo the
    // orders.
    Dispose(state.RefusedRecords > 0, retries);
    return true;
}

void TSalesFileReader::Parse(const std::string& bytes, TPosPosting& posting, TParseState& state)
{
    using namespace SalesFile;
    ForEachLine(bytes, [&](const std::string& raw) {
        // An over-long line is still split so that its type is known.
        const xstring line = CleanLine(raw);
        if (line.empty())
            return;
        const bool tooLong = line.size() > MaxLineLength;
        if (tooLong) {
            xstream text;
            text << "process record refused, " << static_cast<uint64_t>(line.size())
                 << " characters (at most 1023), its invoice is not posted: \"" << line.substr(0, 64) << "...\"";
            Log(text.str(), 2);
            ++state.RefusedRecords;
        } else {
            Log("process record: \"" + line + "\"", 6);
        }
        const TRecord record = SplitRecord(line);
        switch (record.Type) {
        case TypeHeader:
            // A new header first hands over the previous invoice of its kind; an over-long header
            // opens none, so its lines are then skipped.
            Finish9300(posting, state);
            if (!tooLong)
                state.Settled.Invoice = ReadHeader(record);
            return;
        case TypeTransferHeader:
            Finish9200(posting, state);
            if (!tooLong)
                state.Transferred.Invoice = ReadHeader(record);
            return;
        default: break;
        }
        // Lines go to the open invoice of their kind; lines with no open invoice of that kind are
        // ignored.
        if (state.Transferred.Invoice && record.Type == TypeTransferLine) {
            // An over-long line drops its whole invoice: Reset clears the invoice together with
            // the lines already read.
            if (tooLong)
                state.Transferred.Reset();
            else
                state.Transferred.ReadLine(record);
        } else if (state.Settled.Invoice && (record.Type == TypeLine || record.Type == TypePayment)) {
            if (tooLong)
                state.Settled.Reset();
            else if (record.Type == TypeLine)
                state.Settled.ReadLine(record);
            else
                state.Settled.ReadPayment(record);
        }
    });
    // At the end of the file, invoices still open are handed over, the transfer first.
    Finish9200(posting, state);
    Finish9300(posting, state);
}

void TSalesFileReader::Finish9300(TPosPosting& posting, TParseState& state)
{
    TOpenInvoice& open = state.Settled;
    if (open.Invoice) {
        if (!open.ExtrasSum.IsZero())
            open.Invoice->Expenses = TDecimal();
        posting.CreatePostings(open.Invoice.get(), open.Items, open.Extras, open.Payments);
    }
    open.Reset();
}

void TSalesFileReader::Finish9200(TPosPosting& posting, TParseState& state)
{
    TOpenInvoice& open = state.Transferred;
    if (open.Invoice) {
        if (!open.ExtrasSum.IsZero())
            open.Invoice->Expenses = TDecimal();
        posting.CreateTransfer(open.Invoice.get(), open.Items, open.Extras, false);
    }
    open.Reset();
}

bool TSalesFileReader::Unreadable()
{
    Log("local postings.pms file access denied", 4);
    // Moved aside with ".unreadable", so the next call does not meet the file again; the result is
    // true either way, and the automate does not retry.
    const std::string target =
        SalesFileArchive::MoveAside(LocalFile(), settings.ArchiveFolder, Clock(), UnreadableEnding);
    if (target.empty()) {
        Log("local postings.pms file could not be moved aside", 2);
        host.SendInterfaceError("local postings.pms file could not be read");
        return true;
    }
    Log("local postings.pms file moved aside to " + target, 2);
    host.SendInterfaceError("local postings.pms file could not be read, moved aside to " + target);
    return true;
}

bool TSalesFileReader::AlreadyPosted(bool refused, uint32_t& retries)
{
    Log("local postings.pms file already posted, its orders are not made again", 4);
    Dispose(refused, retries);
    return true;
}

void TSalesFileReader::Dispose(bool refused, uint32_t& retries)
{
    // Reset on every path that disposes of the file.
    retries = 0;
    const std::string local = LocalFile();
    if (refused) {
        // Records were refused: the file is kept, never deleted.
        const std::string target =
            SalesFileArchive::MoveAside(local, settings.ArchiveFolder, Clock(), RefusedEnding);
        const xstring kept = target.empty() ? xstring("local postings.pms file could not be moved aside, kept")
                                            : xstring("local postings.pms file kept as ") + target;
        Log(kept, 2);
        host.SendInterfaceError("records over 1023 characters in postings.pms, their invoices were not posted; " +
                                kept);
        return;
    }
    // A successful archive moves the local file away; otherwise the file is deleted below.
    if (settings.BackupPostings)
        SalesFileArchive::Archive(local, settings.ArchiveFolder, Clock());
    if (FileExists(local))
        RemoveFile(local);
    Log(xstring("local postings.pms file ") + "deleted", 6);
}
