// TSQLWebHandler: the import of a folder tree into the content table.
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "generic/crypto/murmurhash3.h"
#include "generic/sqlite/handle_lock.h"
#include "generic/sqlweb/sqlwebhandler.h"

namespace {

// Window bits 31 are zlib's 15 plus 16, which makes deflate write a gzip header and trailer
// instead of a zlib one.
constexpr int GzipWindowBits = 31;
// A 32 KiB window with the zlib wrapper, used when CompressBuffer is called without gzip.
constexpr int ZlibWindowBits = 15;
// zlib's default memory level for deflate.
constexpr int MemoryLevel = 8;
// A file of the web content that could not be stored is a failed operation.
constexpr int kImportFailureLevel = 2;

// Files the import leaves out: system and editor files, hidden files, version control, and
// the kinds the web interface does not take from the store.
bool IsSkipped(const TFileInfo& entry, const xstring& relativeFolder)
{
    // The name tests apply to the entry's own name only, and ".svg" or ".ttf" is found anywhere in
    // it, so "icon.svg.bak" is skipped as well; the folder test runs on the folder relative to the
    // import root.
    const xstring& name = entry.name;
    return name == "Thumbs.db" || name.starts_with('!') || name.starts_with('.') ||
           name.starts_with("org.eclipse") || relativeFolder.RegexMatch(".git/", 0) ||
           name.find(".svg") != std::string::npos || name.find(".ttf") != std::string::npos;
}

// Archives and raw data are stored as they are.
bool IsStoredUncompressed(const xstring& name)
{
    // The extension is what follows the last dot, compared in lower case, so "Data.TAR" gives
    // "tar" and "a.tar.gz" gives "gz"; a name without a dot is compared whole.
    const size_t dot = name.rfind('.');
    xstring extension = dot == std::string::npos ? name : xstring(name.substr(dot + 1));
    extension.ToLower();
    return extension == "zip" || extension == "7z" || extension == "gz" || extension == "tar" ||
           extension == "arj" || extension == "raw";
}

} // namespace

// Returns false with nothing changed unless the store is open, writable and the source folder
// exists. Otherwise its result is whether the scan found the folder, even when single rows fail.
bool TSQLWebHandler::ImportDirectory(const xstring& source, const xstring& prefix, bool clearFirst)
{
    if (!IsOpen() || ReadOnly || source.empty() || !FileSystem.DirectoryExists(source))
        return false;
    // The attachment is saved before Detach and restored with the same file and alias at the end,
    // on the found and the not-found path alike.
    const bool wasAttached = Attached;
    const std::string attachedFile = AttachedFile;
    const std::string attachedAlias = Alias;
    if (wasAttached)
        Detach();
    // Clearing runs outside the import's transaction. After it, no stored row matches, so every
    // file is inserted again.
    if (clearFirst)
        DeleteFrom(TableName);

    xstring webPrefix = prefix;
    FileSystem.NormalizePath(webPrefix);
    // Trailing slashes are cut from the prefix, so "/gwy/" becomes "/gwy" and the relative folder
    // brings its own leading "/".
    while (!webPrefix.empty() && webPrefix.back() == '/')
        webPrefix.pop_back();
    // The folder without its trailing separator, so that the cut keeps the leading "/".
    xstring folder = source;
    FileSystem.NormalizePath(folder);
    // At least one character stays, so a root of "/" is not emptied.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Example: for "/srv/web", cut is 8, and an entry folder "/srv/web/css/" gives the relative
    // folder "/css/" and the web folder "/gwy/css/".
    const size_t cut = folder.size();

    std::vector<TFileInfo> entries;
    xstring scanned = folder;
    const bool found = FileSystem.ScanDirectory(scanned, entries, true, xstring(), 0);
    if (found) {
        // All inserts and deletions of one import go in one transaction.
        Exec("BEGIN TRANSACTION;");
        std::vector<TFileInfo> existing;
        // existing starts as every stored row. InsertFile removes each row it meets, so what is
        // left afterwards has no file in this import and is deleted below. That includes rows of
        // files that are now skipped or unreadable.
        ListFiles(existing);
        for (const TFileInfo& entry : entries) {
            xstring entryFolder = entry.folder;
            FileSystem.NormalizePath(entryFolder);
            // The min keeps substr in range when a folder is shorter than the root. It then yields
            // an empty relative folder.
            const xstring relative = entryFolder.substr(std::min(cut, entryFolder.size()));
            if (IsSkipped(entry, relative))
                continue;
            InsertFile(entry, webPrefix + relative, existing);
        }
        for (const TFileInfo& gone : existing)
            Exec(std::string("DELETE FROM '") + TableName + "' WHERE hash=?;",
                 SQLite::TSQLParams{int64_t(PathHash(gone.folder + gone.name))});
        Exec("COMMIT TRANSACTION;");
    }
    // The checksums are reloaded whether or not the scan found anything.
    LoadChecksums();
    if (wasAttached)
        Attach(attachedFile, attachedAlias);
    return found;
}

