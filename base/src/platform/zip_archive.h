#pragma once
// ZIP archives through minizip: reading an entry (found by name, ignoring case) in blocks or
// to a file, and writing an archive of files with deflate.
#include <cstdint>
#include <string>

namespace platform {

class TZipReader {
public:
    TZipReader() = default;
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;
    ~TZipReader();

    bool Open(const std::string& path);
    void Close();
    // Makes the entry of that name (compared ignoring case) the current one.
    bool Locate(const std::string& name);
    // Uncompressed size of the current entry.
    uint64_t EntrySize() const { return Size; }
    // Opens the current entry for ReadBlock.
    bool OpenEntry();
    // The next bytes of the open entry: the count, 0 at its end, -1 on failure.
    int64_t ReadBlock(char* buffer, uint32_t size);
    void CloseEntry();
    // Writes the current entry to the file (created or replaced).
    bool ExtractTo(const std::string& path);

private:
    void* Archive = nullptr;
    bool EntryOpen = false;
    uint64_t Size = 0;
};

class TZipWriter {
public:
    TZipWriter() = default;
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;
    ~TZipWriter();

    // Creates (replaces) the archive.
    bool Create(const std::string& path);
    // Adds the file's bytes as entry name.
    bool AddFile(const std::string& path, const std::string& name);
    // Finishes the archive; false when that failed.
    bool Close();

private:
    void* Archive = nullptr;
};

} // namespace platform
