// TGUI: the file services: downloads (ranges, dates), folder listings, the connector's
// folder listing and uploads. Every path is confined to the data folder's working folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "generic/filesystem/filesystem.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/http/httprange.h"
#include "generic/socket/datasend.h"
#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webserver.h"
#include "platform/regex.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_file_access.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_random.h"
#include "project/gui/gui/gui_rights.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr const char* PlainType = "text/plain; charset=us-ascii";
constexpr const char* OctetType = "application/octet-stream";
// Event codes sent to the uploading page once an update file or an import file is stored.
constexpr int32_t UpdateEvent = 93;
constexpr int32_t ImportEvent = 94;
// Longest stored upload name: a file name of the file system with room for the ".done" an
// import adds.
constexpr size_t MaxStoredName = 255 - 5;

// The type defaults to "text/html"; the answers made with this helper carry only a status.
THttpOutgoingResponse Empty(int32_t status, const char* type = "text/html")
{
    return THttpOutgoingResponse(status, std::string(), type, 0);
}

// Formats a time as an HTTP date in UTC, for Last-Modified. For example, 0 gives "Thu, 01 Jan 1970
// 00:00:00 GMT".
std::string HttpTime(time_t seconds)
{
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// "xxx, DD MMM YYYY hh:mm:ss GMT"; -1 when it does not read.
time_t ParseHttpTime(const std::string& text)
{
    std::tm utc{};
    // Only the exact form that HttpTime writes is read. An empty or absent header gives -1.
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return end ? timegm(&utc) : time_t(-1);
}

// Leading decimal digits after blanks; 0 without.
uint64_t LeadingNumber(const std::string& text, size_t from = 0)
{
    // " 42k" gives 42, and "x" or "" gives 0.
    while (from < text.size() && text[from] == ' ')
        ++from;
    uint64_t value = 0;
    for (; from < text.size() && text[from] >= '0' && text[from] <= '9'; ++from)
        value = value * 10 + uint64_t(text[from] - '0');
    return value;
}

std::string Lower(std::string text)
{
    for (char& ch : text)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string TrimmedBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    // Only spaces are trimmed, not tabs. "  ab  " gives "ab", and an all-blank text gives "".
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The program's file name up to its first ".".
std::string ProgramName()
{
    const std::string program = XFileSystem().GetApplicationPath(true);
    // The text is cut at its first ".", so "a.b.c" gives "a" and a text without a dot is kept
    // whole.
    return program.substr(0, program.find('.'));
}

// The bytes of one file range, read as the connection takes them; a file that ends early
// fails the source (the connection is closed).
class TFileRangeSource : public TSendSource {
public:
    // The source owns the descriptor and closes it when it is destroyed, whether or not every byte
    // went out.
    TFileRangeSource(int file, uint64_t start, uint64_t length) : File(file), Position(start), Left(length) {}
    ~TFileRangeSource() override { ::close(File); }
    int64_t Read(char* buffer, uint32_t size) override
    {
        // 0 marks the end once the whole length has gone out. -1 marks a read error or a file that
        // has become shorter.
        if (Left == 0)
            return 0;
        // pread reads at an explicit position, so the descriptor's own offset is never used. Each
        // read takes at most the smaller of the buffer and the bytes left.
        const ssize_t got = ::pread(File, buffer, size_t(std::min<uint64_t>(size, Left)), off_t(Position));
        if (got <= 0)
            return -1;
        Position += uint64_t(got);
        Left -= uint64_t(got);
        return got;
    }

private:
    int File;
    uint64_t Position;
    uint64_t Left;
};

// The type a file is sent with: its extension's, or plain bytes for a download.
std::string FileType(const std::string& path, bool download)
{
    // Without a "/", rfind gives npos and npos + 1 wraps to 0, so the whole path is used. The
    // extension's dot is dropped for the lookup, so "x.PDF" is looked up as "pdf".
    const std::string extension = gui_files::Extension(path.substr(path.rfind('/') + 1));
    return download || extension.empty() ? std::string(OctetType)
                                         : std::string(TSQLWebHandler::GetMimeType(extension.substr(1)));
}

} // namespace

bool TGUI::ConfineFile(const std::string& requested, std::string& resolved)
{
    return gui_files::Confine(TGUIServer::ServerOwner->GetDataPath(), requested, resolved);
}

void TGUI::cbGetFile(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection)
{
    // An empty "f" skips Confine and ends in 404, because the path stays empty. A refused path
    // gives 403.
    const std::string requested = request.Query.GetParameter("f", "=", "&");
    std::string path;
    if (!requested.empty() && !ConfineFile(requested, path)) {
        answer = Empty(403);
        return;
    }
    struct stat status{};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        answer = THttpOutgoingResponse(404, "not found '" + requested + "'", PlainType, 0);
        return;
    }
    const uint64_t size = uint64_t(status.st_size);
    const bool download = LeadingNumber(request.Query.GetParameter("dl", "=", "&")) != 0;
    const time_t modified = status.st_mtime;
    const time_t since = ParseHttpTime(request.GetHeader("if-modified-since:"));
    // Only an equal time counts, so a file whose time changed in either direction is sent again. A
    // missing or unreadable header never gives 304.
    if (since != time_t(-1) && since == modified) {
        // An offset inside the file marks a client that holds part of an unchanged file: it still
        // gets the file sent. An offset of 0, or at or past the end, gives 304.
        const uint64_t offset = LeadingNumber(request.GetHeader("x-gwy-file-offset:"));
        if (offset == 0 || offset >= size) {
            answer = Empty(304);
            return;
        }
    }
    // HEAD is answered as GET without the bytes (the web server drops the file unread); a
    // range is defined for GET alone.
    const std::string range = request.Method == HTTP_HEAD ? std::string() : std::string(request.GetHeader("range:"));
    // SendFile writes the head and the bytes to the connection itself, and 503 is answered only
    // when it could not.
    if (!SendFile(path, range, connection, download, modified, request.IsConnectionClose())) {
        answer = Empty(503);
        return;
    }
    answer = THttpOutgoingResponse();
}