void TSQLWebHandler::InsertFile(const TFileInfo& entry, const xstring& webFolder, std::vector<TFileInfo>& existing)
{
    // Directory entries carry no content and get no row.
    if (S_ISDIR(entry.status.st_mode))
        return;
    xstring folder = entry.folder;
    FileSystem.NormalizePath(folder);
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    // A file that cannot be read is passed over silently. Its stored row stays in existing and is
    // therefore deleted by ImportDirectory.
    if (!FileSystem.ReadFile(folder + entry.name, data, length) || !data)
        return;
    // The "crc" is a 32-bit MurmurHash3 of the raw, uncompressed bytes with seed 0. It is stored
    // as decimal text.
    const uint32_t crc = XHash().MurmurHash3(data.get(), int32_t(length), 0);

    const auto row = std::find_if(existing.begin(), existing.end(), [&](const TFileInfo& info) {
        // A stored row matches on name and web folder, the same pair that makes its path hash.
        return info.name == entry.name && info.folder == webFolder;
    });
    if (row != existing.end()) {
        // The stored text is read back as an unsigned decimal; an empty text reads as 0. A matched
        // row leaves existing either way, so it is not deleted; only a changed file is written
        // again.
        const bool unchanged = uint32_t(std::strtoull(row->text.c_str(), nullptr, 10)) == crc;
        existing.erase(row);
        if (unchanged)
            return;
    }

    // stored starts as the raw length. CompressBuffer replaces data and stored only when it
    // succeeds, so on failure the raw bytes go in with flags 0.
    uint32_t stored = length;
    int32_t flags = 0;
    if (!IsStoredUncompressed(entry.name) &&
        CompressBuffer(data, stored, std::min(length, CompressStep), CompressLevel, true))
        flags = FlagGzip;
    // The row key hashes the full web path, e.g. "/gwy/css/" + "main.css".
    const uint32_t hash = PathHash(webFolder + entry.name);
    if (InsertRow(hash, entry, webFolder, crc, flags, data.get(), stored) != SQLite::kOk)
        Log("db insert failed: " + webFolder + entry.name, kImportFailureLevel);
}

