#pragma once
// The searches of the log search: lines of text files, a log entry inside ZIP archives and
// logs inside gzip files (a compressed text or a tar of logs unpacked to a cache folder).
#include <cstdint>
#include <functional>
#include <string>

#include <json/value.h>

namespace gui_search {

// Files and entries of this size or more are not searched ("file too large").
constexpr uint64_t SizeLimit = 525336576;
// The ZIP search's block and the most overlap between blocks.
constexpr uint32_t ZipBlock = 65536;

// Tells a long search to give up; null: never.
using TStopCheck = std::function<bool()>;

// Appends the 1-based numbers of the lines that contain text (byte-wise) to file["match"]
// ("lineOffset" true at the first); an empty text matches every line. Each matching line
// is also handed to onLine when given. Always true.
bool SearchTextFile(const std::string& path, const std::string& text, Json::Value& file,
                    const std::function<void(uint64_t, const std::string&)>& onLine = nullptr,
                    const TStopCheck& stop = nullptr);
// Searches the archive's entry logName (ignoring case) in blocks; file["match"] gets the
// byte offsets of the matches. Counter: the entry's size. False when not processed.
bool SearchZipFile(const std::string& path, const std::string& text, const std::string& logName, Json::Value& file,
                   uint64_t& counter, const TStopCheck& stop = nullptr);
// Unpacks "log.tar" or a ".txt" gzip file below cacheFolder and searches its logs.
bool SearchGzipFile(const std::string& path, const std::string& text, const std::string& cacheFolder,
                    Json::Value& file, uint64_t& counter, const TStopCheck& stop = nullptr);
// Unpacks the tar file into folder; entry names that would leave it are skipped. False when
// the file is no tar.
bool ExtractTar(const std::string& tarPath, const std::string& folder);
// The cache folder of a name: cacheFolder + decimal MurmurHash3 (seed 0) of it + "/".
std::string CacheFolderOf(const std::string& cacheFolder, const std::string& name);
// The program's log name: its file name up to the first "." followed by ".log".
std::string ProgramLogName();
// Keeps at most MaxCacheFolders sub-folders in the cache, removing the oldest first.
constexpr size_t MaxCacheFolders = 16;
void TrimCache(const std::string& cacheFolder);

} // namespace gui_search