bool TGUI::SendFile(const std::string& path, const std::string& range, const TWebConnection& connection,
                    bool download, time_t modified, bool close)
{
    if (!WebServer)
        return false;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return false;
    struct stat status{};
    // Empty files and anything that is not a regular file are refused, so they reach the caller as
    // 503.
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
        ::close(file);
        return false;
    }
    const uint64_t size = uint64_t(status.st_size);
    // The Range header is resolved against the size. An unsatisfiable range gets 416, with the
    // full size in its range header, written here directly.
    const http_range::TByteRange asked = http_range::Resolve(range, size);
    if (asked.Kind == http_range::TRangeKind::Unsatisfiable) {
        ::close(file);
        THttpOutgoingResponse refusal = Empty(416);
        refusal.SetUnsatisfiedRange(int64_t(size));
        refusal.SetHeader("Last-Modified", HttpTime(modified));
        refusal.SetHeader("Connection", close ? "close" : "keep-alive");
        return WebServer->WriteHttp(connection, &refusal, close);
    }
    const bool partial = asked.Kind == http_range::TRangeKind::Partial;
    const uint64_t start = partial ? asked.First : 0;
    // A partial answer sends the resolved length and a Content-Range of First, Last and the full
    // size. Otherwise the whole file goes out with 200.
    const uint64_t length = partial ? asked.Length() : size;
    THttpOutgoingResponse head(partial ? 206 : 200, std::string(), "", 0);
    if (partial)
        head.SetContentRange(int64_t(asked.First), int64_t(asked.Last), int64_t(size));
    head.SetHeader("Content-Length", std::to_string(length));
    head.SetHeader("Content-Type", FileType(path, download));
    // A time of 0 or below sends no Last-Modified.
    if (modified > 0)
        head.SetHeader("Last-Modified", HttpTime(modified));
    head.SetHeader("Connection", close ? "close" : "keep-alive");
    // The head goes out now; the bytes follow piece by piece as the browser takes them.
    if (!WebServer->WriteHttp(connection, &head)) {
        ::close(file);
        return false;
    }
    // From here the stream source owns the descriptor. When the head write fails, the descriptor
    // is closed above instead.
    return WebServer->WriteStream(connection, std::make_unique<TFileRangeSource>(file, start, length), close);
}