int TSQLWebHandler::InsertRow(uint32_t hash, const TFileInfo& entry, const xstring& webFolder, uint32_t crc,
                              int32_t flags, const uint8_t* data, uint32_t length)
{
    // accessed starts at 0 for every inserted row.
    static constexpr const char* Sql = "INSERT INTO 'filesystem' (hash,name,path,size,crc,flags,mtime,accessed,data) "
                                       "VALUES(?,?,?,?,?,?,?,0,?);";
    if (!IsOpen())
        return SQLite::kError;
    // The handle lock is held from prepare to finalize.
    SQLite::TSQLHandleLock lock(*this);
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(Handle(), Sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        // crcText must live until sqlite3_step, because every bind here uses SQLITE_STATIC and
        // SQLite keeps only the pointer.
        const std::string crcText = std::to_string(crc);
        sqlite3_bind_int64(statement, 1, int64_t(hash));
        sqlite3_bind_text(statement, 2, entry.name.data(), int(entry.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 3, webFolder.data(), int(webFolder.size()), SQLITE_STATIC);
        sqlite3_bind_int64(statement, 4, int64_t(entry.status.st_size));
        sqlite3_bind_text(statement, 5, crcText.data(), int(crcText.size()), SQLITE_STATIC);
        sqlite3_bind_int(statement, 6, flags);
        sqlite3_bind_int64(statement, 7, int64_t(entry.status.st_mtime));
        // data and length are the stored, possibly compressed bytes, while size (bind 4) is the
        // file's size on disk.
        sqlite3_bind_blob(statement, 8, data, int(length), SQLITE_STATIC);
        code = sqlite3_step(statement);
        // A completed insert steps to SQLITE_DONE, so it is turned into SQLITE_OK for the caller's
        // single success value.
        if (code == SQLITE_DONE)
            code = SQLITE_OK;
    }
    // Finalize runs also when prepare failed and left statement null; SQLite treats that as a
    // no-op.
    sqlite3_finalize(statement);
    LastResult = code;
    return code;
}

void TSQLWebHandler::ListFiles(std::vector<TFileInfo>& list)
{
    list.clear();
    // Only the columns the import compares are read; the stored crc text goes into the info's text
    // field.
    SQLite::TSQLResult rows = Query(std::string("SELECT name,path,size,crc FROM '") + TableName + "';");
    for (bool more = rows.First(); more; more = rows.Next()) {
        TFileInfo info{};
        info.name = rows.Get(0) ? rows.Get(0) : "";
        info.folder = rows.Get(1) ? rows.Get(1) : "";
        // A null size column reads as "0"; null name, path or crc read as empty strings.
        info.status.st_size = off_t(std::strtoll(rows.Get(2) ? rows.Get(2) : "0", nullptr, 10));
        info.text = rows.Get(3) ? rows.Get(3) : "";
        list.push_back(std::move(info));
    }
}

bool TSQLWebHandler::CompressBuffer(std::unique_ptr<uint8_t[]>& data, uint32_t& length, uint32_t step,
                                    int32_t level, bool gzip)
{
    // Returns false with data untouched when there is no buffer, a zero step or level, or fewer
    // than MinCompressBytes.
    if (!data || step == 0 || level == 0 || length < MinCompressBytes)
        return false;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, gzip ? GzipWindowBits : ZlibWindowBits, MemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // The output buffer is only as long as the input, so output that would reach the input's
    // length ends the attempt.
    auto output = std::make_unique<uint8_t[]>(length);
    stream.next_in = data.get();
    stream.avail_in = length;
    uint32_t total = 0;
    int result = Z_OK;
    // Output beyond the input's own length is no saving: given up there.
    while (result == Z_OK && total < length) {
        // Deflate runs in windows of at most step bytes. Example: length 10000 with step 4096
        // gives windows of 4096, 4096 and 1808 bytes.
        const uint32_t window = std::min(step, length - total);
        stream.next_out = output.get() + total;
        stream.avail_out = window;
        // With Z_FINISH, deflate returns Z_OK while it still has output to write and Z_STREAM_END
        // once the whole stream is written.
        result = deflate(&stream, Z_FINISH);
        total += window - stream.avail_out;
    }
    deflateEnd(&stream);
    // The loop also ends when the buffer is full; without Z_STREAM_END the stream is incomplete
    // and nothing is replaced.
    if (result != Z_STREAM_END)
        return false;
    // Example: 2500 bytes out of 10000 gives a saving of 75 percent, which is then compared with
    // MinSavingPercent.
    const double saving = 100.0 - 100.0 * double(total) / double(length);
    if (saving < MinSavingPercent)
        return false;
    data = std::move(output);
    length = total;
    return true;
}
