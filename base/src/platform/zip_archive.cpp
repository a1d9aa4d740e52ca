#include "platform/zip_archive.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

namespace platform {

namespace {

constexpr uint32_t BlockSize = 64 * 1024;
constexpr int CaseInsensitive = 2;

unzFile Reader(void* archive) { return static_cast<unzFile>(archive); }
zipFile Writer(void* archive) { return static_cast<zipFile>(archive); }

} // namespace

TZipReader::~TZipReader() { Close(); }

bool TZipReader::Open(const std::string& path)
{
    Close();
    Archive = unzOpen64(path.c_str());
    return Archive != nullptr;
}

void TZipReader::Close()
{
    CloseEntry();
    if (Archive)
        unzClose(Reader(Archive));
    Archive = nullptr;
    Size = 0;
}

bool TZipReader::Locate(const std::string& name)
{
    CloseEntry();
    Size = 0;
    if (!Archive || unzLocateFile(Reader(Archive), name.c_str(), CaseInsensitive) != UNZ_OK)
        return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(Reader(Archive), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    Size = info.uncompressed_size;
    return true;
}

bool TZipReader::OpenEntry()
{
    CloseEntry();
    EntryOpen = Archive && unzOpenCurrentFile(Reader(Archive)) == UNZ_OK;
    return EntryOpen;
}

int64_t TZipReader::ReadBlock(char* buffer, uint32_t size)
{
    if (!EntryOpen)
        return -1;
    const int got = unzReadCurrentFile(Reader(Archive), buffer, size);
    return got < 0 ? -1 : got;
}

void TZipReader::CloseEntry()
{
    if (EntryOpen)
        unzCloseCurrentFile(Reader(Archive));
    EntryOpen = false;
}

bool TZipReader::ExtractTo(const std::string& path)
{
    if (!OpenEntry())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BlockSize);
    int64_t got = 0;
    while (out && (got = ReadBlock(buffer.get(), BlockSize)) > 0)
        out.write(buffer.get(), std::streamsize(got));
    CloseEntry();
    out.close();
    if (got < 0 || !out) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

TZipWriter::~TZipWriter() { Close(); }

bool TZipWriter::Create(const std::string& path)
{
    Close();
    Archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    return Archive != nullptr;
}

bool TZipWriter::AddFile(const std::string& path, const std::string& name)
{
    if (!Archive)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    struct stat status{};
    zip_fileinfo info{};
    if (::stat(path.c_str(), &status) == 0) {
        std::tm local{};
        const time_t modified = status.st_mtime;
        localtime_r(&modified, &local);
        info.tmz_date.tm_sec = uInt(local.tm_sec);
        info.tmz_date.tm_min = uInt(local.tm_min);
        info.tmz_date.tm_hour = uInt(local.tm_hour);
        info.tmz_date.tm_mday = uInt(local.tm_mday);
        info.tmz_date.tm_mon = uInt(local.tm_mon);
        info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    }
    const int large = status.st_size >= 0xFFFFFFFFLL ? 1 : 0;
    if (zipOpenNewFileInZip64(Writer(Archive), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, large) != ZIP_OK)
        return false;
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BlockSize);
    bool written = true;
    while (written && in) {
        in.read(buffer.get(), BlockSize);
        const std::streamsize got = in.gcount();
        if (got > 0)
            written = zipWriteInFileInZip(Writer(Archive), buffer.get(), unsigned(got)) == ZIP_OK;
    }
    const bool closed = zipCloseFileInZip(Writer(Archive)) == ZIP_OK;
    return written && closed && in.eof();
}

bool TZipWriter::Close()
{
    if (!Archive)
        return true;
    const bool closed = zipClose(Writer(Archive), nullptr) == ZIP_OK;
    Archive = nullptr;
    return closed;
}

} // namespace platform