void TGUI::cbGetFolder(THttpIncoming& request, Json::Value& answer, uint64_t)
{
    std::string path;
    // A missing "f" is empty, which Confine refuses, so it gets InvalidResource like a path
    // outside the folders.
    if (!ConfineFile(request.Query.GetParameter("f", "=", "&"), path)) {
        SetAnswer(answer, gui_answer::InvalidResource, false);
        return;
    }
    Json::Value root;
    const std::string mask = request.Query.GetParameter("m", "=", "&");
    // The matcher ignores case, and it is used only when a mask was given.
    const platform::TRegex matcher(mask, platform::TRegex::IgnoreCase);
    // Depth 0 lists the whole tree below the folder with its files, leaving out links and hidden
    // folders.
    if (!gui_files::ListTree(path, 0, true, mask.empty() ? nullptr : &matcher, root)) {
        SetAnswer(answer, gui_answer::InvalidResource, false);
        return;
    }
    answer["data"].append(root);
    answer["success"] = true;
}

void TGUI::cbGetLocalPath(THttpIncoming& request, Json::Value& answer, uint64_t)
{
    const std::string node = request.Query.GetParameter("node", "=", "&");
    Json::Value& data = answer["data"];
    data = Json::Value(Json::arrayValue);
    // With no node, the roots are the working folders that exist. Each is named by its full path,
    // which is both its id and its name.
    if (node.empty()) {
        // The roots a browser may walk: the working folders, not the machine's drives.
        for (const std::string& folder : gui_files::AllowedFolders(TGUIServer::ServerOwner->GetDataPath())) {
            if (!XFileSystem().DirectoryExists(folder))
                continue;
            Json::Value entry(Json::objectValue);
            entry["id"] = folder;
            entry["name"] = folder;
            data.append(entry);
        }
        answer["success"] = true;
        return;
    }
    std::string path;
    Json::Value root;
    // Depth 2 is needed because depth 1 lists no folder at all. Each child's own sub-folders are
    // then removed, so one level of folders, without files, is answered per request.
    if (!ConfineFile(node, path) || !gui_files::ListTree(path, 2, false, nullptr, root)) {
        // On failure the answer carries no data member at all, not an empty list.
        answer.removeMember("data");
        SetAnswer(answer, gui_answer::InvalidResource, false);
        return;
    }
    for (Json::Value child : root["children"]) {
        child.removeMember("children");
        data.append(child);
    }
    answer["success"] = true;
}

