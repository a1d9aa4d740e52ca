#pragma once
// ZIP archives through minizip: reading an entry (found by name ignoring case, or by index) in
// blocks, whole or to a file, and writing an archive of deflated files with entry comments and,
// given a password, the traditional PKWARE encryption.
#include <cstdint>
#include <string>
#include <vector>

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
    // Makes the entry at that position (from 0) the current one.
    bool Goto(int index);
    // Uncompressed size and stored name of the current entry.
    uint64_t EntrySize() const { return Size; }
    const std::string& EntryName() const { return Name; }
    // Opens the current entry for ReadBlock.
    bool OpenEntry();
    // The next bytes of the open entry: the count, 0 at its end, -1 on failure.
    int64_t ReadBlock(char* buffer, uint32_t size);
    // Closes the open entry; false when its checksum did not match what was read.
    bool CloseEntry();
    // The current entry's bytes; false when it is damaged or its size differs from EntrySize.
    bool Read(std::vector<char>& buffer);
    // Writes the current entry to the file (created or replaced, readable by its owner only);
    // on failure the file is removed.
    bool ExtractTo(const std::string& path);

private:
    bool TakeEntryInfo();

    void* Archive = nullptr;
    bool EntryOpen = false;
    uint64_t Size = 0;
    std::string Name;
};

class TZipWriter {
public:
    TZipWriter() = default;
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;
    ~TZipWriter();

    // Creates (replaces) the archive, readable by its owner only; with a password every entry
    // is encrypted, an empty one stores them plainly.
    bool Create(const std::string& path, const std::string& password = std::string());
    // Adds the file's bytes as entry name with the comment; false when the source is missing
    // or could not be written whole.
    bool AddFile(const std::string& path, const std::string& name, const std::string& comment = std::string());
    // Finishes the archive; false when that failed.
    bool Close();
    bool IsOpen() const { return Archive != nullptr; }

private:
    void* Archive = nullptr;
    std::string Password;
};

} // namespace platform
