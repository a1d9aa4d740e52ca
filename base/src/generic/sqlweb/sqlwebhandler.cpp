/*
 * Serves web files stored as rows of one SQLite table keyed by a hash of their path, with an
 * in-memory map from path hash to stored checksum for conditional requests. Open creates or checks
 * the table and loads the map; ServeFile runs the hook, then reads the row through StoredQuery,
 * which also looks in an attached second store, and builds the answer with type, encoding, entity
 * tag and headers. Attach and Detach keep the map in step with the attached store; the base hooks
 * handle nothing and the base Log writes nothing.
 */
#include "generic/sqlweb/sqlwebhandler.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "generic/crypto/murmurhash3.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/frameguard.h"
#include "generic/sqlweb/leading_number.h"
#include "platform/timing.h"

namespace {

constexpr int DetailLogLevel = 7;
constexpr const char* NoStore = "private, no-store, must-revalidate, no-cache";
constexpr const char* PlainAscii = "text/plain; charset=us-ascii";

// A stored number read back as its 32 bits.
uint32_t StoredNumber(const char* text)
{
    // strtoull reads the stored text and the cast keeps its low 32 bits; a null column reads as 0.
    return text ? uint32_t(std::strtoull(text, nullptr, 10)) : 0;
}

bool HasStartLine(const THttpOutgoingResponse& answer)
{
    // A hook's answer counts as set only with both a start line and headers.
    return !answer.GetStartLine().empty() && !answer.GetHeaderTags().empty();
}

// Extension of the last path component; "" when it has no ".".
xstring Extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, "/js/app.min.js"
    // gives "js".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return xstring();
    return path.substr(dot + 1);
}

