#pragma once
// TSQLWebHandler: the web content store and the handler of the web server. The store is an
// SQLite file with one table, "filesystem", holding every web file as one row (gzip-compressed
// once at import when that pays). ServeFile answers a request from it (hook first, then
// methods, entity tags, content type and encoding); ImportDirectory fills it from a folder.
// The hooks are what a subclass (the GUI) overrides; the web server calls them on its worker
// thread, one request at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/filesystem/filesystem.h"
#include "generic/sqlite/column.h"
#include "generic/sqlite/connection.h"
#include "generic/sqlweb/webconnection.h"
#include "generic/string/xstring.h"

class THttpIncoming;
class THttpOutgoingResponse;

class TSQLWebHandler : public SQLite::TSQLConnection {
public:
    // The table and its layout; "filesystem" is a file format read by every installation.
    static constexpr const char* TableName = "filesystem";
    static const SQLite::TColumn FileSystemColumns[];

    // Flags of a stored row.
    static constexpr int32_t FlagGzip = 2;
    static constexpr int32_t FlagDeflate = 4;

    // Import compression: level, largest output step, smallest saving in percent.
    static constexpr int32_t CompressLevel = 5;
    static constexpr uint32_t CompressStep = 4096;
    static constexpr double MinSavingPercent = 10.0;
    static constexpr uint32_t MinCompressBytes = 64;

    // "database not found" lines: at most this many per window on standard error.
    static constexpr uint32_t NotFoundLinesPerWindow = 20;
    static constexpr uint32_t NotFoundWindowMs = 60000;

    TSQLWebHandler();
    ~TSQLWebHandler() override;

    // Opens the content file; a writable store gets the table when it lacks it. Returns the
    // SQLite result code as the connection's Open does: 0 (kOk) on success; kCantOpen when
    // the table is missing from a read-only file.
    int Open(const std::string& fileName, bool readOnly) override;
    // The same as a switch: true on success.
    bool OpenContent(const std::string& fileName, bool readOnly) { return Open(fileName, readOnly) == SQLite::kOk; }
    bool IsReadOnly() const { return ReadOnly; }

    // Answers a request: the OnHttpRequest hook, then a stored file. True when the hook
    // handled it or a stored file (or 304) was answered; otherwise the caller's answer stands.
    bool ServeFile(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);

    // Stored checksum of the web path (0: not found). Content: data gets the stored bytes and
    // size their length. Info only: size gets the stored length, data is untouched.
    uint32_t ReadStoredFile(const std::string& path, std::unique_ptr<char[]>* data, uint32_t* size,
                            int32_t* flags, bool infoOnly, int64_t* mtime = nullptr);
    // False only when the checksum map holds the path with exactly that tag.
    bool IsModified(const std::string& path, uint64_t tag, uint32_t* hash = nullptr) const;
    void LoadChecksums();
    // The type of a file extension; "application/octet-stream", and known false, for one
    // without a type of its own.
    static xstring GetMimeType(const xstring& extension, bool* known = nullptr);
    // The headers every answer of a handler carries: not stored, never in a frame.
    static void AddAnswerHeaders(THttpOutgoingResponse& answer);
    // MurmurHash3 (seed 0) of a web path: the row key.
    static uint32_t PathHash(const std::string& path);

    // Imports a folder tree under the web prefix in one transaction: new and changed files
    // are written, unchanged ones kept, rows of files that are gone deleted. False when the
    // store is closed or read-only, the folder is missing, or it lists no entry at all.
    bool ImportDirectory(const xstring& source, const xstring& prefix, bool clearFirst);
    void InsertFile(const TFileInfo& entry, const xstring& webFolder, std::vector<TFileInfo>& existing);
    void ListFiles(std::vector<TFileInfo>& list);
    // Replaces data by its deflate stream (gzip wrapper when asked) when that saves at least
    // MinSavingPercent; false and data unchanged otherwise.
    static bool CompressBuffer(std::unique_ptr<uint8_t[]>& data, uint32_t& length, uint32_t step, int32_t level,
                               bool gzip);

    int Attach(const std::string& file, const std::string& alias);
    int Detach();
    bool IsAttached() const { return Attached; }
    void Stop() {}

    // Hooks of the web server; defaults: not handled, refused, nothing.
    virtual bool OnHttpRequest(THttpIncoming& request, xstring& path, const xstring& query,
                               THttpOutgoingResponse& answer, const TWebConnection& connection);
    // The head of a request with a body has come; the body is not read yet. True refuses
    // the request: the answer goes out (413 instead when the announced length is over the
    // server's bound) and the connection is closed unread. bodyLimit is the server's bound of
    // the body; the hook may raise it for this one request.
    virtual bool OnRequestHead(THttpIncoming& head, THttpOutgoingResponse& answer, const TWebConnection& connection,
                               uint64_t& bodyLimit);
    // True takes the WebSocket upgrade (answer: the 101 to send). False refuses it: a refusal
    // answer set here goes out as it is, otherwise the request is served as an ordinary one.
    virtual bool OnWSUpgrade(THttpIncoming& request, THttpOutgoingResponse& answer, const TWebConnection& connection);
    virtual void OnWSReceived(const TWebConnection& connection, const xstring& text);
    // Where the server runs the hooks of a request or message: on the thread that serves every
    // socket, or on one of its request workers. Work that may wait (the database, a lock that
    // long work holds) must not run at once. Defaults: at once.
    virtual bool ServesAtOnce(const THttpIncoming& request) const;
    virtual bool ReceivesAtOnce() const;
    // A message the request workers had no room for; nothing by default.
    virtual void OnWSRefused(const TWebConnection& connection, const xstring& text);
    virtual void OnPeerClosed(const TWebConnection& connection);
    // A WebSocket connection ended (peer gone, read error, closed by the server). Runs on a
    // thread of the server's own, holding no lock of the server; the connection's generation
    // tells it from a later one on the same socket number. False when the handler cannot take
    // it now: it is reported again a little later.
    virtual bool OnPeerDropped(const TWebConnection& connection);
    virtual void OnSocketLog(int code, const std::string& text);
    virtual void Log(const xstring& text, int level);
    virtual int CloseFile(int descriptor);
    virtual void OnSendFailed(const TWebConnection& connection, uint32_t length, uint32_t sent, int32_t value1,
                              int32_t value2);

private:
    // Writes one "database not found" line unless the window's lines are used up.
    void ReportNotFound(int32_t method, const std::string& path);
    // Runs the insert of one row with every value bound.
    int InsertRow(uint32_t hash, const TFileInfo& entry, const xstring& webFolder, uint32_t crc, int32_t flags,
                  const uint8_t* data, uint32_t length);
    // "FROM ..." part of a query of one path: the main table, or the attached one preferred.
    std::string StoredQuery(const std::string& columns, uint32_t hash) const;

    std::unique_ptr<std::map<uint32_t, uint64_t>> Checksums;
    bool ReadOnly = false;
    bool Attached = false;
    xstring AttachedFile;
    xstring Alias;
    XFileSystem FileSystem;

    std::mutex NotFoundLock;
    uint64_t NotFoundWindowStart = 0;
    uint32_t NotFoundLines = 0;
    uint32_t NotFoundSuppressed = 0;
};
