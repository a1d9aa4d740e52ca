/*
 * Searches log files for a text, also inside zip entries and in gzipped tar or text files, and
 * records hits in one JSON object per file. AddMatch marks the kind of offset on the first hit and
 * appends every hit to "match": line numbers for plain text, byte offsets for zip entries. A
 * gzipped file is unpacked into a cache folder named by a MurmurHash3 of its inner name, after old
 * folders are trimmed, and the log files found there are searched as text. Each search polls the
 * stop check before every read block.
 */
#include "project/gui/gui/gui_logsearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "generic/crypto/murmurhash3.h"
#include "generic/filesystem/filesystem.h"
#include "generic/tar/tarstream.h"
#include "platform/regex.h"
#include "platform/zip_archive.h"

namespace fs = std::filesystem;

namespace gui_search {

namespace {

constexpr size_t ReadBlock = 1 << 20;
constexpr uint32_t TarBlock = 512;

void AddMatch(Json::Value& file, const char* kind, uint64_t value)
{
    // The first call decides the kind flag; later hits only append their values.
    if (!file.isMember("match")) {
        file[kind] = true;
        file["match"] = Json::Value(Json::arrayValue);
    }
    file["match"].append(Json::UInt64(value));
}

// A tar entry name that stays below the folder: relative, without "..".
bool IsConfinedName(const std::string& name)
{
    // Absolute names, backslashes and any ".." component are refused: "a/../x" fails, "logs/a.log"
    // passes.
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    for (const auto& part : fs::path(name))
        if (part == "..")
            return false;
    return true;
}

} // namespace

bool SearchTextFile(const std::string& path, const std::string& text, Json::Value& file,
                    const std::function<void(uint64_t, const std::string&)>& onLine, const TStopCheck& stop)
{
    // A file that cannot be opened counts as searched with no hits. The function returns true on
    // every path.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle == -1)
        return true;
    // The byte past ReadBlock leaves room for the "\n" appended to an unterminated last line.
    std::vector<char> buffer(ReadBlock + 1);
    size_t held = 0; // bytes of an unfinished line at the buffer's start
    uint64_t line = 1;
    const auto report = [&](const char* start, const char* end) {
        AddMatch(file, "lineOffset", line);
        if (onLine)
            onLine(line, std::string(start, end));
    };
    // Complete lines of [begin, end): each ends with "\n".
    const auto scan = [&](const char* begin, const char* end) {
        const char* at = begin;
        while (at < end) {
            // An empty text matches at each line's start, so every line is reported.
            const char* hit = text.empty() ? at
                                           : static_cast<const char*>(memmem(at, size_t(end - at), text.data(), text.size()));
            if (!hit) {
                line += uint64_t(std::count(at, end, '\n'));
                return;
            }
            // Line numbers advance by the newlines skipped before the hit. Scan gets only whole
            // lines, so memchr finds the line end. At most one hit is reported per line, and the
            // search resumes after that line.
            line += uint64_t(std::count(at, hit, '\n'));
            const char* lineStart = hit;
            while (lineStart > begin && lineStart[-1] != '\n')
                --lineStart;
            const char* lineEnd = static_cast<const char*>(std::memchr(hit, '\n', size_t(end - hit)));
            report(lineStart, lineEnd);
            ++line;
            at = lineEnd + 1;
        }
    };
    for (;;) {
        if (stop && stop())
            break;
        // When a full buffer holds no newline, its size doubles; otherwise the read would get zero
        // bytes and end the search.
        if (held == buffer.size() - 1)
            buffer.resize(buffer.size() * 2); // a line longer than the buffer
        const ssize_t got = ::read(handle, buffer.data() + held, buffer.size() - 1 - held);
        if (got <= 0)
            break;
        const size_t filled = held + size_t(got);
        const char* data = buffer.data();
        // Only bytes up to the last newline are scanned, and the rest moves to the front. If 10
        // bytes are filled with the last "\n" at index 6, 7 bytes are scanned and held becomes 3.
        const char* last = static_cast<const char*>(memrchr(data, '\n', filled));
        if (!last) {
            held = filled;
            continue;
        }
        scan(data, last + 1);
        held = size_t(data + filled - (last + 1));
        std::memmove(buffer.data(), last + 1, held);
    }
    if (held > 0) {
        // The last line without a line end.
        buffer[held] = '\n';
        scan(buffer.data(), buffer.data() + held + 1);
    }
    ::close(handle);
    return true;
}

bool SearchZipFile(const std::string& path, const std::string& text, const std::string& logName, Json::Value& file,
                   uint64_t& counter, const TStopCheck& stop)
{
    // overlap is the text length rounded up to a multiple of 16: 5 gives 16, 17 gives 32. An empty
    // text, an overlap beyond ZipBlock or a missing file returns false. A failed open or a missing
    // entry returns true with no hits.
    const size_t overlap = (text.size() + 15) / 16 * 16;
    if (text.empty() || overlap > ZipBlock || !XFileSystem().FileExists(path))
        return false;
    platform::TZipReader archive;
    if (!archive.Open(path) || !archive.Locate(logName))
        return true;
    const uint64_t size = archive.EntrySize();
    if (size >= SizeLimit) {
        file["error"] = "file too large";
        return true;
    }
    // counter is set to the entry's uncompressed size, not added to.
    counter = size;
    if (!archive.OpenEntry())
        return true;
    // The last bytes of the block before lead each block, so matches across two are found.
    std::vector<char> buffer(overlap + ZipBlock, ' ');
    uint64_t consumed = 0;
    bool listed = false;
    uint64_t lastOffset = 0;
    for (;;) {
        if (stop && stop())
            break;
        const int64_t got = archive.ReadBlock(buffer.data() + overlap, ZipBlock);
        if (got <= 0)
            break;
        consumed += uint64_t(got);
        const size_t length = overlap + size_t(got);
        const char* data = buffer.data();
        for (size_t at = 0; at + text.size() <= length;) {
            const void* hit = memmem(data + at, length - at, text.data(), text.size());
            if (!hit)
                break;
            const size_t position = size_t(static_cast<const char*>(hit) - data);
            // Offset from the entry's start; the overlap of the first block is padding.
            if (consumed + position >= length) {
                const uint64_t offset = consumed + position - length;
                // A hit inside the overlap may already be listed from the previous block, so only
                // offsets beyond the last one are added. "uc_size" is written with the first
                // listed hit.
                if (!listed || offset > lastOffset) {
                    if (!listed)
                        file["uc_size"] = Json::UInt64(size);
                    AddMatch(file, "byteOffset", offset);
                    listed = true;
                    lastOffset = offset;
                }
            }
            at = position + text.size();
        }
        // The buffer's last overlap bytes move to its front, ahead of the next block.
        std::memmove(buffer.data(), buffer.data() + length - overlap, overlap);
    }
    return true;
}

namespace {

// The file being written for the current tar entry.
struct TTarOutput {
    std::ofstream File;
    bool EntryOpen = false;
    bool Skipping = false;
};

// Feeds one block to the reader: a complete header opens the entry's file below folder
// (unless it is the end block, a folder or a name that would leave it), entry data goes to
// that file, and the entry's end closes it. False when the block is no tar.
bool ExtractTarBlock(TTarStream& stream, const TTarHeader& header, TTarOutput& out, const char* block,
                     uint32_t length, const std::string& folder)
{
    stream.NextIn = reinterpret_cast<const uint8_t*>(block);
    stream.AvailIn = length;
    while (stream.AvailIn) {
        // Result 2 closes the current entry below; any result other than 0 or 2 means the data is
        // not a tar.
        const int result = TarProcess(stream, TarStopAfterHeader);
        if (result != 0 && result != 2)
            return false;
        // The header is handled once per entry, when it has just become complete. An end block, a
        // folder, a name outside the folder or a file that will not open leaves Skipping set, and
        // that entry's data is read but dropped.
        if (header.Complete && !out.EntryOpen) {
            out.EntryOpen = true;
            out.Skipping = true;
            if (TarIsEndBlock(header) != 1 && TarIsDirectory(header) != 1) {
                const std::string name(reinterpret_cast<const char*>(header.Block));
                if (IsConfinedName(name)) {
                    const fs::path target = fs::path(folder) / name;
                    std::error_code error;
                    fs::create_directories(target.parent_path(), error);
                    out.File.open(target, std::ios::binary | std::ios::trunc);
                    out.Skipping = !out.File.is_open();
                }
            }
        }
        if (stream.EntryLength && !out.Skipping)
            out.File.write(reinterpret_cast<const char*>(stream.EntryData), stream.EntryLength);
        if (result == 2) {
            if (out.File.is_open())
                out.File.close();
            out.EntryOpen = false;
        }
    }
    return true;
}

} // namespace

bool ExtractTar(const std::string& tarPath, const std::string& folder)
{
    std::ifstream in(tarPath, std::ios::binary);
    if (!in)
        return false;
    TTarStream stream;
    if (TarInit(stream) != 0)
        return false;
    TTarHeader header{};
    TarSetHeader(stream, header);
    TTarOutput out;
    char block[TarBlock];
    bool valid = true;
    // Reads 512-byte blocks and feeds a short last read with its real length. The loop stops at
    // the first block that is no tar and returns false.
    while (valid && (in.read(block, TarBlock) || in.gcount() > 0))
        valid = ExtractTarBlock(stream, header, out, block, uint32_t(in.gcount()), folder);
    if (out.File.is_open())
        out.File.close();
    TarEnd(stream);
    return valid;
}

std::string CacheFolderOf(const std::string& cacheFolder, const std::string& name)
{
    // A name always maps to the same folder, so a repeat search of the same inner name unpacks
    // into, and overwrites, that folder.
    const uint32_t hash = XHash().MurmurHash3(name.data(), int32_t(name.size()), 0);
    return cacheFolder + std::to_string(hash) + "/";
}

std::string ProgramLogName()
{
    const std::string program = XFileSystem().GetApplicationPath(true);
    // The path is cut at its first dot anywhere, folders included: "/opt/app/server.bin" gives
    // "/opt/app/server.log".
    return program.substr(0, program.find('.')) + ".log";
}

void TrimCache(const std::string& cacheFolder)
{
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::path>> folders;
    for (fs::directory_iterator it(cacheFolder, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.emplace_back(it->last_write_time(error), it->path());
    // Folders sort oldest first by write time, and all but the newest MaxCacheFolders are removed.
    // Symlinks are left alone.
    if (folders.size() <= MaxCacheFolders)
        return;
    std::sort(folders.begin(), folders.end());
    for (size_t i = 0; i + MaxCacheFolders < folders.size(); ++i)
        fs::remove_all(folders[i].second, error);
}

bool SearchGzipFile(const std::string& path, const std::string& text, const std::string& cacheFolder,
                    Json::Value& file, uint64_t& counter, const TStopCheck& stop)
{
    // Only "log.tar" and inner names containing ".txt" are unpacked: "a.txt.gz" gives "a.txt", and
    // "x.bin.gz" returns true untouched.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string inner = name.substr(0, name.find(".gz"));
    if (inner != "log.tar" && inner.find(".txt") == std::string::npos)
        return true;
    TrimCache(cacheFolder);
    const std::string folder = CacheFolderOf(cacheFolder, inner);
    XFileSystem files;
    files.CreateDirectory(folder);
    const std::string unpacked = folder + inner;
    // A text file is gunzipped and left in the folder. A tar is extracted, and its unpacked copy
    // is deleted. A failed gunzip is not reported; the folder is searched with whatever it holds.
    if (files.GunzipFile(path, unpacked, true) && inner == "log.tar") {
        const bool extracted = ExtractTar(unpacked, folder);
        std::remove(unpacked.c_str());
        if (!extracted) {
            file["error"] = "unzip failed";
            return false;
        }
    }
    // The pattern can match anywhere in the file name, ignoring case: ".log", or "postings" or
    // "roombook" followed by ".txt".
    const platform::TRegex logs("\\.log|postings.*\\.txt|roombook.*\\.txt", platform::TRegex::IgnoreCase);
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error) && logs.Search(it->path().filename().string()))
            found.push_back(it->path().string());
    for (const std::string& log : found) {
        const uint64_t size = fs::file_size(log, error);
        // A file at or over SizeLimit ends the whole search with an error, after any earlier files
        // were searched and counted.
        if (size >= SizeLimit) {
            file["error"] = "file too large";
            return false;
        }
        counter += size;
        SearchTextFile(log, text, file, nullptr, stop);
    }
    return true;
}

} // namespace gui_search
