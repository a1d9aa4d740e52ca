// ZIP archives through minizip.
#include "project/instance/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <strings.h>

#include <unzip.h>
#include <zip.h>

namespace {

constexpr size_t kChunk = 64 * 1024;

// An empty file of that name readable and writable by its owner only.
bool CreatePrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && ok;
}

bool FileCrc(const std::string& path, uLong& crc, tm_zip& stamp)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buffer(kChunk);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
    }
    if (in.bad())
        return false;
    struct stat status {};
    std::tm local {};
    const time_t modified = ::stat(path.c_str(), &status) == 0 ? status.st_mtime : std::time(nullptr);
    localtime_r(&modified, &local);
    stamp = tm_zip{static_cast<uInt>(local.tm_sec), static_cast<uInt>(local.tm_min),
                   static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                   static_cast<uInt>(local.tm_mon), static_cast<uInt>(local.tm_year + 1900)};
    return true;
}

} // namespace

TZipWriter::~TZipWriter()
{
    Close();
}

bool TZipWriter::Create(const std::string& path, const std::string& password)
{
    Close();
    if (!CreatePrivateFile(path))
        return false;
    handle_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    password_ = password;
    return handle_ != nullptr;
}

int TZipWriter::AddFile(const std::string& entry, const std::string& source, const std::string& comment)
{
    if (!handle_)
        return ZIP_PARAMERROR;
    uLong crc = 0;
    zip_fileinfo info {};
    if (!FileCrc(source, crc, info.tmz_date))
        return ZIP_ERRNO;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return ZIP_ERRNO;
    const char* password = password_.empty() ? nullptr : password_.c_str();
    int result = zipOpenNewFileInZip4_64(handle_, entry.c_str(), &info, nullptr, 0, nullptr, 0, comment.c_str(),
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, password, crc, 0, 0, 1);
    if (result != ZIP_OK)
        return result;
    std::vector<char> buffer(kChunk);
    while (result == ZIP_OK && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            result = zipWriteInFileInZip(handle_, buffer.data(), static_cast<unsigned>(in.gcount()));
    }
    if (result == ZIP_OK && in.bad())
        result = ZIP_ERRNO;
    const int closed = zipCloseFileInZip(handle_);
    return result != ZIP_OK ? result : closed;
}

bool TZipWriter::Close()
{
    if (!handle_)
        return false;
    const int result = zipClose(handle_, nullptr);
    handle_ = nullptr;
    return result == ZIP_OK;
}

TZipReader::~TZipReader()
{
    Close();
}

bool TZipReader::Open(const std::string& path)
{
    Close();
    handle_ = unzOpen64(path.c_str());
    return handle_ != nullptr;
}

void TZipReader::Close()
{
    if (handle_)
        unzClose(handle_);
    handle_ = nullptr;
}

bool TZipReader::Goto(int index)
{
    if (!handle_ || index < 0 || unzGoToFirstFile(handle_) != UNZ_OK)
        return false;
    for (int i = 0; i < index; ++i)
        if (unzGoToNextFile(handle_) != UNZ_OK)
            return false;
    return true;
}

int TZipReader::Find(const std::string& name, std::string& storedName, uint64_t& size)
{
    if (!handle_)
        return -1;
    int index = 0;
    for (int status = unzGoToFirstFile(handle_); status == UNZ_OK; status = unzGoToNextFile(handle_), ++index) {
        unz_file_info64 info {};
        char stored[1024] = {};
        if (unzGetCurrentFileInfo64(handle_, &info, stored, sizeof stored - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            return -1;
        if (strcasecmp(stored, name.c_str()) == 0) {
            storedName = stored;
            size = info.uncompressed_size;
            return index;
        }
    }
    return -1;
}

bool TZipReader::Read(int index, std::vector<char>& buffer, uint64_t size)
{
    if (!Goto(index) || unzOpenCurrentFile(handle_) != UNZ_OK)
        return false;
    buffer.resize(size);
    const int read = unzReadCurrentFile(handle_, buffer.data(), static_cast<unsigned>(size));
    const int closed = unzCloseCurrentFile(handle_);
    return read >= 0 && static_cast<uint64_t>(read) == size && closed == UNZ_OK;
}

int TZipReader::Extract(int index, const std::string& path)
{
    if (!Goto(index) || unzOpenCurrentFile(handle_) != UNZ_OK)
        return UNZ_PARAMERROR;
    int result = CreatePrivateFile(path) ? UNZ_OK : UNZ_ERRNO;
    if (result == UNZ_OK) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<char> buffer(kChunk);
        int read = 0;
        while ((read = unzReadCurrentFile(handle_, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
            out.write(buffer.data(), read);
        out.close();
        if (read < 0 || !out)
            result = UNZ_ERRNO;
    }
    const int closed = unzCloseCurrentFile(handle_); // checks the item's CRC
    if (result == UNZ_OK && closed != UNZ_OK)
        result = closed;
    if (result != UNZ_OK)
        std::remove(path.c_str());
    return result;
}