void TGUI::cbUpload(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection&)
{
    // 406 stays the answer when the boundary, the body or the end of the first part is missing.
    answer = Empty(406);
    const std::string boundary = TrimmedBlanks(request.GetHeader("content-type:").GetParameter("boundary", "=", ";"));
    if (boundary.empty() || !request.Body)
        return;
    const std::string_view body(request.Body, request.Data.get() + request.Length - request.Body);
    // Only the first part is read: its head ends at the first blank line, and its data ends before
    // the next boundary line.
    const size_t headEnd = body.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return;
    const size_t dataStart = headEnd + 4;
    const size_t dataEnd = body.find("\r\n--" + boundary, dataStart);
    if (dataEnd == std::string_view::npos)
        return;
    const std::string_view data = body.substr(dataStart, dataEnd - dataStart);
    if (!ReadUploadLimit()) {
        AnswerUploadBusy(answer);
        return;
    }
    // The limit applies to the file data alone, not to the part's head.
    if (data.size() > UploadLimit()) {
        answer = Empty(413);
        return;
    }

    const std::string head(body.substr(0, headEnd));
    const size_t named = head.find("filename=\"");
    const size_t nameEnd = named == std::string::npos ? named : head.find('"', named + 10);
    // The name is the text between `filename="` (10 characters) and the next quote. Without either
    // one, the name is "".
    std::string name = nameEnd == std::string::npos ? std::string() : head.substr(named + 10, nameEnd - named - 10);
    name = gui_files::PlainName(name);
    const std::string extension = gui_files::Extension(name);
    // Only these four extensions are stored. The check uses the lower-cased extension, so ".ZIP"
    // passes.
    if (name.empty() || (extension != ".import" && extension != ".export" && extension != ".zip" &&
                         extension != ".gwy")) {
        answer = Empty(403);
        return;
    }
    const std::string program = ProgramName();
    // A versioned package name is stored under the program's name with its extension, so
    // "prog-4.123.01.02.03g_linux.zip" becomes "prog.zip".
    if (platform::TRegex(program + "-4.[0-9]{3}.[0-9]{2}.[0-9]{2}.[0-9]{2}g.*", 0).Search(name))
        name = program + extension;
    // An update is the program's zip or "gui.gwy", compared without regard to case.
    const bool update = Lower(name) == Lower(program) + ".zip" || Lower(name) == "gui.gwy";
    const bool import = extension == ".import" || extension == ".export";
    const uint64_t sessionId = GetSessionId(request);
    const TSession session = GetSession(sessionId);
    // Rights are checked only for updates and imports; other accepted files need no right here.
    if ((update && !HasRight(session, TGUIRight::Update)) || (import && !HasRight(session, TGUIRight::SqlImport))) {
        answer = Empty(403);
        return;
    }

    std::string stored = name;
    // The session's tag prefixes updates and imports, and ".export" is cut (7 characters) and
    // becomes ".import". With the tag "t1", "a.export" is stored as "t1.a.import".
    if (!session.UploadTag.empty() && (update || import)) {
        stored = session.UploadTag + "." + name;
        if (extension == ".export")
            stored = stored.substr(0, stored.size() - 7) + ".import";
    }
    // The limit of 250 leaves room for the ".done" that an import adds.
    if (stored.size() > MaxStoredName) {
        answer = Empty(400);
        return;
    }

    // From here every early return answers 500.
    answer = Empty(500);
    XFileSystem files;
    const std::string folder = TGUIServer::ServerOwner->GetDataPath() + "download/";
    files.CreateDirectory(folder);
    // Written under a name no upload can have, and renamed only once complete.
    const std::string partial = folder + ".upload-" + RandomNonce(16);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        out.close();
        // The stream is checked after close, so failures while flushing are caught as well as
        // those while writing.
        if (!out) {
            std::remove(partial.c_str());
            return;
        }
    }
    // Only a complete file appears under its stored name. If the move fails, the temporary is
    // removed.
    if (!files.MoveFile(partial, folder + stored, true)) {
        std::remove(partial.c_str());
        return;
    }
    WriteMainLog("gui: upload file '" + name + "' successful, " + std::to_string(data.size()) + " bytes written", 6);
    if (update)
        files.CreateDirectory(TGUIServer::ServerOwner->GetDataPath() + "update/");
    // The event is sent only for updates and imports, and only when the uploading session has a
    // valid connection.
    if (sessionId != 0 && (update || import) && session.Connection.IsValid() && WebServer) {
        Json::Value event(Json::objectValue);
        event["s"] = std::to_string(sessionId);
        event["event"] = update ? UpdateEvent : ImportEvent;
        WebServer->SendJson(session.Connection, &event);
    }
    // 200 is answered only once the file is in place under its stored name.
    answer = Empty(200);
}