std::string HttpDate(int64_t seconds)
{
    const std::time_t time = std::time_t(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// An alias goes into the SQL text (quoted), so it must be a plain identifier.
bool IsValidAlias(const std::string& alias)
{
    // Letters, digits and underscore only, not starting with a digit, so the alias cannot close
    // the double quotes it is put in.
    if (alias.empty() || std::isdigit(static_cast<unsigned char>(alias[0])))
        return false;
    for (const char ch : alias)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
            return false;
    return true;
}

// No other site may show these pages inside a frame of its own.
void ForbidFraming(THttpOutgoingResponse& answer)
{
    for (const frame_guard::THeader& header : frame_guard::Headers)
        answer.AddHeader(header.Name, header.Value);
}

} // namespace

using SQLite::LayoutColumn;
using SQLite::NotNull;
using SQLite::RowKeyWithoutAutoIncrement;
using enum SQLite::TColumnType;

const SQLite::TColumn TSQLWebHandler::FileSystemColumns[] = {
    LayoutColumn("hash", ctRowKey, NotNull, RowKeyWithoutAutoIncrement),
    LayoutColumn("name", ctText, NotNull),
    LayoutColumn("path", ctText),
    LayoutColumn("size", ctInteger),
    LayoutColumn("crc", ctText),
    LayoutColumn("flags", ctInteger),
    LayoutColumn("mtime", ctInteger),
    LayoutColumn("accessed", ctBool, NotNull),
    LayoutColumn("data", ctBlob),
    {"", "", "", ""},
};

TSQLWebHandler::TSQLWebHandler() = default;

uint32_t TSQLWebHandler::PathHash(const std::string& path)
{
    return XHash().MurmurHash3(path.data(), int32_t(path.size()), 0);
}

TSQLWebHandler::~TSQLWebHandler() = default;

int TSQLWebHandler::Open(const std::string& fileName, bool readOnly)
{
    // Set before the base Open, so it reflects the request even when opening fails.
    ReadOnly = readOnly;
    const int code = TSQLConnection::Open(fileName, readOnly);
    if (code != SQLite::kOk)
        return code;
    // A read-only file cannot be given the table, so it is closed and refused.
    if (!ExistTable(TableName)) {
        if (readOnly) {
            Close();
            return SQLite::kCantOpen;
        }
        if (!CreateTable(TableName, FileSystemColumns, false)) {
            // LastResult gives the cause when it names one; kOk there still fails, with kError.
            const int failed = LastResult != SQLite::kOk ? int(LastResult) : SQLite::kError;
            Close();
            return failed;
        }
    }
    if (!readOnly)
        Synchronous(1);
    // Also runs for a new empty table, leaving an empty map that IsModified treats as every path
    // modified.
    LoadChecksums();
    return SQLite::kOk;
}

void TSQLWebHandler::LoadChecksums()
{
    // The map is made once and refilled in place on every reload.
    if (!Checksums)
        Checksums = std::make_unique<std::map<uint32_t, uint64_t>>();
    Checksums->clear();
    // Reads the main table only; crc keeps its low 32 bits though the map holds 64.
    SQLite::TSQLResult rows = Query(std::string("SELECT hash,crc FROM '") + TableName + "';");
    for (bool more = rows.First(); more; more = rows.Next())
        (*Checksums)[StoredNumber(rows.Get(0))] = StoredNumber(rows.Get(1));
}

bool TSQLWebHandler::IsModified(const std::string& path, uint64_t tag, uint32_t* hash) const
{
    // No map or an empty map means every path is modified, and hash is then left unset.
    if (!Checksums || Checksums->empty())
        return true;
    const uint32_t value = PathHash(path);
    if (hash)
        *hash = value;
    const auto found = Checksums->find(value);
    return found == Checksums->end() || found->second != tag;
}

std::string TSQLWebHandler::StoredQuery(const std::string& columns, uint32_t hash) const
{
    const std::string h = std::to_string(hash);
    if (!Attached)
        return "SELECT " + columns + " FROM '" + TableName + "' WHERE hash=" + h + ";";
    // With a store attached, the same hash is asked of both tables, each row labelled by its db
    // column, and the row whose label sorts last is kept; the label comes after the asked columns,
    // so their indexes do not move.
    return "SELECT " + columns + ",'" + Alias + "' AS db FROM \"" + Alias + "\"." + TableName + " WHERE hash=" + h +
           " union SELECT " + columns + ",'_original' AS db FROM " + TableName + " WHERE hash=" + h +
           " ORDER BY db DESC LIMIT 1;";
}

uint32_t TSQLWebHandler::ReadStoredFile(const std::string& path, std::unique_ptr<char[]>* data, uint32_t* size,
                                        int32_t* flags, bool infoOnly, int64_t* mtime)
{
    // data is required even for infoOnly; a null one reads as not found.
    if (!IsOpen() || path.empty() || !data)
        return 0;
    const uint32_t hash = PathHash(path);
    if (!infoOnly) {
        std::unique_ptr<char[]> bytes;
        uint32_t length = 0;
        // Content takes two queries: the blob first, then flags, crc and mtime.
        if (ReadBlob(StoredQuery("data", hash).c_str(), bytes, length) != SQLite::kOk)
            return 0;
        *data = std::move(bytes);
        if (size)
            *size = length;
    }
    // The stored length is what a GET sends: the HEAD answer gives it as Content-Length.
    const std::string columns = infoOnly ? "length(data),flags,crc,mtime" : "flags,crc,mtime";
    SQLite::TSQLResult rows = Query(StoredQuery(columns, hash));
    if (!rows.First())
        return 0;
    // In infoOnly, length(data) comes first and shifts the others by one: flags at 1, crc at 2,
    // mtime at 3 instead of 0, 1, 2.
    const int first = infoOnly ? 1 : 0;
    if (infoOnly && size)
        *size = StoredNumber(rows.Get(0));
    if (flags)
        *flags = int32_t(StoredNumber(rows.Get(first)));
    if (mtime)
        *mtime = std::strtoll(rows.Get(first + 2) ? rows.Get(first + 2) : "0", nullptr, 10);
    // The crc is the result, so a row whose stored crc is 0 counts as not found.
    return StoredNumber(rows.Get(first + 1));
}

bool TSQLWebHandler::ServeFile(THttpIncoming& request, THttpOutgoingResponse& answer,
                               const TWebConnection& connection)
{
    if (!IsOpen())
        return false;
    xstring path = request.Path;
    const xstring query = request.Query;
    // The hook may rewrite path; the rest of the method uses its version, while the not-found line
    // shows request.Path.
    if (OnHttpRequest(request, path, query, answer, connection)) {
        if (HasStartLine(answer))
            AddAnswerHeaders(answer);
        return true;
    }
    if (request.Method != HTTP_GET && request.Method != HTTP_HEAD) {
        answer = THttpOutgoingResponse(501, std::string(), PlainAscii, 0);
        return false;
    }
    // Only a request that names a tag is answered 304; without one it gets the file.
    const xstring tag = request.GetHeader("If-None-Match:");
    // The tag is read as a leading number: the ETag "123" sent back gives 123; a text without a
    // leading digit gives 0.
    if (Checksums && !tag.empty() && !IsModified(path, uint64_t(ParseLeadingNumber(tag)))) {
        answer = THttpOutgoingResponse(304, std::string(), std::string(), 0);
        return true;
    }
    const bool head = request.Method == HTTP_HEAD;
    std::unique_ptr<char[]> data;
    uint32_t size = 0;
    int32_t flags = 0;
    int64_t mtime = 0;
    const uint32_t crc = ReadStoredFile(path, &data, &size, &flags, head, &mtime);
    if (crc == 0 || (!head && !data)) {
        ReportNotFound(request.Method, request.Path);
        return false;
    }
    const xstring extension = Extension(path);
    bool known = true;
    const xstring type = extension.empty() ? xstring() : GetMimeType(extension, &known);
    if (!known)
        Log("no mime type defined for: " + extension, DetailLogLevel);
    // Deflate is checked first, so a row with both flags is sent with code 2.
    const int32_t encoding = (flags & FlagDeflate) ? 2 : (flags & FlagGzip) ? 1 : 0;
    if (head) {
        answer = THttpOutgoingResponse(200, std::string(), type, encoding);
        answer.AddHeader("Content-Length", std::to_string(size));
    } else {
        answer = THttpOutgoingResponse(200, data.get(), size, type, encoding);
    }
    answer.AddHeader("ETag", std::to_string(crc));
    // An mtime of 0 or less, as a null column reads, sends no Last-Modified.
    if (mtime > 0)
        answer.AddHeader("Last-Modified", HttpDate(mtime));
    // A page is fetched anew on every visit, Back included: a kept copy would show a session
    // that has ended. Scripts and styles stay cacheable by their ETag.
    if (type == "text/html")
        answer.AddHeader("Cache-Control", NoStore);
    ForbidFraming(answer);
    return true;
}

void TSQLWebHandler::AddAnswerHeaders(THttpOutgoingResponse& answer)
{
    // Hook answers are never cached, whatever their type, unlike served files, where only HTML is.
    answer.AddHeader("Cache-Control", NoStore);
    ForbidFraming(answer);
}

void TSQLWebHandler::ReportNotFound(int32_t method, const std::string& path)
{
    const uint64_t now = platform::GetTickCount64();
    uint32_t suppressed = 0;
    bool shown = false;
    {
        // Requests are served on several threads; the lines are written outside the lock.
        std::lock_guard<std::mutex> lock(NotFoundLock);
        // The first miss, or one NotFoundWindowMs ticks after the window opened, starts a new
        // window and carries out the count suppressed in the last one. E.g. 25 misses in one
        // window give 20 lines; the next window's first miss writes "5 more lines suppressed"
        // before its own line.
        if (NotFoundWindowStart == 0 || now - NotFoundWindowStart >= NotFoundWindowMs) {
            suppressed = NotFoundSuppressed;
            NotFoundWindowStart = now;
            NotFoundLines = 0;
            NotFoundSuppressed = 0;
        }
        shown = NotFoundLines < NotFoundLinesPerWindow;
        if (shown)
            ++NotFoundLines;
        else
            ++NotFoundSuppressed;
    }
    // Written only once a later window opens; if misses stop, their count is not written.
    if (suppressed)
        Log("database not found: " + std::to_string(suppressed) + " more lines suppressed", DetailLogLevel);
    if (shown)
        Log("database not found: " + std::to_string(method) + " " + path, DetailLogLevel);
}

xstring TSQLWebHandler::GetMimeType(const xstring& extension, bool* known)
{
    if (known)
        *known = true;
    xstring ext = extension;
    ext.ToLower();
    if (ext == "html" || ext == "htm")
        return "text/html";
    if (ext == "js")
        return "application/x-javascript";
    if (ext == "json")
        return "application/json";
    if (ext == "xml")
        return "application/xml";
    if (ext == "css")
        return "text/css";
    if (ext == "png" || ext == "gif")
        return "image/" + ext;
    if (ext == "jpg")
        return "image/jpeg";
    if (ext == "ico")
        return "image/x-icon";
    if (ext == "txt" || ext == "log")
        return "text/plain";
    if (ext == "gz" || ext == "gzip")
        return "application/x-gzip";
    if (ext == "zip")
        return "application/zip";
    if (ext == "swf")
        return "application/x-shockwave-flash";
    // These have a type of their own here, sent as octet-stream, but known stays true, so no "no
    // mime type" line is logged.
    if (ext == "woff" || ext == "woff2" || ext == "ttf" || ext == "svg" || ext == "eot")
        return "application/octet-stream";
    if (known)
        *known = false;
    return "application/octet-stream";
}

int TSQLWebHandler::Attach(const std::string& file, const std::string& alias)
{
    if (!IsOpen() || file.empty() || alias.empty() || !IsValidAlias(alias))
        return SQLite::kError;
    // Only one store may be attached at a time.
    if (Attached)
        return 6;
    // The file name is bound as a parameter; the alias can only go into the text, quoted.
    const int code = Exec("ATTACH ? AS \"" + alias + "\";", SQLite::TSQLParams{file});
    if (code != SQLite::kOk)
        return code;
    SQLite::TSQLResult rows = Query("SELECT hash,crc FROM \"" + alias + "\"." + TableName + ";");
    // An attached table that gives no rows is detached again; the ATTACH code, kOk here, is
    // returned while IsAttached stays false.
    if (!rows.First()) {
        // Nothing to serve from it: detached again, so that engine and store agree.
        Exec("DETACH \"" + alias + "\";");
        return code;
    }
    Attached = true;
    AttachedFile = file;
    Alias = alias;
    // With no map yet, one is made and filled from the main table first.
    if (!Checksums)
        LoadChecksums();
    // Attached rows go over main ones of the same hash; do-while, since First already stands on
    // row 0.
    do
        (*Checksums)[StoredNumber(rows.Get(0))] = StoredNumber(rows.Get(1));
    while (rows.Next());
    return code;
}

int TSQLWebHandler::Detach()
{
    if (!IsOpen() || !Attached)
        return SQLite::kError;
    const std::string alias = Alias;
    Attached = false;
    AttachedFile.clear();
    Alias.clear();
    // Reloading from the main table drops the checksums the attached rows added, before the engine
    // detaches.
    LoadChecksums();
    return Exec("DETACH \"" + alias + "\";");
}

bool TSQLWebHandler::OnHttpRequest(THttpIncoming&, xstring&, const xstring&, THttpOutgoingResponse&,
                                   const TWebConnection&)
{
    // Not handled: ServeFile goes on to a stored file.
    return false;
}

bool TSQLWebHandler::OnRequestHead(THttpIncoming&, THttpOutgoingResponse&, const TWebConnection&, uint64_t&)
{
    // False: the request is not refused, and bodyLimit stays as the server set it.
    return false;
}

bool TSQLWebHandler::OnWSUpgrade(THttpIncoming&, THttpOutgoingResponse&, const TWebConnection&)
{
    // The upgrade is refused with no answer set, so the request is served as an ordinary one.
    return false;
}

void TSQLWebHandler::OnWSReceived(const TWebConnection&, const xstring&) {}

bool TSQLWebHandler::ServesAtOnce(const THttpIncoming&) const { return true; }

bool TSQLWebHandler::ReceivesAtOnce() const { return true; }

void TSQLWebHandler::OnWSRefused(const TWebConnection&, const xstring&) {}

void TSQLWebHandler::OnPeerClosed(const TWebConnection&) {}

// Taken at once, so the drop is never reported again.
bool TSQLWebHandler::OnPeerDropped(const TWebConnection&) { return true; }

void TSQLWebHandler::OnSocketLog(int, const std::string&) {}

// Writes nothing: every Log call here, the not-found lines included, is silent unless a subclass
// overrides it.
void TSQLWebHandler::Log(const xstring&, int) {}

int TSQLWebHandler::CloseFile(int descriptor)
{
    return ::close(descriptor);
}

void TSQLWebHandler::OnSendFailed(const TWebConnection&, uint32_t, uint32_t, int32_t, int32_t) {}
