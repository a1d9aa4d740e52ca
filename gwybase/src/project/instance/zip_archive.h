#pragma once
// ZIP archives through minizip: writing with entry comments and the traditional password
// scheme, and reading single items by name.
#include <cstdint>
#include <string>
#include <vector>

class TZipWriter {
public:
    TZipWriter() = default;
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Creates the archive readable by its owner only; an empty password stores plainly.
    bool Create(const std::string& path, const std::string& password);
    // 0 when the file was added; another value when it was not (missing source, write error).
    int AddFile(const std::string& entry, const std::string& source, const std::string& comment);
    // Writes the central directory; true when the whole archive was written.
    bool Close();
    bool IsOpen() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
    std::string password_;
};

class TZipReader {
public:
    TZipReader() = default;
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    // Index of the item matched without regard to case, or -1; its stored name and size.
    int Find(const std::string& name, std::string& storedName, uint64_t& size);
    // The item's bytes (at most size of them) into the buffer.
    bool Read(int index, std::vector<char>& buffer, uint64_t size);
    // The item's bytes into the file (made readable by its owner only); 0 on success.
    int Extract(int index, const std::string& path);

private:
    bool Goto(int index);
    void* handle_ = nullptr;
};
